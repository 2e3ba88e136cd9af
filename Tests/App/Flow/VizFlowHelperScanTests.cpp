// The scan through the root daemon, against a scripted stand-in that plays
// wire lines on a scratch socket, and once against the real daemon run by
// root. The client trusts only a root peer, so every test that reaches a
// daemon needs root.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

extern char** environ;

namespace tw {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Gate;
using testing::pumpUntil;

const std::string unreadableNote =
    "The whole-disk scanner couldn't scan Disk: its map couldn't be read back \u2014 this scan runs without it.";
const std::string noHelperNote = "The helper isn't answering \u2014 pick the disk again to reinstall it.";

// A listening UNIX socket at `path`, in place of whatever socket an
// earlier listener left there; -1 on failure.
int listenAt(const std::string& path) {
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (fd < 0 || ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A stand-in daemon for one connection: it takes the request line, then
// plays its script, each line once its gate (when it has one) is open,
// and closes the connection at the end.
class ScriptedDaemon final {
 public:
  struct Line {
    std::string text;
    std::shared_ptr<Gate> after;  // sent once this is open (at the latest when the stand-in goes)
  };

  ScriptedDaemon(const std::string& socketPath, std::vector<Line> script)
      : listener_(listenAt(socketPath)), script_(std::move(script)) {
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedDaemon() {
    for (const Line& line : script_) {
      if (line.after) line.after->open();
    }
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return listener_ >= 0; }
  std::string request() {
    std::lock_guard<std::mutex> guard(lock_);
    return request_;
  }

 private:
  void serve() {
    struct pollfd waiting {listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) != 1) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    std::string received;
    char chunk[256];
    while (received.find('\n') == std::string::npos) {
      struct pollfd reading {peer, POLLIN, 0};
      if (::poll(&reading, 1, 30000) != 1) break;
      const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      received.append(chunk, static_cast<size_t>(got));
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      request_ = received.substr(0, received.find('\n'));
    }
    for (const Line& line : script_) {
      if (line.after) line.after->wait();
      const std::string bytes = line.text + "\n";
      ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ::shutdown(peer, SHUT_RDWR);
    ::close(peer);
  }

  const int listener_;
  const std::vector<Line> script_;
  std::thread thread_;
  std::mutex lock_;
  std::string request_;
};

std::string progressLine(int64_t files, int64_t bytes, int64_t dirs) {
  return nlohmann::json{{"p", {files, bytes, dirs}}}.dump();
}

// Every node as one line, lazy children loaded first, in tree order.
void listNodes(const VizNodePtr& node, std::ostringstream& out) {
  if (node->lazyChildCount() > 0) {
    bool loaded = false;
    node->ensureChildrenLoaded([&](bool ok) { loaded = ok; });
    EXPECT_TRUE(pumpUntil([&] { return loaded; })) << node->path;
  }
  out << node->depth << " " << node->name << " " << node->path << " " << node->bytes << " items="
      << node->collectionItemCount() << " kind=" << (node->syntheticKind ? static_cast<int>(*node->syntheticKind) : -1)
      << "\n";
  for (const VizNodePtr& child : node->children()) listNodes(child, out);
}

std::string listNodes(const VizNodePtr& root) {
  std::ostringstream out;
  listNodes(root, out);
  return out.str();
}

class VizFlowHelperScanTest : public ::testing::Test {
 protected:
  VizFlowHelperScanTest() : capture(scratch.path()) {
    testing::ensureQtApp();
    ::setenv("TARNWICK_HELPER_SOCKET", socketPath.c_str(), 1);
    ::setenv("TARNWICK_HELPER_SNAPSHOT", snapshotPath.c_str(), 1);
  }
  ~VizFlowHelperScanTest() override {
    ::unsetenv("TARNWICK_HELPER_SOCKET");
    ::unsetenv("TARNWICK_HELPER_SNAPSHOT");
  }

  std::unique_ptr<VizFlowModel> makeModel(const std::string& snapshot) {
    VizFlowEnvironment environment = testing::scratchFlowEnvironment(scratch);
    environment.snapshotPath = snapshot;
    auto model = std::make_unique<VizFlowModel>(environment);
    QObject::connect(model.get(), &VizFlowModel::postWalkPhaseChanged, [this, m = model.get()] {
      if (m->postWalkPhase()) texts.push_back(*m->postWalkPhase());
    });
    return model;
  }
  std::unique_ptr<VizFlowModel> makeModel() { return makeModel(snapshotPath); }

  // Writes the snapshot of a small tree under `root` (a folder on disk, or
  // "/") where the stand-in's done line names it: handed over beside the
  // snapshot, as the daemon leaves it.
  ScanResult writeSnapshot(const std::string& root) { return writeSnapshot(root, handedOverPath); }
  ScanResult writeSnapshot(const std::string& root, const std::string& at) {
    const std::string base = root == "/" ? "" : root;
    testing::ScanTreeBuilder tree(root);
    tree.file(root, "top.txt", 10);
    tree.file(base + "/a", "x.bin", 4096);
    tree.file(base + "/a/b", "y.bin", 8192);
    tree.file(base + "/a/b", "w.bin", 100);
    tree.file(base + "/c", "z.bin", 20000);
    ScanResult result = tree.finish();
    testing::makeDirs(std::filesystem::path(at).parent_path());
    SnapshotStore store(at, /*readOnly=*/false);
    store.write(result, root, 1'700'000'000);
    store.close();
    return result;
  }
  std::string doneLine(const ScanResult& result, std::optional<double> walkSeconds = 1.5,
                       std::optional<double> snapshotSeconds = 2.5) const {
    return HelperWire::encodeDone(result, handedOverPath, walkSeconds, snapshotSeconds).value();
  }

  // Starts a visible scan of `root` and waits until it shows.
  VizScanSessionPtr startVisible(VizFlowModel& model, const std::string& root) {
    model.startHelperScan(root, "Disk", 1000, /*silent=*/false);
    EXPECT_EQ(model.phase().kind(), VizPhase::Kind::scanning);
    return model.session();
  }
  static bool reachesMap(VizFlowModel& model) {
    return pumpUntil([&] { return model.phase().kind() == VizPhase::Kind::viz; });
  }
  // True once the scan's background step has ended and everything it sent
  // the main thread has run: nothing else holds its session then.
  static bool ended(VizScanSessionPtr& session) {
    std::weak_ptr<VizScanSession> watched = session;
    session.reset();
    return pumpUntil([&] { return watched.expired(); });
  }
  static int64_t meterDone(const VizFlowModel& model) {
    const std::optional<double> fraction = model.buildMeter().fraction();
    return fraction ? std::llround(*fraction * 1'000'000) : -1;
  }
  bool logged(const std::string& text) const { return loggedTimes(text) > 0; }
  int loggedTimes(const std::string& text) const {
    int times = 0;
    for (const std::string& line : capture.flightNotes()) times += line.find(text) != std::string::npos ? 1 : 0;
    return times;
  }

  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture;
  const std::string socketPath = scratch / "helperd.sock";
  const std::string snapshotPath = scratch / "data/snapshot.sqlite";
  const std::string handedOverPath = HelperWire::handedOverPath(snapshotPath);
  const std::string treeRoot = scratch / "tree";
  std::vector<std::string> texts;
};

class VizFlowHelperScanRootTest : public VizFlowHelperScanTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the client trusts only a daemon run by root";
    testing::makeDirs(treeRoot);
  }
};

// A listener run by a user other than root, in a child process, until the
// object goes.
class NonRootListener final {
 public:
  explicit NonRootListener(const std::string& folder) : socketPath_(folder + "/other.sock") {
    testing::makeDirs(folder);
    ::chmod(folder.c_str(), 0777);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Async-signal-safe calls only. The release pipe ends when the parent
      // closes its end, so the child must not hold that end too.
      ::close(release_[1]);
      ::close(ready[0]);
      ::alarm(60);
      const gid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
          ::setresuid(nobody, nobody, nobody) != 0) {
        ::_exit(1);
      }
      const int fd = listenAt(socketPath_);
      if (fd < 0) ::_exit(1);
      const char byte = 1;
      (void)::write(ready[1], &byte, 1);
      char drained;
      (void)::read(release_[0], &drained, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    struct pollfd waiting {ready[0], POLLIN, 0};
    char byte = 0;
    listening_ = ::poll(&waiting, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~NonRootListener() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  std::string socketPath_;
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST_F(VizFlowHelperScanTest, WithoutATrustedDaemonOnlyAVisibleCallLeavesANote) {
  struct Case {
    const char* name;
    bool nonRootListener;
    bool silent;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"nobody listens, visible", false, false, noHelperNote},
      {"nobody listens, silent", false, true, std::nullopt},
      // Also on a socket moved for a development run.
      {"a listener that is not root, visible", true, false, noHelperNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NonRootListener> listener;
    // Its own folder: the flight recorder keeps the scratch folder, which
    // holds its log, private whenever it opens the log, and would shut the
    // other user out of it at any moment.
    testing::ScratchDir listenerRoot;
    if (c.nonRootListener) {
      if (::geteuid() != 0) continue;  // only root can play another user
      ASSERT_EQ(::chmod(listenerRoot.path().c_str(), 0755), 0);
      listener = std::make_unique<NonRootListener>(listenerRoot / "other");
      ASSERT_TRUE(listener->listening());
      ::setenv("TARNWICK_HELPER_SOCKET", listener->socketPath().c_str(), 1);
    }
    auto model = makeModel();
    model->startHelperScan(treeRoot, "Disk", 1000, c.silent);
    EXPECT_EQ(model->session(), nullptr);
    EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    EXPECT_EQ(model->snapshotGeneration(), 0) << "no session was begun";
    EXPECT_EQ(model->helperNote(), c.note);
    ::setenv("TARNWICK_HELPER_SOCKET", socketPath.c_str(), 1);
  }
}

// A pick the daemon answers goes through this road unless another was set.
TEST_F(VizFlowHelperScanTest, APickTheDaemonAnswersScansThroughItByDefault) {
  auto model = makeModel();
  model->setHelperProbe([] { return VizFlowModel::HelperAnswer::current; });
  model->pickVolume(treeRoot, "Disk", 1000, /*silent=*/false);
  // Nobody listens by now: the daemon road's own note, and no scan in
  // process instead.
  ASSERT_TRUE(pumpUntil([&] { return model->helperNote() == std::optional<std::string>(noHelperNote); }));
  EXPECT_EQ(model->session(), nullptr);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
}

TEST_F(VizFlowHelperScanRootTest, OnlyProgressLinesThenDoneLeaveThePhaseTextForTheTreeBuild) {
  const ScanResult result = writeSnapshot(treeRoot);
  auto beforeDone = std::make_shared<Gate>();
  ScriptedDaemon daemon(socketPath, {{progressLine(2, 100, 1)}, {progressLine(5, 32306, 4)},
                                     {doneLine(result), beforeDone}});
  ASSERT_TRUE(daemon.listening());
  auto model = makeModel();
  startVisible(*model, treeRoot);
  ASSERT_TRUE(pumpUntil([&] { return model->progress() == ScanProgress{5, 32306, 4}; }));
  EXPECT_EQ(nlohmann::json::parse(daemon.request()), (nlohmann::json{{"cmd", "scan"}, {"root", treeRoot}}));
  EXPECT_FALSE(model->buildingTree());
  EXPECT_EQ(model->postWalkPhase(), std::nullopt);
  EXPECT_EQ(model->buildMeter().fraction(), std::nullopt) << "the meter is still reset";

  beforeDone->open();
  ASSERT_TRUE(reachesMap(*model));
  EXPECT_THAT(texts, ElementsAre("building the folder map\u2026", "indexing folder paths\u2026"));
  EXPECT_EQ(model->buildMeter().fraction(), 1.0);
  EXPECT_EQ(model->postWalkPhase(), std::nullopt);
  EXPECT_THAT(model->elevatedScans(), Contains(treeRoot));
  EXPECT_TRUE(logged("scan phases path=" + treeRoot + " walk=1.500 snapshot=2.500 restoreDirs="));
  // The landed snapshot gets its file indexes and is then ready.
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
}

TEST_F(VizFlowHelperScanRootTest, PhaseLinesMoveTheMeterThroughTheirBandsAndNameTheStep) {
  struct Case {
    HelperScanPhase phase;
    int64_t meter;
    const char* text;
  };
  const Case cases[] = {
      {{HelperScanStage::walkDone, 1, 1, 4.0}, 0, "preparing the snapshot\u2026"},
      // A total of 0 counts as 1.
      {{HelperScanStage::snapshotDirectories, 0, 0}, 0, "writing folder rows\u2026"},
      {{HelperScanStage::snapshotDirectories, 1, 0}, 120'000, "writing folder rows\u2026"},
      {{HelperScanStage::snapshotFiles, 1, 4}, 195'000, "writing file rows\u2026"},
      // More than the total stops at the band's upper end.
      {{HelperScanStage::snapshotFiles, 9, 4}, 420'000, "writing file rows\u2026"},
      {{HelperScanStage::snapshotAggregates, 1, 3}, 473'333, "summarizing file types\u2026"},
      {{HelperScanStage::snapshotDirectoryIndex, 2, 2}, 650'000, "indexing folder contents\u2026"},
      {{HelperScanStage::snapshotReady, 1, 1, 3.0}, 650'000, "restoring folders\u2026"},
  };
  const ScanResult result = writeSnapshot(treeRoot);
  std::vector<ScriptedDaemon::Line> script{{progressLine(5, 32306, 4)}};
  std::vector<std::shared_ptr<Gate>> holds;
  for (const Case& c : cases) {
    holds.push_back(std::make_shared<Gate>());
    script.push_back({HelperWire::phaseLine(c.phase).dump(), holds.size() > 1 ? holds[holds.size() - 2] : nullptr});
  }
  // Without its walk time, the done line leaves the relayed one in place.
  script.push_back({doneLine(result, std::nullopt, 3.5), holds.back()});
  ScriptedDaemon daemon(socketPath, script);
  ASSERT_TRUE(daemon.listening());
  auto model = makeModel();
  startVisible(*model, treeRoot);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_TRUE(pumpUntil([&] {
      return model->postWalkPhase() == std::optional<std::string>(cases[i].text) && meterDone(*model) == cases[i].meter;
    })) << "meter " << meterDone(*model) << ", text " << model->postWalkPhase().value_or("none");
    EXPECT_TRUE(model->buildingTree());
    holds[i]->open();
  }
  ASSERT_TRUE(reachesMap(*model));
  EXPECT_TRUE(logged("scan phases path=" + treeRoot + " walk=4.000 snapshot=3.500 restoreDirs="));
}

// Every way a pick's daemon scan can end without a map: the flight log
// keeps the daemon's own words (or what the client saw), the note names
// what was picked and says why in short, and the pick scans in process,
// as when no daemon answers: the map the user gets is the app's own walk.
TEST_F(VizFlowHelperScanRootTest, FailedScansNameThePickSayWhyAndRunWithoutTheDaemon) {
  enum class Snapshot { written, missing, noDatabase };
  struct Case {
    const char* name;
    Snapshot snapshot;
    std::optional<std::string> last;  // after one progress line; none: the connection just ends
    std::string reason;               // in the note
    std::string logged;               // the flight log's words on it
  };
  const std::string done = doneLine(writeSnapshot(treeRoot));
  const std::string failedLine = "helper scan failed path=" + treeRoot + " cancelled=false ";
  const std::string unreadableLine = "helper scan snapshot unreadable path=" + treeRoot + " snapshot=" + handedOverPath;
  const std::string saveFailed = "it couldn't save its map in your data folder";
  const Case cases[] = {
      {"a root the daemon refuses", Snapshot::written, R"({"err":"bad root"})", "it can't open that folder",
       failedLine + R"(daemon="bad root")"},
      {"a data folder that is full", Snapshot::written, R"({"err":"snapshot write failed: database or disk is full"})",
       saveFailed + " (no space left on the device)",
       failedLine + R"(daemon="snapshot write failed: database or disk is full")"},
      {"a data folder the user may not write", Snapshot::written,
       R"({"err":"snapshot write failed: replacement lock /d/snapshot.sqlite.handover.replace.lock: Permission denied"})",
       saveFailed + " (permission denied)",
       failedLine +
           R"(daemon="snapshot write failed: replacement lock /d/snapshot.sqlite.handover.replace.lock: Permission denied")"},
      {"a folder in the hand-over's place", Snapshot::written, R"({"err":"snapshot rename failed errno=21"})",
       saveFailed + " (a folder is in the way)", failedLine + R"(daemon="snapshot rename failed errno=21")"},
      {"a lock another program holds", Snapshot::written,
       R"({"err":"snapshot rename failed: replacement lock /d/x.replace.lock: busy for more than 5000 ms, held by pid 7"})",
       saveFailed + " (another program held the map's lock)",
       failedLine + R"(daemon="snapshot rename failed: replacement lock /d/x.replace.lock: busy for more than 5000 ms, held by pid 7")"},
      {"an account without a home", Snapshot::written, R"({"err":"no home for peer uid 1000"})",
       "it finds no home folder for your account", failedLine + R"(daemon="no home for peer uid 1000")"},
      {"a data folder of another account's", Snapshot::written,
       R"x({"err":"snapshot dir is not the peer's: /home/other/.local/share/Tarnwick (uid 1001)"})x",
       "your data folder belongs to another account",
       failedLine + R"x(daemon="snapshot dir is not the peer's: /home/other/.local/share/Tarnwick (uid 1001)")x"},
      {"an older daemon's refusal of a data folder outside the home", Snapshot::written,
       R"({"err":"snapshot dir escapes peer home"})", "your data folder lies outside your home folder",
       failedLine + R"(daemon="snapshot dir escapes peer home")"},
      {"a walk that failed", Snapshot::written, R"({"err":"scan failed: std::bad_alloc"})", "its walk failed",
       failedLine + R"(daemon="scan failed: std::bad_alloc")"},
      // A text this app has no words for, with a line of its own in it: the
      // log keeps it on one line.
      {"an error this app does not know", Snapshot::written, R"({"err":"out of cheese\n12:00:00.000  forged"})",
       "it answered with an error", failedLine + R"(daemon="out of cheese\n12:00:00.000  forged")"},
      {"a walk the daemon reports cancelled", Snapshot::written, R"({"done":{"cancelled":true}})",
       "it stopped the scan", failedLine + R"(client="the daemon reported the scan cancelled")"},
      {"a done line naming another file", Snapshot::written, R"({"done":{"snapshot":"/etc/shadow"}})",
       "it named a map file this app doesn't read",
       failedLine + R"(client="the done line named an unexpected file: /etc/shadow")"},
      // What a daemon killed mid-scan leaves.
      {"the connection ends without a done line", Snapshot::written, std::nullopt, "it stopped answering",
       failedLine + R"(client="the connection ended")"},
      {"the snapshot is missing", Snapshot::missing, done, "its map couldn't be read back", unreadableLine},
      {"the snapshot is no database", Snapshot::noDatabase, done, "its map couldn't be read back", unreadableLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(handedOverPath);
    if (c.snapshot == Snapshot::written) writeSnapshot(treeRoot);
    if (c.snapshot == Snapshot::noDatabase) testing::writeText(handedOverPath, "not a database");
    std::vector<ScriptedDaemon::Line> script{{progressLine(5, 32306, 4)}};
    if (c.last) script.push_back({*c.last});
    ScriptedDaemon daemon(socketPath, script);
    ASSERT_TRUE(daemon.listening());
    const int linesBefore = loggedTimes(c.logged);
    const int fallbacksBefore = loggedTimes("volume pick in process path=" + treeRoot + " daemon=failed");
    auto model = makeModel(scratch / "app/snapshot.sqlite");
    VizScanSessionPtr session = startVisible(*model, treeRoot);
    ASSERT_TRUE(ended(session));
    EXPECT_EQ(model->helperNote(), "The whole-disk scanner couldn't scan Disk: " + c.reason +
                                       " \u2014 this scan runs without it.");
    EXPECT_EQ(loggedTimes(c.logged), linesBefore + 1) << "no flight log line with the daemon's words";
    EXPECT_EQ(loggedTimes("volume pick in process path=" + treeRoot + " daemon=failed"), fallbacksBefore + 1);
    ASSERT_TRUE(reachesMap(*model)) << "the pick scans without the daemon";
    EXPECT_EQ(model->phase().root()->path, treeRoot);
    EXPECT_TRUE(model->elevatedScans().empty()) << "the map is the app's own walk";
    EXPECT_EQ(model->helperNote(), "The whole-disk scanner couldn't scan Disk: " + c.reason +
                                       " \u2014 this scan runs without it.")
        << "the map shows the note";
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
  }
}

TEST_F(VizFlowHelperScanRootTest, CancellingDuringTheWalkReturnsToTheChooserWithoutANote) {
  const ScanResult result = writeSnapshot(treeRoot);
  auto never = std::make_shared<Gate>();
  ScriptedDaemon daemon(socketPath, {{progressLine(2, 100, 1)}, {doneLine(result), never}});
  ASSERT_TRUE(daemon.listening());
  auto model = makeModel();
  VizScanSessionPtr session = startVisible(*model, treeRoot);
  ASSERT_TRUE(pumpUntil([&] { return model->progress().files == 2; }));
  model->cancelScan();
  EXPECT_TRUE(session->userCancelled);
  ASSERT_TRUE(ended(session)) << "the cancelled client stops waiting for the daemon";
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_EQ(model->helperNote(), std::nullopt);
  EXPECT_TRUE(model->completed().empty());
}

// A visible scan replaced by another is not cancelled; its later failure
// must not put its note over the scan the user now watches.
TEST_F(VizFlowHelperScanRootTest, AReplacedScansFailureLeavesTheCurrentScanAlone) {
  writeSnapshot(treeRoot);
  auto hold = std::make_shared<Gate>();
  ScriptedDaemon daemon(socketPath, {{progressLine(2, 100, 1)}, {R"({"err":"scan failed"})", hold}});
  ASSERT_TRUE(daemon.listening());
  auto model = makeModel();
  VizScanSessionPtr first = startVisible(*model, treeRoot);
  ASSERT_TRUE(pumpUntil([&] { return model->progress().files == 2; }));
  const VizScanSessionPtr second = testing::idleSession(scratch / "other");
  model->begin(second);
  hold->open();
  ASSERT_TRUE(ended(first));
  EXPECT_EQ(model->session(), second);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::scanning);
  EXPECT_EQ(model->helperNote(), std::nullopt);
}

TEST_F(VizFlowHelperScanRootTest, TheTreeIsNamedAfterItsRootAndOnlyAVolumeRootGetsSystemData) {
  struct Case {
    std::string root;
    std::string name;
  };
  const Case cases[] = {{treeRoot, "tree"}, {"/", "/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const ScanResult result = writeSnapshot(c.root);
    ScriptedDaemon daemon(socketPath, {{progressLine(5, result.totalBytes, 4)}, {doneLine(result)}});
    ASSERT_TRUE(daemon.listening());
    auto model = makeModel();
    startVisible(*model, c.root);
    ASSERT_TRUE(reachesMap(*model));
    const VizNodePtr root = model->phase().root();
    EXPECT_EQ(root->name, c.name);
    EXPECT_EQ(root->path, c.root);
    const VizNodePtr last = root->children().back();
    const bool systemData = last->syntheticKind == VizSyntheticKind::hiddenSpace;
    // "/" is a volume root; how much of it the walk missed is the volume's.
    EXPECT_EQ(systemData, c.root == "/" && VolumeAccounting::hiddenBytes("/", result.totalBytes) > 0);
    if (systemData) {
      EXPECT_EQ(last->name, "system data");
      EXPECT_EQ(root->bytes, result.totalBytes + last->bytes);
    } else {
      EXPECT_EQ(root->bytes, result.totalBytes);
    }
    ASSERT_NE(model->pathIndex(c.root), nullptr);
    EXPECT_NE(model->pathIndex(c.root)->resolve(c.root == "/" ? "/a/b" : c.root + "/a/b"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(c.root); }));
  }
}

// A root daemon writes into the home the password database gives the
// account; the app's own folder may lie elsewhere ($XDG_DATA_HOME). The
// daemon's file becomes the app's snapshot once its map is shown, the one
// it reopens and analyses; a scan overtaken before that leaves the app's
// snapshot alone, and its file goes.
TEST_F(VizFlowHelperScanRootTest, ASnapshotOutsideTheAppsOwnIsMovedInOnlyWhileItsScanIsCurrent) {
  const std::string appSnapshot = scratch / "app/snapshot.sqlite";
  for (const bool overtaken : {false, true}) {
    SCOPED_TRACE(overtaken ? "overtaken before the done line" : "current");
    std::filesystem::remove(appSnapshot);
    const ScanResult result = writeSnapshot(treeRoot);
    auto hold = std::make_shared<Gate>();
    ScriptedDaemon daemon(socketPath, {{progressLine(5, 32306, 4)}, {doneLine(result), hold}});
    ASSERT_TRUE(daemon.listening());
    auto model = makeModel(appSnapshot);
    VizScanSessionPtr session = startVisible(*model, treeRoot);
    ASSERT_TRUE(pumpUntil([&] { return model->progress().files == 5; }));
    if (overtaken) {
      const int movesBefore = loggedTimes("helper scan snapshot moved");
      model->begin(testing::idleSession(scratch / "other"));
      hold->open();
      ASSERT_TRUE(ended(session));
      VizFlowModel::snapshotWriteQueue().sync([] {});
      EXPECT_FALSE(testing::entryExists(appSnapshot)) << "an overtaken scan's file never becomes the app's";
      EXPECT_FALSE(testing::entryExists(handedOverPath)) << "an overtaken scan's file stays behind";
      EXPECT_EQ(loggedTimes("helper scan snapshot moved"), movesBefore);
      EXPECT_TRUE(logged("helper scan snapshot removed path=" + handedOverPath));
      continue;
    }
    hold->open();
    ASSERT_TRUE(reachesMap(*model));
    ASSERT_TRUE(ended(session));
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }))
        << "the moved snapshot is the one analysis reads";
    EXPECT_FALSE(testing::entryExists(handedOverPath)) << "the daemon's file moved";
    SnapshotStore store(appSnapshot, /*readOnly=*/true);
    EXPECT_EQ(store.metaValue("scan_root"), treeRoot);
    store.close();
    EXPECT_TRUE(logged("helper scan built path=" + treeRoot + " snapshot=" + handedOverPath));
    EXPECT_TRUE(logged("helper scan snapshot moved from=" + handedOverPath + " to=" + appSnapshot));
    // Its loose files are read from the moved file.
    EXPECT_THAT(listNodes(model->phase().root()), HasSubstr(" y.bin " + treeRoot + "/a/b/y.bin "));
  }
}

// The real daemon, run by root on a scratch socket. A root peer's snapshot
// goes to root's own data folder; the test runs only when no snapshot of
// root's is there, and removes what it made.
//
// A development run instead keeps root's rights under a real user id other
// than root's: the daemon then writes where $TARNWICK_HELPER_SNAPSHOT says
// and stops itself at the step $TARNWICK_HELPER_HOLD names, while the
// app's client still finds a root peer.
class RootDaemonRun final {
 public:
  struct Development {
    std::string snapshotPath;
    std::optional<std::string> holdAt;
  };

  RootDaemonRun(const std::string& socketPath, const std::string& logPath,
                const std::optional<Development>& development = std::nullopt)
      : logPath_(logPath) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "TARNWICK_HELPER_", 16) != 0) variables.emplace_back(*entry);
    }
    variables.push_back("TARNWICK_HELPER_SOCKET=" + socketPath);
    if (development) {
      variables.push_back("TARNWICK_HELPER_SNAPSHOT=" + development->snapshotPath);
      if (development->holdAt) variables.push_back("TARNWICK_HELPER_HOLD=" + *development->holdAt);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = TW_HELPERD_PATH;
    char* argv[] = {program.data(), nullptr};
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Async-signal-safe calls only.
      const uid_t nobody = 65534;
      if (development && ::syscall(SYS_setresuid, nobody, 0, 0) != 0) ::_exit(127);
      if (::dup2(log, 2) < 0) ::_exit(127);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(log);
    listening_ = pid_ > 0 && pumpUntil([&] {
                   return testing::readText(logPath).find("helperd: listening on ") != std::string::npos;
                 });
  }
  ~RootDaemonRun() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }
  std::string log() const { return testing::readText(logPath_); }
  // True once the daemon has stopped itself at its hold.
  bool held() {
    return pumpUntil([&] {
      int status = 0;
      if (!stopped_ && ::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) stopped_ = WIFSTOPPED(status);
      return stopped_;
    });
  }
  void resume() {
    stopped_ = false;
    ::kill(pid_, SIGCONT);
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  bool listening_ = false;
  bool stopped_ = false;
};

TEST_F(VizFlowHelperScanRootTest, TheRealDaemonLandsTheSameTreeAsAnInProcessScan) {
  const struct passwd* rootAccount = ::getpwuid(0);
  ASSERT_NE(rootAccount, nullptr);
  const std::string rootHome = rootAccount->pw_dir;
  const std::string daemonSnapshot = SnapshotStore::defaultPath(rootHome, 0);
  if (testing::entryExists(daemonSnapshot)) GTEST_SKIP() << "root's own snapshot is there: " << daemonSnapshot;
  std::vector<std::string> madeFolders;
  for (const char* folder : {"/.local", "/.local/share", "/.local/share/Tarnwick"}) {
    if (!testing::entryExists(rootHome + folder)) madeFolders.insert(madeFolders.begin(), rootHome + folder);
  }
  struct CleanUp {
    std::string snapshot;
    std::vector<std::string> folders;
    ~CleanUp() {
      std::error_code ignored;
      const std::string folder = std::filesystem::path(snapshot).parent_path();
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind("snapshot.sqlite", 0) == 0) std::filesystem::remove(entry, ignored);
      }
      for (const std::string& made : folders) std::filesystem::remove(made, ignored);  // only when empty
    }
  } cleanUp{daemonSnapshot, madeFolders};

  testing::makeDirs(treeRoot + "/a/b");
  testing::makeDirs(treeRoot + "/c");
  testing::writeFile(treeRoot + "/top.txt", 10);
  testing::writeFile(treeRoot + "/a/x.bin", 4096);
  testing::writeFile(treeRoot + "/a/b/y.bin", 8192);
  testing::writeFile(treeRoot + "/a/b/w.bin", 100);
  testing::writeFile(treeRoot + "/c/z.bin", 20000);

  RootDaemonRun daemon(socketPath, scratch / "helperd.log");
  ASSERT_TRUE(daemon.listening()) << testing::readText(scratch / "helperd.log");
  auto throughDaemon = makeModel(daemonSnapshot);
  startVisible(*throughDaemon, treeRoot);
  ASSERT_TRUE(reachesMap(*throughDaemon)) << throughDaemon->helperNote().value_or("no note");
  const std::string viaDaemon = listNodes(throughDaemon->phase().root());
  EXPECT_EQ(throughDaemon->progress().dirs, 4);
  EXPECT_EQ(throughDaemon->progress().files, 5);
  EXPECT_THAT(throughDaemon->elevatedScans(), Contains(treeRoot));
  ASSERT_TRUE(pumpUntil(
      [&] { return throughDaemon->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));

  auto inProcess = makeModel(scratch / "app/snapshot.sqlite");
  inProcess->startScan(treeRoot, "tree", std::nullopt, /*lean=*/true, /*silent=*/false);
  ASSERT_TRUE(reachesMap(*inProcess));
  EXPECT_EQ(viaDaemon, listNodes(inProcess->phase().root()));
  EXPECT_THAT(viaDaemon, HasSubstr(" y.bin " + treeRoot + "/a/b/y.bin "));
  EXPECT_TRUE(inProcess->elevatedScans().empty());
  ASSERT_TRUE(pumpUntil([&] { return inProcess->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
}

// The failures the real daemon answers and that stay whatever becomes of
// its data folder's rules, each on the road a pick takes: a root it
// refuses (a ".." in the name: "bad root"), a folder where its file is
// handed over ("snapshot rename failed errno=21"), and a full data folder
// ("snapshot write failed: ..."), where the scan without the daemon cannot
// save its map either and says that too. Each: the daemon's words in the
// flight log, the pick named in the note with a short reason, the map of
// the app's own walk.
TEST_F(VizFlowHelperScanRootTest, TheRealDaemonsFailuresAreLoggedNamedAndThePickRunsWithoutIt) {
  enum class Fault { dottedRoot, folderInTheWay, fullDataFolder };
  struct Case {
    const char* what;
    Fault fault;
    std::string reason;
    std::string daemonWords;  // how the flight log's line goes on
  };
  const std::string saveFailed = "it couldn't save its map in your data folder";
  const Case cases[] = {
      {"a root the daemon refuses", Fault::dottedRoot, "it can't open that folder", R"(daemon="bad root")"},
      {"a folder in the hand-over's place", Fault::folderInTheWay, saveFailed + " (a folder is in the way)",
       R"(daemon="snapshot rename failed errno=21")"},
      {"a full data folder", Fault::fullDataFolder, saveFailed + " (no space left on the device)",
       R"(daemon="snapshot write failed: )"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string data = scratch / ("data-" + std::to_string(i));
    const std::string snapshot = data + "/snapshot.sqlite";
    testing::makeDirs(data);
    std::unique_ptr<testing::ScratchMount> mount;
    if (c.fault == Fault::fullDataFolder) {
      mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, data);
      ASSERT_NE(mount, nullptr);
      ASSERT_TRUE(testing::fillUp(data));
    }
    if (c.fault == Fault::folderInTheWay) testing::makeDirs(HelperWire::handedOverPath(snapshot));
    const std::string root = scratch / (c.fault == Fault::dottedRoot ? "tree..old" : "tree");
    const std::string name = c.fault == Fault::dottedRoot ? "tree..old" : "tree";
    testing::makeDirs(root + "/a");
    testing::writeFile(root + "/a/x.bin", 4096);
    ::setenv("TARNWICK_HELPER_SNAPSHOT", snapshot.c_str(), 1);
    RootDaemonRun daemon(socketPath, scratch / "helperd.log", RootDaemonRun::Development{snapshot, std::nullopt});
    ASSERT_TRUE(daemon.listening()) << daemon.log();

    auto model = makeModel(snapshot);
    model->startHelperScan(root, name, std::nullopt, /*silent=*/false);
    VizScanSessionPtr session = model->session();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(ended(session));
    const std::string note = "The whole-disk scanner couldn't scan " + name + ": " + c.reason +
                             " \u2014 this scan runs without it.";
    EXPECT_EQ(model->helperNote(), note);
    EXPECT_TRUE(logged("helper scan failed path=" + root + " cancelled=false " + c.daemonWords)) << daemon.log();
    EXPECT_TRUE(logged("volume pick in process path=" + root + " daemon=failed"));
    ASSERT_TRUE(reachesMap(*model));
    EXPECT_EQ(model->phase().root()->path, root);
    EXPECT_TRUE(model->elevatedScans().empty()) << "the map is the app's own walk";
    EXPECT_EQ(model->helperNote(), note);
    if (c.fault == Fault::fullDataFolder) {
      ASSERT_TRUE(pumpUntil([&] { return model->saveFailure().has_value(); }));
      EXPECT_EQ(*model->saveFailure(), (VizSaveFailure{root, data, ENOSPC, std::nullopt, {}}));
    } else {
      ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(root); }));
      EXPECT_EQ(model->saveFailure(), std::nullopt);
    }
    model.reset();
    VizFlowModel::snapshotWriteQueue().sync([] {});
  }
}

// An administrator's scan through the daemon that fails leaves the window
// as it was: the map it was asked from comes back, with its readiness and
// the parts its walk could not read, and a note says why; no scan without
// the daemon runs instead (it could not read what root reads). Asked from
// the start screen, the start screen stays, with the note.
TEST_F(VizFlowHelperScanRootTest, AnAdministratorsScanThatFailsLeavesTheWindowAsItWas) {
  const std::string root = scratch / "shared..2024";
  testing::makeDirs(root + "/docs");
  testing::writeFile(root + "/docs/report.pdf", 20000);
  // A folder of another user's that this user cannot read.
  testing::makeDirs(root + "/private");
  testing::writeFile(root + "/private/secret.bin", 4096);
  ASSERT_EQ(::chown((root + "/private").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((root + "/private").c_str(), 0700), 0);
  const std::string note =
      "Left as it was \u2014 the whole-disk scanner couldn't scan shared..2024: it can't open that folder.";
  RootDaemonRun daemon(socketPath, scratch / "helperd.log", RootDaemonRun::Development{snapshotPath, std::nullopt});
  ASSERT_TRUE(daemon.listening()) << daemon.log();

  for (const bool fromTheMap : {true, false}) {
    SCOPED_TRACE(fromTheMap ? "from the map" : "from the start screen");
    auto model = makeModel();
    model->setHelperProbe([] { return VizFlowModel::HelperAnswer::current; });
    VizNodePtr shown;
    std::optional<std::string> snapshotID;
    if (fromTheMap) {
      // The walk as this user: threads the scan starts from here on take
      // the main thread's rights, and only those are dropped meanwhile.
      VizFlowModel::snapshotWriteQueue().sync([] {});
      ASSERT_TRUE(testing::dropDacOverride());
      model->startScan(root, "shared..2024", std::nullopt, /*lean=*/false, /*silent=*/false);
      ASSERT_TRUE(testing::raiseDacOverride());
      ASSERT_TRUE(reachesMap(*model));
      shown = model->phase().root();
      ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(root); }));
      ASSERT_EQ(model->unreadableCount(), 1);
      snapshotID = testing::readSnapshot(snapshotPath).snapshotID;
    }
    const int fallbacksBefore = loggedTimes("volume pick in process path=" + root);
    model->requestElevatedScan(root, "shared..2024", std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return model->helperNote() == std::optional<std::string>(note); }))
        << model->helperNote().value_or("no note");
    EXPECT_TRUE(logged("helper scan failed path=" + root + R"( cancelled=false daemon="bad root")"));
    EXPECT_TRUE(logged("administrator scan left as it was path=" + root));
    if (fromTheMap) {
      ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
      EXPECT_EQ(model->phase().root(), shown) << "the very map it was asked from";
      EXPECT_EQ(model->snapshotReadyFor(), std::optional<std::string>(root));
      EXPECT_EQ(model->unreadableCount(), 1);
      EXPECT_EQ(model->helperNote(), note) << "the map shows the note";
      EXPECT_EQ(testing::readSnapshot(snapshotPath).snapshotID, snapshotID);
    } else {
      // The note comes with the end of the session: no scan replaced it.
      EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
      EXPECT_TRUE(model->completed().empty());
    }
    EXPECT_EQ(model->session(), nullptr) << "no scan without the daemon";
    EXPECT_EQ(loggedTimes("volume pick in process path=" + root), fallbacksBefore);
    EXPECT_TRUE(model->elevatedScans().empty());
  }
}

// A silent scan through the real daemon (the start-up prescan of a user
// who may read the whole disk) waits aside as an in-process one does: a
// last map of another folder stays until the prescan is opened, and
// opened, the prescan is the last map, walked by the daemon.
TEST_F(VizFlowHelperScanRootTest, ASilentDaemonScanTakesTheLastMapsPlaceOnlyWhenOpened) {
  const std::string other = scratch / "other";
  writeSnapshot(other, snapshotPath);
  testing::makeDirs(treeRoot + "/a/b");
  testing::writeFile(treeRoot + "/a/b/y.bin", 8192);
  RootDaemonRun daemon(socketPath, scratch / "helperd.log", RootDaemonRun::Development{snapshotPath, std::nullopt});
  ASSERT_TRUE(daemon.listening()) << daemon.log();
  auto model = makeModel();
  model->startHelperScan(treeRoot, "Disk", 1000, /*silent=*/true);
  VizScanSessionPtr session = model->session();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(ended(session));
  VizFlowModel::snapshotWriteQueue().sync([] {});
  EXPECT_EQ(testing::readSnapshot(snapshotPath).scanRoot, other);
  EXPECT_TRUE(testing::entryExists(handedOverPath)) << "the prescan's file waits beside the last map";

  model->pickVolume(treeRoot, "Disk", 1000, /*silent=*/false);
  ASSERT_TRUE(reachesMap(*model));
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
  EXPECT_EQ(testing::readSnapshot(snapshotPath).scanRoot, treeRoot);
  EXPECT_FALSE(testing::entryExists(handedOverPath));
  EXPECT_THAT(model->elevatedScans(), Contains(treeRoot));
}

// Map A is the last map, on disk and in the app. A scan of another folder
// through the real daemon, stopped after its walk at any step, the
// daemon's (where it stops itself) or the app's (held at its step seam,
// or in the pause before the flip), leaves both as they were, and nothing
// of the scan beside the last map; the same scan not stopped becomes the
// last map once its map is shown, and only then.
TEST_F(VizFlowHelperScanRootTest, ADaemonScanStoppedAtAnyStepLeavesTheLastMapAsItWas) {
  struct Case {
    const char* what;
    std::optional<std::string> daemonHold;  // where the daemon stops itself
    std::optional<VizScanStep> appHold;      // where the app's scan thread waits
    bool stop = true;                        // false: let it land
    std::string daemonEnd = "scan cancelled: ";  // its last log line, without the root
  };
  const Case cases[] = {
      {"the daemon's walk is done", "walked", std::nullopt},
      {"the daemon's file is written, before its rename", "written", std::nullopt},
      {"the daemon's file is handed over, right after its rename", "renamed", std::nullopt},
      {"the app is about to read the file back", std::nullopt, VizScanStep::snapshotWritten, true, "scan done: "},
      {"the app has built the folder map", std::nullopt, VizScanStep::mapBuilt, true, "scan done: "},
      {"the app has indexed the map", std::nullopt, VizScanStep::pathIndexed, true, "scan done: "},
      {"the pause before the flip", std::nullopt, std::nullopt, true, "scan done: "},
      {"not stopped", std::nullopt, std::nullopt, false, "scan done: "},
  };
  const std::string treeA = scratch / "A";
  const std::string dataFolder = std::filesystem::path(snapshotPath).parent_path();
  testing::makeDirs(treeA + "/sub");
  testing::writeFile(treeA + "/sub/a.bin", 3000);
  testing::makeDirs(treeRoot + "/a/b");
  testing::writeFile(treeRoot + "/a/b/y.bin", 8192);
  // What lies in the data folder besides the snapshot and the locks.
  const auto besideTheLastMap = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder)) {
      const std::string name = entry.path().filename();
      if (name != "snapshot.sqlite" && !name.ends_with(".replace.lock")) names.push_back(name);
    }
    return names;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dataFolder);
    {
      auto first = makeModel();
      first->startScan(treeA, "A", std::nullopt, /*lean=*/true, /*silent=*/false);
      ASSERT_TRUE(reachesMap(*first));
      ASSERT_TRUE(pumpUntil([&] { return first->snapshotReadyFor() == std::optional<std::string>(treeA); }));
    }
    const testing::SnapshotFacts before = testing::readSnapshot(snapshotPath);
    ASSERT_EQ(before.scanRoot, treeA);

    const std::string daemonLog = scratch / "helperd.log";
    RootDaemonRun daemon(socketPath, daemonLog, RootDaemonRun::Development{snapshotPath, c.daemonHold});
    ASSERT_TRUE(daemon.listening()) << daemon.log();
    VizFlowEnvironment environment = testing::scratchFlowEnvironment(scratch);
    environment.snapshotPath = snapshotPath;
    // The stop comes within the pause: the main thread, which the test
    // keeps, would have to be held up for the whole of it.
    if (c.stop) environment.flipDelay = std::chrono::seconds(2);
    auto model = std::make_unique<VizFlowModel>(environment);
    model->openLastMap(treeA);
    ASSERT_TRUE(reachesMap(*model));
    const VizNodePtr lastTree = model->cachedRoot(treeA);
    model->scanAnother();

    testing::StepHold hold(c.appHold);
    VizScanSessionPtr session = startVisible(*model, treeRoot);
    if (c.daemonHold) {
      ASSERT_TRUE(daemon.held()) << daemon.log();
    } else if (c.appHold) {
      ASSERT_TRUE(pumpUntil([&] { return hold.gate().hasWaiter(); }));
    } else if (c.stop) {
      ASSERT_TRUE(pumpUntil([&] { return model->finishingScan(); }));
    }
    if (c.stop) {
      model->cancelScan();
      EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    }
    if (c.daemonHold) daemon.resume();
    hold.gate().open();
    // The daemon's word on how the scan ended.
    const auto daemonSaid = [&](const std::string& how) {
      return daemon.log().find("helperd: " + how + treeRoot) != std::string::npos;
    };
    ASSERT_TRUE(pumpUntil([&] { return daemonSaid("scan cancelled: ") || daemonSaid("scan done: "); }))
        << daemon.log();
    EXPECT_TRUE(daemonSaid(c.daemonEnd)) << daemon.log();
    if (!c.stop) {
      ASSERT_TRUE(reachesMap(*model));
      ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
    }
    ASSERT_TRUE(ended(session)) << "the scan runs to its end";
    VizFlowModel::snapshotWriteQueue().sync([] {});
    testing::pumpFor(std::chrono::milliseconds(100));

    if (c.stop) {
      const testing::SnapshotFacts after = testing::readSnapshot(snapshotPath);
      EXPECT_EQ(after.scanRoot, before.scanRoot);
      EXPECT_EQ(after.snapshotID, before.snapshotID) << "the stopped scan's snapshot took the last map's place";
      EXPECT_EQ(model->cachedRoot(treeA), lastTree) << "the last map's tree is the one offered";
      EXPECT_EQ(model->cachedRoot(treeRoot), nullptr) << "the stopped scan's tree is offered";
      EXPECT_NE(model->snapshotReadyFor(), std::optional<std::string>(treeRoot));
    } else {
      EXPECT_EQ(testing::readSnapshot(snapshotPath).scanRoot, treeRoot);
      EXPECT_TRUE(logged("helper scan snapshot moved from=" + handedOverPath + " to=" + snapshotPath));
      // The map shown reads its loose files from a copy of its own while
      // it lives.
      model.reset();
    }
    // A map stopped in the pause keeps its copy until the flip it missed
    // was due.
    EXPECT_TRUE(pumpUntil([&] { return besideTheLastMap().empty(); }))
        << "left beside the last map: " << ::testing::PrintToString(besideTheLastMap());
  }
}

// The daemon names a file in its own folder; what lies there when the app
// reads it may be anything (planted after the daemon's rename). It is read
// back first: only a snapshot of the folder the scan asked for replaces
// the last map, and anything else fails the scan with a clear note; the
// pick then scans in process, whose own file is what replaces the last
// map once its map is shown, never the planted one.
TEST_F(VizFlowHelperScanRootTest, OnlyASnapshotReadBackAsTheScansOwnReplacesTheLastMap) {
  const std::string appSnapshot = scratch / "app/snapshot.sqlite";
  const std::string elsewhere = scratch / "elsewhere/snapshot.sqlite";
  struct Case {
    const char* what;
    std::function<void()> plant;  // puts it where the daemon's done line points
  };
  const Case cases[] = {
      {"a sparse 64 GiB file",
       [&] {
         const int fd = ::open(handedOverPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, int64_t{64} << 30), 0);
         ::close(fd);
       }},
      {"the snapshot of another folder", [&] { writeSnapshot(scratch / "other"); }},
      {"a link to a snapshot of this folder",
       [&] {
         testing::makeDirs(std::filesystem::path(elsewhere).parent_path());
         writeSnapshot(treeRoot, elsewhere);
         std::filesystem::create_symlink(elsewhere, handedOverPath);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(handedOverPath.c_str(), 0600), 0); }},
  };
  testing::makeDirs(scratch / "other");
  const ScanResult result = writeSnapshot(treeRoot);
  const std::string done = doneLine(result);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good last map of another folder in the app's own place.
    std::filesystem::remove_all(std::filesystem::path(appSnapshot).parent_path());
    std::filesystem::remove(elsewhere);
    writeSnapshot(scratch / "other", appSnapshot);
    const auto identityAt = [](const std::string& path) -> std::optional<std::string> {
      try {
        SnapshotStore store(path, /*readOnly=*/true);
        auto id = store.metaValue(SnapshotStore::snapshotIDKey);
        store.close();
        return id;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    const auto identity = [&] { return identityAt(appSnapshot); };
    const std::optional<std::string> before = identity();
    ASSERT_TRUE(before.has_value());
    c.plant();
    // The snapshot planted there, where it is one (through the link: its
    // target).
    const std::optional<std::string> planted =
        identityAt(testing::entryExists(elsewhere) ? elsewhere : handedOverPath);

    ScriptedDaemon daemon(socketPath, {{progressLine(5, 32306, 4)}, {done}});
    ASSERT_TRUE(daemon.listening());
    auto model = makeModel(appSnapshot);
    VizScanSessionPtr session = startVisible(*model, treeRoot);
    ASSERT_TRUE(ended(session));
    EXPECT_EQ(model->helperNote(), unreadableNote);
    ASSERT_TRUE(reachesMap(*model));
    EXPECT_TRUE(model->elevatedScans().empty()) << "the map is the app's own walk";
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeRoot); }));
    const std::optional<std::string> after = identity();
    EXPECT_NE(after, before);
    EXPECT_NE(after, planted) << "the planted file took the last map's place";
    EXPECT_EQ(testing::readSnapshot(appSnapshot).scanRoot, treeRoot);
    EXPECT_TRUE(testing::entryExists(handedOverPath)) << "what the daemon's folder holds stays there";
    std::filesystem::remove(handedOverPath);
  }
}

}  // namespace
}  // namespace tw
