/*
 * Tests how GroupProposalService ties app bundles to usage evidence and how it prints them as a
 * text report. The fixture writes a small snapshot, reopens it and hands attachAppEvidence a fake
 * metadata lookup, so the dates are fixed and the lookups can be counted. The later tests create
 * real bundles on disk, because appsText reads identifiers and birth times there, while the sizes
 * come from the snapshot. Either way the snapshot has to be written before the service reads it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/FileBirthTime.hpp"
#include "Platform/WallClock.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;

// The extra 3600 seconds put the epoch an hour into its day, so Qux, added 2000 seconds later,
// still falls on the same day.
constexpr int64_t kEpoch = 19'000 * platform::kSecondsPerDay + 3600;
constexpr int64_t kAppsNow = kEpoch + 100 * platform::kSecondsPerDay;

void writeSnapshot(ScanTreeBuilder& tree, const std::string& path, const std::string& scanRoot) {
  SnapshotStore writer(path, false);
  writer.write(tree.finish(), scanRoot, kAppsNow);
}

// Each prefix becomes a whole-directory selector, in the given order and with duplicates kept. The
// 1 byte estimate is a filler, as these tests look only at the evidence.
CleanupGroup group(std::string label, const std::vector<std::string>& prefixes,
                   std::vector<AppUsageEvidence> evidence = {}) {
  std::vector<GroupSelector> selectors;
  for (const std::string& prefix : prefixes) selectors.emplace_back(prefix, true);
  return CleanupGroup(std::move(label), "why", std::move(selectors), 1, SafetyTier::checkFirst, false, GroupSource::llm,
                      std::move(evidence));
}

// Evidence for a bundle that is not in the snapshot: finding it after a call proves that the group
// was left alone.
const AppUsageEvidence kStale("/Applications/Stale.app", "Stale");

// Seven apps in /Applications and one home with Foo's cache folder. Four
// were added on the epoch's day (Foo first), New three days later, Edge
// exactly one day after the epoch, Undated never.
class AttachAppEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScanTreeBuilder tree("/");
    for (const char* name : {"Foo", "Bar", "Baz", "Qux", "New", "Edge", "Undated"}) {
      tree.file(std::string("/Applications/") + name + ".app", "x", 10);
    }
    tree.file("/Users/a/Library/Caches/com.example.Foo", "c", 5, kEpoch + 20 * platform::kSecondsPerDay);
    writeSnapshot(tree, path, "/");
    store.emplace(path, true);
    added = {{"Foo", kEpoch},        {"Bar", kEpoch + 500},      {"Baz", kEpoch + 1000},
             {"Qux", kEpoch + 2000}, {"New", kEpoch + 3 * platform::kSecondsPerDay}, {"Edge", kEpoch + platform::kSecondsPerDay}};
  }

  // The returned function reads the added map when it is called, so a test may replace the map
  // after SetUp. It captures the fixture and must not outlive it.
  AppMetadataLookup lookup() {
    return [this](const std::string& path) {
      ++lookups;
      AppMetadata metadata;
      // Cuts out the name between the last slash and the ".app" ending; the 5 stands for that
      // slash and the four characters of the ending. For /Applications/Foo.app the length is 21 -
      // 13 - 5 = 3, which gives Foo.
      const std::string name = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
      if (name == "Foo") {
        metadata.bundleID = "com.example.Foo";
        metadata.lastUsedSec = kEpoch + 10 * platform::kSecondsPerDay;
      }
      if (auto found = added.find(name); found != added.end()) metadata.addedSec = found->second;
      return metadata;
    };
  }

  // Declared first because path is built from it, and because members are destroyed in reverse
  // order, so the store goes before the folder holding its file.
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::optional<SnapshotStore> store;
  std::map<std::string, int64_t> added;
  int lookups = 0;
};

// A bundle is listed once per group, so the repeated Foo path adds nothing, and the cache folder
// shows up only as Foo's data time. Gone.app is not in the snapshot and Edge.APP differs in case,
// so neither yields an entry.
TEST_F(AttachAppEvidenceTest, GivesEachGroupTheEvidenceOfTheBundlesItClaimsExactly) {
  CleanupPlan plan;
  plan.groups = {
      group("foo and new", {"/Applications/Foo.app", "/Users/a/Library/Caches/com.example.Foo", "/Applications/Foo.app",
                            "/Applications/New.app"}),
      group("near misses", {"/Applications/Foo.app/", "/applications/foo.app"}, {kStale}),
      group("data only", {"/Users/a/Library/Caches/com.example.Foo"}, {kStale}),
      group("edge", {"/Applications/Gone.app", "/Applications/Edge.APP", "/Applications/Edge.app",
                     "/Applications/Undated.app"}),
  };
  plan.suppressed = {group("set aside", {"/Applications/Foo.app"}, {kStale})};
  GroupProposalService service(*store, "/", std::nullopt, kAppsNow, [] { return ExclusionList{}; });
  // The epoch found is Foo's added date, the earliest of the cluster, although the last argument
  // lies a day after it. New was added three days later and keeps its own date as an installed
  // floor.
  service.attachAppEvidence(plan, ExclusionIndex::empty(), lookup(), kEpoch + platform::kSecondsPerDay);

  const UsageFloorKind migration = UsageFloorKind::migration;
  EXPECT_EQ(
      plan.groups[0].appEvidence,
      (std::vector<AppUsageEvidence>{
          {"/Applications/Foo.app", "Foo", kEpoch + 10 * platform::kSecondsPerDay, kEpoch + 20 * platform::kSecondsPerDay, kEpoch, migration},
          {"/Applications/New.app", "New", std::nullopt, std::nullopt, kEpoch + 3 * platform::kSecondsPerDay, UsageFloorKind::installed},
      }));
  EXPECT_EQ(plan.groups[1].appEvidence, std::vector<AppUsageEvidence>{}) << "the lookup is exact";
  EXPECT_EQ(plan.groups[2].appEvidence, std::vector<AppUsageEvidence>{}) << "data folders carry no evidence";
  // Added exactly a day after the epoch still counts as the epoch's; no
  // date added at all falls back to the epoch too.
  EXPECT_EQ(plan.groups[3].appEvidence,
            (std::vector<AppUsageEvidence>{
                {"/Applications/Edge.app", "Edge", std::nullopt, std::nullopt, kEpoch, migration},
                {"/Applications/Undated.app", "Undated", std::nullopt, std::nullopt, kEpoch, migration},
            }));
  // Groups set aside are not touched, even when they claim a bundle that has evidence.
  EXPECT_EQ(plan.suppressed[0].appEvidence, std::vector<AppUsageEvidence>{kStale});
  // One lookup for each bundle in the snapshot, claimed or not; claiming Foo repeatedly costs no
  // second call.
  EXPECT_EQ(lookups, 7);
}

// Two dated bundles give no epoch, although kEpoch is passed as the last argument. Foo's floor is
// then its own added date, and Undated gets none.
TEST_F(AttachAppEvidenceTest, WithoutAnEpochADateAddedIsTheFloorAndNoDateMeansNone) {
  added = {{"Foo", kEpoch}, {"New", kEpoch + 3 * platform::kSecondsPerDay}};
  CleanupPlan plan;
  plan.groups = {group("apps", {"/Applications/Foo.app", "/Applications/Undated.app"})};
  // An empty homes override: no data folders, so no data time.
  GroupProposalService service(*store, "/", std::vector<std::string>{}, kAppsNow, [] { return ExclusionList{}; });
  service.attachAppEvidence(plan, ExclusionIndex::empty(), lookup(), kEpoch);
  EXPECT_EQ(plan.groups[0].appEvidence,
            (std::vector<AppUsageEvidence>{
                {"/Applications/Foo.app", "Foo", kEpoch + 10 * platform::kSecondsPerDay, std::nullopt, kEpoch, UsageFloorKind::installed},
                {"/Applications/Undated.app", "Undated"},
            }));

  // An excluded bundle is not inventoried, so it has no evidence.
  const ExclusionIndex exclusions(ExclusionList{{}, {"/Applications/Foo.app"}}, *store);
  // The same plan goes in again and Foo's entry disappears, so a call rebuilds the list instead of
  // adding to it.
  service.attachAppEvidence(plan, exclusions, lookup(), std::nullopt);
  EXPECT_EQ(plan.groups[0].appEvidence, (std::vector<AppUsageEvidence>{{"/Applications/Undated.app", "Undated"}}));
}

// Without a claimed .app bundle the call returns before it touches the store, so the closed store
// goes unnoticed and even stale evidence stays. Foo.application only begins like a bundle's name.
TEST_F(AttachAppEvidenceTest, APlanClaimingNoBundleIsLeftAloneAndAFailureChangesNothing) {
  CleanupPlan plan;
  plan.groups = {group("data", {"/Users/a/Library/Caches/com.example.Foo"}, {kStale}),
                 group("named like one", {"/Users/a/Foo.application"}, {kStale})};
  GroupProposalService service(*store, "/", std::nullopt, kAppsNow, [] { return ExclusionList{}; });
  store->close();  // any read would throw
  EXPECT_NO_THROW(service.attachAppEvidence(plan, ExclusionIndex::empty(), lookup(), std::nullopt));
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(plan.groups[0].appEvidence, std::vector<AppUsageEvidence>{kStale});

  // A single group claiming a bundle is enough to make the call read the store, and the error
  // reaches the caller.
  plan.groups.push_back(group("app", {"/Applications/Foo.app"}, {kStale}));
  EXPECT_THROW(service.attachAppEvidence(plan, ExclusionIndex::empty(), lookup(), std::nullopt), SnapshotStoreError);
  GroupProposalService withHomes(*store, "/", std::vector<std::string>{"/Users/a"}, kAppsNow,
                                 [] { return ExclusionList{}; });
  EXPECT_THROW(withHomes.attachAppEvidence(plan, ExclusionIndex::empty(), lookup(), std::nullopt), SnapshotStoreError);
  // This includes the groups that claim no bundle: nothing is cleared until the reads have
  // succeeded.
  for (const CleanupGroup& g : plan.groups) EXPECT_EQ(g.appEvidence, std::vector<AppUsageEvidence>{kStale});
}

// ---------------------------------------------------------------------------
// The apps report over real bundles

std::string ageText(std::optional<int64_t> then, int64_t now) {
  if (!then) return "unknown";
  // Whole days, rounded down and not below zero: 3 days and 5 seconds give 3d_ago, and a time
  // after now gives 0d_ago.
  return std::to_string(std::max<int64_t>(0, (now - *then) / platform::kSecondsPerDay)) + "d_ago";
}

void writeInfoPlist(const std::string& bundle, const std::string& identifier) {
  testing::makeDirs(bundle + "/Contents");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. The
  // identifier goes in unescaped and must hold no XML markup characters.
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>"
      << identifier << "</string></dict></plist>";
}

TEST(GroupProposalServiceApps, ReportsTheLiveInventoryWithTheLoadedExclusionsAndDerivedHomes) {
  testing::ScratchDir root;
  const std::string foo = root / "Applications/Foo.app";
  writeInfoPlist(foo, "com.example.Foo");
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) + 3 * platform::kSecondsPerDay;
  ScanTreeBuilder tree(root.path());
  tree.file(foo + "/Contents", "Info.plist", 300);
  tree.file(root / "Applications/Hidden.app/Contents", "Info.plist", 900);
  tree.file(root / "Users/a/Library/Caches/com.example.Foo", "c", 40, now - 5 * platform::kSecondsPerDay);
  const std::string snapshotPath = root / "snapshot.sqlite";
  writeSnapshot(tree, snapshotPath, root.path());
  SnapshotStore store(snapshotPath, true);

  const ExclusionList exclusions{{}, {root / "Applications/Hidden.app"}};
  // With nullopt the service finds the homes itself, here Users/a below the scan root. The loader
  // captures the exclusions by reference, so they have to outlive the service.
  GroupProposalService derived(store, root.path(), std::nullopt, now, [&] { return exclusions; });
  const std::string appLine =
      foo + " | 300 | last_used=unknown | data_active=5d_ago | added=" + ageText(platform::fileBirthTimeSec(foo), now) +
      " | bundle=com.example.Foo | total=";
  // The total is the bundle plus its related folder, 300 + 40 = 340. No epoch line precedes the
  // single app.
  EXPECT_EQ(derived.appsText(root / "no-marker"),
            appLine + "340\n    related: " + root.path() + "/Users/a/Library/Caches/com.example.Foo | 40");

  // An empty list, unlike nullopt, means no homes: the cache folder is neither related nor dated,
  // and the total stays 300.
  GroupProposalService noHomes(store, root.path(), std::vector<std::string>{}, now, [&] { return exclusions; });
  EXPECT_EQ(noHomes.appsText(root / "no-marker"), foo + " | 300 | last_used=unknown | data_active=unknown | added=" +
                                                      ageText(platform::fileBirthTimeSec(foo), now) +
                                                      " | bundle=com.example.Foo | total=300");

  GroupProposalService failing(store, root.path(), std::nullopt, now,
                               []() -> ExclusionList { throw std::runtime_error("unreadable exclusions"); });
  // Construction succeeded, so the loader runs when the report is made, and its error leaves no
  // report at all.
  EXPECT_THROW(failing.appsText(), std::runtime_error);
}

// The epoch's date comes from bundles born on one day, so five real ones are created. The marker
// file changes only the kind shown in the header.
TEST(GroupProposalServiceApps, DatesTheEpochByTheSetupMarkerItIsGiven) {
  testing::ScratchDir root;
  std::vector<std::string> bundles;
  ScanTreeBuilder tree(root.path());
  for (int i = 0; i < 5; ++i) {
    bundles.push_back(root / ("Applications/App" + std::to_string(i) + ".app"));
    writeInfoPlist(bundles.back(), "com.example.app" + std::to_string(i));
    tree.file(bundles.back() + "/Contents", "Info.plist", 100 + i);
  }
  std::optional<int64_t> earliest;
  for (const std::string& bundle : bundles) {
    const std::optional<int64_t> born = platform::fileBirthTimeSec(bundle);
    if (!born) GTEST_SKIP() << "this file system keeps no birth times";
    earliest = std::min(earliest.value_or(*born), *born);
  }
  const std::string snapshotPath = root / "snapshot.sqlite";
  writeSnapshot(tree, snapshotPath, root.path());
  SnapshotStore store(snapshotPath, true);
  const std::string marker = root / "setup-done";
  testing::writeFile(marker, 1);

  // Counted from the earliest birth, so the header says exactly 3d_ago however long the setup
  // took.
  const int64_t now = *earliest + 3 * platform::kSecondsPerDay;
  GroupProposalService service(store, root.path(), std::vector<std::string>{}, now, [] { return ExclusionList{}; });
  // The five bundles were born moments ago; a midnight in between would
  // leave fewer than five on one day.
  const std::string text = service.appsText(marker);
  if (!text.starts_with("spotlight_epoch=")) GTEST_SKIP() << "the bundles were born on two days";
  EXPECT_TRUE(text.starts_with("spotlight_epoch=3d_ago kind=migration \u2014 launch records begin here")) << text;
  EXPECT_TRUE(service.appsText(root / "no-marker").starts_with("spotlight_epoch=3d_ago kind=reindex ")) << text;
  EXPECT_NE(text.find("\n" + bundles[4] + " | 104 | last_used=unknown"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw
