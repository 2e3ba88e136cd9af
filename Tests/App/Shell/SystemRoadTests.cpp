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
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/SystemRoad.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/PathText.hpp"
#include "Support/FileText.hpp"
#include "Support/ImmutableFile.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"
#include "Support/TestPeer.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::SystemRoad;
using ::testing::HasSubstr;
using ::testing::Not;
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

// A plan of one group, `label`, of `items` (paths below `scanRoot`, bytes).
CleanupResults planOf(const std::string& scanRoot, const std::string& label,
                      const std::vector<std::pair<std::string, int64_t>>& items) {
  CleanupResults plan;
  plan.scanRoot = scanRoot;
  plan.analyzedAt = 1'700'000'000;
  CleanupResults::Group group;
  group.label = label;
  group.rationale = "because";
  group.safetyTier = "safe";
  group.source = "rule";
  for (const auto& [path, bytes] : items) group.items.push_back({path, bytes, false, std::nullopt});
  plan.groups.push_back(group);
  return plan;
}

// What the results session's clean came to, or where it stopped.
struct SessionClean {
  std::string stopped;  // "<not entered>", "<nothing staged>", "<no end>"; empty when the clean ended
  int64_t freed = 0;
  int64_t rescanItems = 0;
  std::vector<VizResultsSession::CleanFailure> failures;
};

// The clean of `plan` (saved at `planPath`) by the results session over
// the map `root` of `scanRoot`, as the app runs it for the user: run in
// road().asUser. The administrator's removal goes through pkexec and the
// installed tool, which logs into `logs`; `adjust` changes the review's
// environment last (the identity the map measured is `identity`), and
// `asked` runs at each of the broker's requests, before it is granted once.
SessionClean cleanAsTheAppDoes(const CleanupResults& plan, const std::string& planPath, const std::string& scanRoot,
                               const VizNodePtr& root, const std::string& logs,
                               const std::optional<ScanRootIdentity>& identity,
                               const std::function<void(CleanupViewModel::Environment&)>& adjust = {},
                               const std::function<void()>& asked = {}) {
  static int argc = 1;
  static char name[] = "tw_app_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  CleanupResultsFile::save(plan, planPath);
  auto main = std::make_shared<ManualExecutor>();
  auto broker = std::make_shared<PrivilegeBroker>(std::make_shared<PolkitBackend>());
  CleanupViewModel::Environment review;
  review.main = main;
  review.background = [](std::function<void()> work) { work(); };
  review.snapshotPath = std::filesystem::path(planPath).parent_path() / "snapshot.sqlite";
  review.scanRootIdentity = identity;
  CleanupViewModel::connectBroker(
      review, broker, std::make_shared<const AdminRemoval>(broker->backend(), SystemRoad::removeTool(), logs));
  if (adjust) adjust(review);
  auto clock = std::make_shared<testing::ManualSessionClock>();
  VizUndoCenter undo;
  VizResultsSession::Environment sessionEnvironment;
  sessionEnvironment.clock = clock;
  sessionEnvironment.undo = &undo;
  VizResultsSession session(nullptr, std::move(review), scanRoot, root,
                            std::make_shared<VizPathIndex>(root, nullptr, true, nullptr),
                            std::move(sessionEnvironment));
  std::optional<bool> entered;
  session.enter(planPath, [&](bool ok) { entered = ok; });
  const auto settle = [&](const std::function<bool()>& done) {
    return testing::pumpUntil(
        [&] {
          main->drain();
          clock->drain();
          if (broker->pendingRequest()) {
            if (asked) asked();
            broker->resolve(PrivilegeScope::once);
          }
          return done();
        },
        kRoadMs);
  };
  SessionClean out;
  if (!settle([&] { return entered.has_value(); }) || entered != true) {
    out.stopped = "<not entered>";
  } else if (!session.beginConfirming()) {
    out.stopped = "<nothing staged>";
  } else {
    session.confirmClean();
    clock->advance(VizResultsSession::kCountdown);
    if (!settle([&] { return session.cleanState().kind == VizResultsSession::CleanState::Kind::done; })) {
      out.stopped = "<no end>";
    }
  }
  out.freed = session.cleanState().freed;
  out.rescanItems = session.cleanReport().rescanItems;
  out.failures = session.cleanFailures();
  return out;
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

  // The app's administrator removal of `paths` below `root`, with the
  // identity a map of it made now measured, run as the user through pkexec
  // with an authorization of `scope`.
  std::string removeAsUser(const std::string& root, const std::vector<std::string>& paths,
                           PrivilegeScope scope) const {
    const std::string logs = road().userFolder("logs-" + std::to_string(++removals_));
    lastLogs_ = logs;
    const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(root);
    if (!identity) return "<no identity>";
    return road().asUser([&] {
      auto backend = std::make_shared<PolkitBackend>();
      const AdminRemoval removal(backend, SystemRoad::removeTool(), logs);
      return describe(removal.run(root, *identity, paths, backend->createAuthorization(scope)));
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
// app hears that nothing was removed, and why, in the tool's words.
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
      return describe(removal.run(mapped, *identity, {item}, grant));
    });
    EXPECT_EQ(answer, "toolFailed\nfailed " + item +
                          ": the scan root's path goes through a link that is not the system's own\n")
        << road().logs();
    EXPECT_EQ(testing::readText(secret + "/rootdir/clip copy.mkv"), "root's own");
    EXPECT_EQ(testing::readText(home + "/Sw.mapped/rootdir/clip copy.mkv"), "mapped");
    const std::vector<std::string> questions = road().takeQuestions();
    ASSERT_EQ(questions.size(), 1u) << ::testing::PrintToString(questions);
    EXPECT_THAT(questions[0], StartsWith(std::string(c.remove) + " " + SystemRoad::removeTool() + " " +
                                         scopeArgument(c.scope) + " --scan-root " + mapped + " --root-identity " +
                                         scanRootIdentityText(*identity) + " "));
  }
}

// A clean of the results session as the app runs it for the user: the
// protected copy of a duplicate set, which the Trash may not move, goes to
// the broker, pkexec and the installed root tool. A map that does not know
// which folder it measured asks polkit nothing, removes nothing and asks
// for a fresh scan; its owner's swap of the folder, while the
// administrator is asked, is refused in the tool's own words; a swap once
// the tool has reached the item (placed after its answer, before the app
// reads it) leaves the removal counted as freed.
TEST_F(SystemRoadTest, TheResultsSessionsAdministratorRemovalTellsWhatHappened) {
  enum class Map { withoutIdentity, swappedWhileAsked, swappedAfterTheTool };
  struct Case {
    const char* name;
    Map map;
    std::string told;      // what the session says, as the child describes it
    bool mappedCopyStays;  // the root-owned copy in the mapped folder
    size_t questions;      // what polkit was asked
  };
  const std::string item = "rootdir/clip copy.mkv";
  const Case cases[] = {
      {"without identity", Map::withoutIdentity, "asked 0, freed 0, for a fresh scan 1, failures: none", true, 0},
      {"swapped while asked", Map::swappedWhileAsked,
       "asked 1, freed 0, for a fresh scan 0, failures: the scan root is no longer the folder that was mapped", true,
       1},
      {"swapped after the tool", Map::swappedAfterTheTool, "asked 1, freed 1100, for a fresh scan 0, failures: none",
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = road().userFolder(std::string("results-") + c.name);
    const std::string mapped = home + "/Stuff";
    const std::string other = home + "/Other";
    const std::string logs = road().userFolder(std::string("results-logs-") + c.name);
    // The user's folders, each holding a root-owned copy.
    testing::plant(mapped, {{item, std::string(1100, 'm')}});
    testing::plant(other, {{item, "another folder's"}});
    for (const std::string& folder : {mapped, other}) {
      ASSERT_EQ(::chown(folder.c_str(), road().user().uid, road().user().gid), 0);
    }
    const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(mapped);
    ASSERT_TRUE(identity);
    const CleanupResults plan = planOf(mapped, "Duplicates of clip copy.mkv", {{mapped + "/" + item, 1100}});
    const std::string planPath = home + "/plan.json";
    const auto swap = [&] {
      return ::rename(mapped.c_str(), (mapped + ".mapped").c_str()) == 0 && ::rename(other.c_str(), mapped.c_str()) == 0;
    };

    const std::string told = road().asUser([&] {
      VizNodePtr clip = testing::vizFile(mapped + "/" + item, 1100, 2);
      VizNodePtr root =
          testing::vizFolder(mapped, 1100, 0, {testing::vizFolder(mapped + "/rootdir", 1100, 1, {clip})});
      int asked = 0;
      bool swapped = false;
      const SessionClean clean = cleanAsTheAppDoes(
          plan, planPath, mapped, root, logs, c.map != Map::withoutIdentity ? identity : std::nullopt,
          [&](CleanupViewModel::Environment& review) {
            if (c.map != Map::swappedAfterTheTool) return;
            review.removeAsAdmin = [tool = review.removeAsAdmin, &swap](
                                       const std::vector<std::string>& paths, const std::string& scanRoot,
                                       const ScanRootIdentity& rootIdentity, const Authorization& grant) {
              AdminRemovalResult result = tool(paths, scanRoot, rootIdentity, grant);
              if (!swap()) result.status = AdminRemovalStatus::notStarted;
              return result;
            };
          },
          [&] {
            ++asked;
            if (c.map == Map::swappedWhileAsked) swapped = swap();
          });
      if (!clean.stopped.empty()) return clean.stopped;
      std::string failures;
      for (const VizResultsSession::CleanFailure& failure : clean.failures) {
        failures += (failures.empty() ? "" : "; ") + failure.reason;
      }
      if (c.map == Map::swappedWhileAsked && !swapped) return std::string("<swap failed>");
      return "asked " + std::to_string(asked) + ", freed " + std::to_string(clean.freed) + ", for a fresh scan " +
             std::to_string(clean.rescanItems) + ", failures: " + (failures.empty() ? std::string("none") : failures);
    });
    EXPECT_EQ(told, c.told) << road().logs();
    // The mapped folder's copy, wherever the swap put it, and the other
    // folder's, which no run removes.
    const std::string mappedNow = c.map == Map::withoutIdentity ? mapped : mapped + ".mapped";
    EXPECT_EQ(testing::entryExists(mappedNow + "/" + item), c.mappedCopyStays);
    const std::string otherNow = c.map == Map::withoutIdentity ? other : mapped;
    EXPECT_EQ(testing::readText(otherNow + "/" + item), "another folder's");
    EXPECT_EQ(road().takeQuestions().size(), c.questions);
  }
}

// Root's files whose names break lines (a line feed, an escape sequence, a
// line separator) in a folder the user mapped, cleaned by the results
// session through pkexec and the installed root tool: one goes, one the
// file system keeps (immutable). Each name stays on its one line, in the
// failures the user reads and in the flight log.
TEST_F(SystemRoadTest, NamesThatBreakLinesStayOnTheirLineThroughPkexec) {
  const std::string home = road().userFolder("lines");
  const std::string mapped = home + "/Stuff";
  const std::string gone = "rootdir/gone\nforged line.bin";
  const std::string stuck = "rootdir/stuck\nforged line\x1b[2J\xe2\x80\xa8x.bin";
  testing::plant(mapped, {{gone, "g"}, {stuck, "s"}});
  ASSERT_EQ(::chown(mapped.c_str(), road().user().uid, road().user().gid), 0);
  const testing::ImmutableFile immutable(mapped + "/" + stuck);
  if (!immutable.marked()) GTEST_SKIP() << "no immutable files on this file system";
  const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(mapped);
  ASSERT_TRUE(identity);
  const CleanupResults plan = planOf(mapped, "Caches", {{mapped + "/" + gone, 1}, {mapped + "/" + stuck, 1}});
  const std::string logs = road().userFolder("lines-logs");
  const std::string flight = road().userFolder("lines-flight");

  const std::string failures = road().asUser([&] {
    VizFlightRecorder::setLogPath(flight + "/flight.log");
    VizNodePtr root = testing::vizFolder(
        mapped, 2, 0,
        {testing::vizFolder(mapped + "/rootdir", 2, 1,
                            {testing::vizFile(mapped + "/" + gone, 1, 2), testing::vizFile(mapped + "/" + stuck, 1, 2)})});
    const SessionClean clean = cleanAsTheAppDoes(plan, home + "/plan.json", mapped, root, logs, identity);
    VizFlightRecorder::sync();
    return clean.stopped.empty() ? VizCollectorStrip::failureSummary(clean.failures).toStdString() : clean.stopped;
  });
  EXPECT_EQ(failures,
            "stuck\\012forged line\\033[2J\\342\\200\\250x.bin \u2014 Operation not permitted\n"
            "Failed groups stay in the plan.")
      << road().logs();
  EXPECT_FALSE(testing::entryExists(mapped + "/" + gone));
  EXPECT_TRUE(testing::entryExists(mapped + "/" + stuck));
  const std::string flightLog = testing::readText(flight + "/flight.log");
  EXPECT_THAT(flightLog, HasSubstr("admin removal removed path=" + platform::lineSafeText(mapped + "/" + gone) + "\n"));
  EXPECT_THAT(flightLog, HasSubstr("admin removal failed path=" + platform::lineSafeText(mapped + "/" + stuck) +
                                   " reason=Operation not permitted\n"));
  EXPECT_THAT(flightLog, Not(HasSubstr("\nforged")));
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

  // Handed over beside the user's snapshot, for the app to put in place.
  const std::string handedOver = HelperWire::handedOverPath(snapshot);
  EXPECT_EQ(outcome, handedOver + " holds 2 files") << road().logs();
  EXPECT_EQ(ownerOf(handedOver), road().user().uid);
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
