// The administrator and daemon roads run for real (App/SystemRoad.hpp):
// our policies as the installed polkitd reads them, pkexec running the
// app's own commands, and the root daemon answering a user. Every case
// runs as the test user; a polkit rule gives the administrator's answer.
// Skipped, with the reason, where the machine cannot run the road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/TCCPreflight.hpp"
#include "App/Platform/VolumeProvider.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/SystemRoad.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"
#include "Support/TestPeer.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::SystemRoad;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kRoadMs = 120'000;

// What pkexec must ask polkit for when the app runs a tool with each scope.
struct ScopeActions {
  PrivilegeScope scope;
  const char* remove;
  const char* scan;
};
constexpr ScopeActions kScopeActions[] = {
    {PrivilegeScope::once, "com.fenmarrow.tarnwick.remove", "com.fenmarrow.tarnwick.scan"},
    {PrivilegeScope::session, "com.fenmarrow.tarnwick.remove-session", "com.fenmarrow.tarnwick.scan-session"},
};

// What a command printed on standard output and standard error.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "<no pipe>";
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  ::pclose(pipe);
  return out;
}

// One action's lines of `pkaction --verbose`, up to the blank line after it.
std::string actionBlock(const std::string& listing, const std::string& id) {
  const size_t start = listing.find(id + ":\n");
  if (start == std::string::npos) return {};
  const size_t end = listing.find("\n\n", start);
  return listing.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

std::string statusName(AdminRemovalStatus status) {
  switch (status) {
    case AdminRemovalStatus::completed: return "completed";
    case AdminRemovalStatus::toolFailed: return "toolFailed";
    case AdminRemovalStatus::notAuthorized: return "notAuthorized";
    case AdminRemovalStatus::notStarted: return "notStarted";
    case AdminRemovalStatus::cancelled: return "cancelled";
    case AdminRemovalStatus::timedOut: return "timedOut";
  }
  return "?";
}

// The status, then a line per removed path and per failure.
std::string describe(const AdminRemovalResult& result) {
  std::string out = statusName(result.status) + "\n";
  for (const std::string& path : result.removed) out += "removed " + path + "\n";
  for (const TrashFailure& failure : result.failures) out += "failed " + failure.path + ": " + failure.reason + "\n";
  return out;
}

// Whether the map holds the file at `path` itself (resolve() answers the
// nearest folder it holds).
bool mapHolds(const std::shared_ptr<VizPathIndex>& index, const std::string& path) {
  const VizNodePtr node = index != nullptr ? index->resolve(path) : nullptr;
  return node != nullptr && node->name == std::filesystem::path(path).filename().string();
}

uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SystemRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unavailable_ = SystemRoad::unavailable();
    // The cases fork; a process that already runs Qt cannot.
    if (unavailable_.empty() && QCoreApplication::instance() != nullptr) {
      unavailable_ = "runs only in a process of its own (ctest runs each suite alone)";
    }
    if (unavailable_.empty()) road_ = SystemRoad::start(failure_);
  }
  static void TearDownTestSuite() { road_.reset(); }

  void SetUp() override {
    if (!unavailable_.empty()) GTEST_SKIP() << unavailable_;
    ASSERT_NE(road_, nullptr) << failure_;
    // The daemon writes into the test user's home.
    lease_ = testing::TestPeerLease::create();
    ASSERT_NE(lease_, nullptr);
    road_->answer(true);
    road_->takeQuestions();
  }

  const SystemRoad& road() const { return *road_; }

  // Folder `name` of the road's scratch space, holding `files` below
  // "root", all root's: protected items the user cannot remove.
  std::string protectedTree(const std::string& name,
                            std::initializer_list<std::pair<std::string, std::string>> files) const {
    const std::string folder = road().userFolder(name);
    testing::plant(folder + "/root", files);
    return folder + "/root";
  }

  // The app's administrator removal of `paths` below `root`, run as the
  // user through pkexec with an authorization of `scope`.
  std::string removeAsUser(const std::string& root, const std::vector<std::string>& paths,
                           PrivilegeScope scope) const {
    const std::string logs = road().userFolder("logs-" + std::to_string(++removals_));
    lastLogs_ = logs;
    return road().asUser([&] {
      auto backend = std::make_shared<PolkitBackend>();
      const AdminRemoval removal(backend, SystemRoad::removeTool(), logs);
      return describe(removal.run(root, std::nullopt, paths, backend->createAuthorization(scope)));
    });
  }

  static inline std::string unavailable_;
  static inline std::string failure_;
  static inline std::unique_ptr<SystemRoad> road_;
  std::unique_ptr<testing::TestPeerLease> lease_;
  mutable int removals_ = 0;
  // The log folder of the last removal: the user's, left open to all.
  mutable std::string lastLogs_;
};

TEST_F(SystemRoadTest, PkactionListsOurFourActionsAsInstalled) {
  const std::string listing = road().asUser([] { return commandOutput("pkaction --verbose"); });
  struct Case {
    const char* id;
    std::string tool;
    const char* argv1;
    const char* whenActive;
  };
  const Case cases[] = {
      {"com.fenmarrow.tarnwick.remove", SystemRoad::removeTool(), "--once", "auth_admin"},
      {"com.fenmarrow.tarnwick.remove-session", SystemRoad::removeTool(), "--session", "auth_admin_keep"},
      {"com.fenmarrow.tarnwick.scan", SystemRoad::scanTool(), "--once", "auth_admin"},
      {"com.fenmarrow.tarnwick.scan-session", SystemRoad::scanTool(), "--session", "auth_admin_keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string block = actionBlock(listing, c.id);
    ASSERT_FALSE(block.empty()) << listing;
    EXPECT_THAT(block, HasSubstr("org.freedesktop.policykit.exec.path -> " + c.tool + "\n"));
    EXPECT_THAT(block, HasSubstr("org.freedesktop.policykit.exec.argv1 -> " + std::string(c.argv1) + "\n"));
    EXPECT_THAT(block, HasSubstr("implicit any:      auth_admin\n"));
    EXPECT_THAT(block, HasSubstr("implicit active:   " + std::string(c.whenActive) + "\n"));
  }
}

TEST_F(SystemRoadTest, TheAppsRemovalThroughPkexecRemovesExactlyTheAskedPaths) {
  for (const ScopeActions& c : kScopeActions) {
    SCOPED_TRACE(c.remove);
    const std::string root = protectedTree(c.remove, {{"keep.txt", "k"},
                                                      {"locked/gone.txt", "g"},
                                                      {"locked/kept.txt", "k"},
                                                      {"locked/gone-dir/a.bin", "a"},
                                                      {"locked/gone-dir/b/c.bin", "c"},
                                                      {"locked/gone-dir-sibling/d.bin", "d"}});
    const std::vector<std::string> asked = {root + "/locked/gone.txt", root + "/locked/gone-dir"};

    EXPECT_EQ(removeAsUser(root, asked, c.scope), "completed\nremoved " + asked[0] + "\nremoved " + asked[1] + "\n")
        << road().logs();
    EXPECT_FALSE(testing::entryExists(asked[0]));
    EXPECT_FALSE(testing::entryExists(asked[1]));
    for (const char* kept : {"/keep.txt", "/locked/kept.txt", "/locked/gone-dir-sibling/d.bin"}) {
      EXPECT_TRUE(testing::entryExists(root + kept)) << kept;
    }
    // What was removed is logged as the user, for the user's eyes only.
    const std::string log = lastLogs_ + "/" + DeletionLog::fileName(std::chrono::system_clock::now());
    EXPECT_EQ(ownerOf(log), road().user().uid);
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(lastLogs_), 0700u);
    const std::vector<std::string> questions = road().takeQuestions();
    ASSERT_EQ(questions.size(), 1u) << ::testing::PrintToString(questions);
    EXPECT_THAT(questions[0], StartsWith(std::string(c.remove) + " " + SystemRoad::removeTool() + " " +
                                         scopeArgument(c.scope) + " --scan-root " + root + " "));
  }
}

TEST_F(SystemRoadTest, ARefusalReachesTheAppAsARefusal) {
  road().answer(false);
  const std::string root = protectedTree("refused", {{"locked/stays.txt", "s"}});

  EXPECT_EQ(removeAsUser(root, {root + "/locked/stays.txt"}, PrivilegeScope::once), "notAuthorized\n")
      << road().logs();
  EXPECT_TRUE(testing::entryExists(root + "/locked/stays.txt"));
  const std::vector<std::string> questions = road().takeQuestions();
  ASSERT_EQ(questions.size(), 1u) << ::testing::PrintToString(questions);
  EXPECT_THAT(questions[0], StartsWith("com.fenmarrow.tarnwick.remove " + SystemRoad::removeTool() + " --once "));
}

// The user maps a folder of theirs holding a root-owned duplicate, then,
// once the administrator's grant is in hand and before the tool runs,
// swaps that folder for a link to a folder only root may read that holds
// the same names. Through pkexec, with the map's identity, the tool
// refuses the run: the root-only file stays, the mapped one too, and the
// app hears that nothing was removed.
TEST_F(SystemRoadTest, AMapFolderSwappedForALinkAfterTheGrantIsRefusedThroughPkexec) {
  for (const ScopeActions& c : kScopeActions) {
    SCOPED_TRACE(c.remove);
    const std::string home = road().userFolder(std::string("home-") + c.remove);
    const std::string mapped = home + "/Sw";
    testing::plant(mapped, {{"rootdir/clip copy.mkv", "mapped"}});
    ASSERT_EQ(::chown(mapped.c_str(), road().user().uid, road().user().gid), 0);
    const std::string secret = road().userFolder(std::string("root-") + c.remove) + "/t5sw";
    testing::plant(secret, {{"rootdir/clip copy.mkv", "root's own"}});
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(mapped);
    ASSERT_TRUE(identity);
    const std::string item = mapped + "/rootdir/clip copy.mkv";
    const std::string logs = road().userFolder(std::string("logs-swap-") + c.remove);

    const std::string answer = road().asUser([&] {
      auto backend = std::make_shared<PolkitBackend>();
      const AdminRemoval removal(backend, SystemRoad::removeTool(), logs);
      const Authorization grant = backend->createAuthorization(c.scope);
      if (::rename(mapped.c_str(), (home + "/Sw.mapped").c_str()) != 0 ||
          ::symlink(secret.c_str(), mapped.c_str()) != 0) {
        return std::string("<swap failed>");
      }
      return describe(removal.run(mapped, identity, {item}, grant));
    });
    EXPECT_EQ(answer, "toolFailed\nfailed " + item + ": administrator removal did not complete\n") << road().logs();
    EXPECT_EQ(testing::readText(secret + "/rootdir/clip copy.mkv"), "root's own");
    EXPECT_EQ(testing::readText(home + "/Sw.mapped/rootdir/clip copy.mkv"), "mapped");
    const std::vector<std::string> questions = road().takeQuestions();
    ASSERT_EQ(questions.size(), 1u) << ::testing::PrintToString(questions);
    EXPECT_THAT(questions[0], StartsWith(std::string(c.remove) + " " + SystemRoad::removeTool() + " " +
                                         scopeArgument(c.scope) + " --scan-root " + mapped + " --root-identity " +
                                         scanRootIdentityText(*identity) + " "));
  }
}

// "Scan as Administrator" without the daemon's unit: twcleanup through
// pkexec, once or with the grant kept for the session.
TEST_F(SystemRoadTest, TheAdministratorScanThroughPkexecLandsTheMap) {
  for (const ScopeActions& c : kScopeActions) {
    SCOPED_TRACE(c.scan);
    const std::string tree = protectedTree(c.scan, {{"open/a.bin", "aaaa"}, {"private/secret.bin", "ssss"}});
    ::chmod((tree + "/private").c_str(), 0700);
    const std::string appFolder = road().userFolder(std::string(c.scan) + "-app");

    const std::string outcome = road().asUser([&] {
      static int argc = 1;
      static char name[] = "tw_app_tests";
      static char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      VizFlowEnvironment environment = testing::folderFlowEnvironment(appFolder);
      environment.broker = std::make_shared<PrivilegeBroker>(std::make_shared<PolkitBackend>());
      if (c.scope == PrivilegeScope::session) {
        // "All This Session" chosen earlier: the broker keeps the grant.
        environment.broker->authorize(QStringLiteral("earlier"), [](const Authorization&) {});
        environment.broker->resolve(PrivilegeScope::session);
        if (!environment.broker->grant()) return std::string("no grant kept");
      }
      VizFlowModel model(environment);
      VizFlowModel::ElevatedScanTool tool;
      tool.path = SystemRoad::scanTool();
      tool.timeout = std::chrono::milliseconds(kRoadMs);
      model.setElevatedScanTool(tool);
      model.requestLegacyElevatedScan(tree, "root", std::nullopt);
      // A note that ends in an ellipsis says the scan is still on its way
      // (approval, setting up); any other ends it.
      const auto ending = [&] {
        const std::optional<std::string> note = model.helperNote();
        return note.has_value() && !note->ends_with("\u2026");
      };
      const bool ended =
          testing::pumpUntil([&] { return model.cachedRoot(tree) != nullptr || ending(); }, kRoadMs);
      if (!ended) return std::string("no outcome");
      if (model.cachedRoot(tree) == nullptr) return "note: " + *model.helperNote();
      const bool sawPrivate = mapHolds(model.pathIndex(tree), tree + "/private/secret.bin");
      return std::string(sawPrivate ? "landed with the private file" : "landed without the private file");
    });

    EXPECT_EQ(outcome, "landed with the private file") << road().logs();
    EXPECT_EQ(ownerOf(appFolder + "/data/Tarnwick/snapshot.sqlite"), road().user().uid);
    const std::vector<std::string> questions = road().takeQuestions();
    ASSERT_EQ(questions.size(), 1u) << ::testing::PrintToString(questions);
    EXPECT_THAT(questions[0], StartsWith(std::string(c.scan) + " " + SystemRoad::scanTool() + " " +
                                         scopeArgument(c.scope) + " scan " + tree + " "));
  }
}

TEST_F(SystemRoadTest, TheDaemonAnswersTheUsersScan) {
  const std::string tree = protectedTree("daemon-scan", {{"open/a.bin", "aaaa"}, {"private/secret.bin", "ssss"}});
  ::chmod((tree + "/private").c_str(), 0700);
  const std::string snapshot = SnapshotStore::defaultPath(road().user().home, road().user().uid);

  const std::string outcome = road().asUser([&] {
    HelperEndpoint endpoint;
    endpoint.socketPath = road().daemonSocket();
    endpoint.requiredPeerUid = 0;  // as the app asks of the installed daemon
    endpoint.acceptedSnapshotPaths = {snapshot};
    const std::unique_ptr<HelperClient> client = HelperClient::connect(endpoint);
    if (!client) return std::string("no connection");
    const std::optional<HelperClient::ScanDone> done = client->scan(tree, {}, {});
    if (!done) return std::string("no scan");
    const std::optional<ScanResult> result = HelperClient::restoreResult(*done);
    if (!result) return "unreadable " + done->snapshotPath;
    return done->snapshotPath + " holds " + std::to_string(result->files.size()) + " files";
  });

  EXPECT_EQ(outcome, snapshot + " holds 2 files") << road().logs();
  EXPECT_EQ(ownerOf(snapshot), road().user().uid);
  EXPECT_TRUE(road().takeQuestions().empty()) << "the daemon asks polkit nothing";
}

// The app as it starts, as the user, with the daemon answering and its
// unit installed: the window's silent prescan of the startup disk (here a
// folder with a part only root may read) and the user's pick of it both
// take the daemon's road, and the daemon's snapshot is the app's last map.
TEST_F(SystemRoadTest, TheStartupDiskPrescanAndPickGoThroughTheDaemon) {
  const std::string disk =
      protectedTree("startup-disk", {{"open/a.bin", "aaaa"}, {"private/secret.bin", std::string(50'000, 's')}});
  ::chmod((disk + "/private").c_str(), 0700);
  const std::string snapshot = SnapshotStore::defaultPath(road().user().home, road().user().uid);

  const std::string outcome = road().asUser([&] {
    ::setenv("TARNWICK_HELPER_SOCKET", road().daemonSocket().c_str(), 1);
    // The launch prescans only for a user who may read the whole volume;
    // here that user is played, so the prescan's road is the one taken.
    TCCPreflight::setAccessProbe([] { return true; });
    QApplication& app = testing::ensureQtApp();
    prepareQuillmoorApplication(app);
    VizMainWindow::Options options;
    options.flow.gpuUsable = [] { return true; };
    options.start.volumes = [disk] {
      VolumeInfo volume;
      volume.path = disk;
      volume.name = "Startup";
      volume.kind = "startup disk";
      volume.fileSystemType = "ext4";
      volume.total = 1'000'000'000;
      volume.available = 500'000'000;
      volume.used = 500'000'000;
      volume.isStartup = true;
      return std::vector<VolumeInfo>{volume};
    };
    options.start.primeFileVault = [](std::shared_ptr<MainExecutor>, std::function<void()> done) { done(); };
    // The system's root access: its registry finds no systemd on this bus,
    // so only the daemon's answer tells that it runs.
    const std::unique_ptr<VizMainWindow> window = makeQuillmoorWindow(std::move(options));
    window->show();
    VizFlowModel& model = window->flowView().model();
    std::string out;
    const auto walked = [&] {
      // A volume's map loads a folder's files when it is opened, so the
      // private folder's bytes tell whether the walk could read it.
      const std::shared_ptr<VizPathIndex> index = model.pathIndex(disk);
      const VizNodePtr folder = index != nullptr ? index->resolve(disk + "/private") : nullptr;
      const bool sawPrivate = folder != nullptr && folder->bytes >= 50'000;
      return std::string(model.elevatedScans().count(disk) != 0 ? "by the daemon" : "in process") +
             (sawPrivate ? ", with the private file" : ", without the private file");
    };
    if (!testing::pumpUntil([&] { return model.snapshotReadyFor() == std::optional<std::string>(disk); }, kRoadMs)) {
      return std::string("no prescan: ") + model.helperNote().value_or("no note");
    }
    out += "prescan " + walked() + "\n";
    model.pickVolume(disk, "Startup", 500'000'000, /*silent=*/false);
    if (!testing::pumpUntil([&] { return model.phase().root() != nullptr; }, kRoadMs)) return out + "no map";
    out += "pick " + walked() + "\n";
    try {
      SnapshotStore store(snapshot, /*readOnly=*/true);
      out += "last map " + store.metaValue("scan_root").value_or("none") + "\n";
    } catch (const std::exception& error) {
      out += std::string("last map unreadable: ") + error.what() + "\n";
    }
    return out;
  });

  EXPECT_EQ(outcome, "prescan by the daemon, with the private file\npick by the daemon, with the private file\n"
                     "last map " + disk + "\n")
      << road().logs();
}

}  // namespace
}  // namespace tw
