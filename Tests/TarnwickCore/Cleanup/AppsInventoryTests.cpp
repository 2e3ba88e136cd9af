/*
 * Tests how AppsInventory lists app bundles with the data folders that relate to them, derives a
 * usage epoch from the dates added, renders the report text and reads live metadata. The collect
 * tests write a short file list into a scratch snapshot, reopen it read-only and compare the
 * result as lines of text, with a fixed lookup that records which bundles it was asked about. The
 * epoch and text tests need no snapshot and build their entries by hand around fixed times. The
 * live tests create bundles and a marker file in a scratch folder, because the calls they check go
 * to the file system.
 */
#include "TarnwickCore/Cleanup/AppsInventory.hpp"

#include "Platform/WallClock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileBirthTime.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;

// Ages in the tests are counted back from this fixed time, so no result depends on the machine's
// clock.
constexpr int64_t kNow = 1'700'000'000;

// One file of a fixture: its folder, name, bytes and modification time.
struct FixtureFile {
  std::string dir;
  std::string name;
  int64_t bytes = 0;
  // Fixtures that do not care about times may leave this out, but 0 still counts as a real time.
  int64_t mtimeSec = 0;
};

// A snapshot of the files with scan root "/", opened read-only.
class FixtureSnapshot {
 public:
  // Writes the files through a writable store, then opens the same path again for the test to
  // read.
  explicit FixtureSnapshot(const std::vector<FixtureFile>& files) {
    ScanTreeBuilder tree("/");
    for (const FixtureFile& f : files) tree.file(f.dir, f.name, f.bytes, f.mtimeSec);
    {
      // The inner scope destroys the writer before the second store opens the same file, so the
      // two never have it open together.
      SnapshotStore writer(path_, false);
      writer.write(tree.finish(), "/", kNow);
    }
    // The store is optional because it can only be opened once the body has written the file; a
    // plain member would have to be constructed before that.
    store.emplace(path_, true);
  }

  // path_ is built from dir, so dir has to be declared before it. Members are destroyed in reverse
  // order, so the store also goes before the scratch folder that holds its file.
  testing::ScratchDir dir;
  std::optional<SnapshotStore> store;

 private:
  // Initialised before the constructor body runs, which is why the body can use it although it is
  // declared last.
  std::string path_ = dir / "snapshot.sqlite";
};

// A fixed metadata lookup that remembers what it was asked, in order.
struct FixedMetadata {
  // Keyed by the full bundle path, such as /Applications/Foo.app; a bundle left out gets an empty
  // AppMetadata.
  std::map<std::string, AppMetadata> byPath;
  // Grows across all calls that share one object, so a test has to check it before it calls
  // collect again.
  std::vector<std::string> asked;

  // The returned function holds a pointer to this object, so the object must stay in place and
  // outlive it.
  AppMetadataLookup lookup() {
    return [this](const std::string& path) {
      asked.push_back(path);
      const auto found = byPath.find(path);
      return found == byPath.end() ? AppMetadata{} : found->second;
    };
  }
};

// "path bytes" and one "  related path bytes" per folder, then
// "  active=<time or none>", so that a failure shows the whole entry.
std::vector<std::string> describe(const std::vector<AppEntry>& apps) {
  std::vector<std::string> lines;
  for (const AppEntry& app : apps) {
    lines.push_back(app.path + " " + std::to_string(app.bytes) + " name=" + app.name);
    for (const AppEntry::RelatedDir& dir : app.related) {
      lines.push_back("  related " + dir.path + " " + std::to_string(dir.bytes));
    }
    // The time is read only after the check, so "none" and a time of 0 stay distinct in the
    // output.
    lines.push_back("  active=" + (app.dataActiveSec ? std::to_string(*app.dataActiveSec) : std::string("none")));
  }
  return lines;
}

// Foo.app relates by name to foo and FOO, and by its identifier to com.example.Foo itself, to a
// name that goes on with a dot and to the form with group. in front. The folders that must stay
// out carry the newest time, kNow, so relating one by mistake would change the active time as well
// as the list.
TEST(AppsInventory, RelatesDataFoldersByNameIgnoringCaseAndByExactBundleIdentifier) {
  const std::string lib = "/Users/a/Library/";
  FixtureSnapshot snapshot({
      {"/Applications/Foo.app/Contents", "Foo", 900},
      {"/Applications/Tool Beta.app/Contents", "Tool", 5000},  // excluded by the word "beta"
      {lib + "Application Support/foo", "db", 10, kNow - 9 * platform::kSecondsPerDay},
      {lib + "Caches/com.example.Foo.agent", "c", 20, kNow - 8 * platform::kSecondsPerDay},
      {lib + "Caches/com.example.Foobar", "c", 40, kNow},  // no "." after the identifier
      {lib + "Containers/com.example.Foo/Data", "d", 30, kNow - 2 * platform::kSecondsPerDay},
      {lib + "Group Containers/group.com.example.Foo", "g", 50, kNow - 7 * platform::kSecondsPerDay},
      {lib + "Logs/FOO", "log", 6, kNow - 6 * platform::kSecondsPerDay},
      {lib + "Logs/Foo Helper", "log", 7, kNow},             // more than the name
      {lib + "HTTPStorages/com.example.foo", "h", 8, kNow},  // identifier in another case
      {lib + "WebKit/group.com.example.Foo.x", "w", 9, kNow},
      {lib + "Saved Application State/com.example.Foo.savedState", "s", 11, kNow},  // pinned
      {lib + "Downloads/com.example.Foo", "z", 12, kNow},                           // no data parent
      {"/Users/b/Library/Caches/com.example.Foo", "c", 5, kNow - 5 * platform::kSecondsPerDay},
  });
  // The word excludes Tool Beta.app although the case differs, and the path excludes one folder
  // whose name would otherwise fit the identifier followed by a dot.
  const ExclusionIndex exclusions(ExclusionList{{"beta"}, {lib + "Saved Application State/com.example.Foo.savedState"}},
                                  *snapshot.store);

  FixedMetadata metadata;
  // Only the identifier is given, so the active time in the result can come from the data folders
  // alone.
  metadata.byPath["/Applications/Foo.app"] = {"com.example.Foo", std::nullopt, std::nullopt};
  const std::vector<AppEntry> apps =
      AppsInventory::collect(*snapshot.store, "/", {"/Users/a", "/Users/b"}, exclusions, metadata.lookup());

  // Home by home, data parent by data parent, largest first within one.
  EXPECT_EQ(describe(apps), (std::vector<std::string>{
                                "/Applications/Foo.app 900 name=Foo",
                                "  related /Users/a/Library/Application Support/foo 10",
                                "  related /Users/a/Library/Caches/com.example.Foo.agent 20",
                                "  related /Users/a/Library/Containers/com.example.Foo 30",
                                "  related /Users/a/Library/Group Containers/group.com.example.Foo 50",
                                "  related /Users/a/Library/Logs/FOO 6",
                                "  related /Users/b/Library/Caches/com.example.Foo 5",
                                "  active=" + std::to_string(kNow - 2 * platform::kSecondsPerDay),
                            }));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].bundleID, "com.example.Foo");
  // The total is the bundle plus its related folders: 900 + 121 = 1021.
  EXPECT_EQ(apps[0].totalBytes(), 900 + 10 + 20 + 30 + 50 + 6 + 5);
  EXPECT_EQ(metadata.asked, std::vector<std::string>{"/Applications/Foo.app"}) << "no lookup for an excluded bundle";

  // Without an identifier only the name relates; and without homes nothing.
  metadata.byPath.clear();
  // With the identifier gone, the newest related folder is Logs/FOO at 6 days and no longer the
  // container at 2.
  const std::vector<AppEntry> byName =
      AppsInventory::collect(*snapshot.store, "/", {"/Users/a"}, exclusions, metadata.lookup());
  EXPECT_EQ(describe(byName), (std::vector<std::string>{
                                  "/Applications/Foo.app 900 name=Foo",
                                  "  related /Users/a/Library/Application Support/foo 10",
                                  "  related /Users/a/Library/Logs/FOO 6",
                                  "  active=" + std::to_string(kNow - 6 * platform::kSecondsPerDay),
                              }));
  // Without exclusions Tool Beta.app appears, and it comes first because the list is sorted by
  // total size, 5000 before 900. With no homes to search there is no data and so no active time.
  EXPECT_EQ(describe(AppsInventory::collect(*snapshot.store, "/", {}, ExclusionIndex::empty(), metadata.lookup())),
            (std::vector<std::string>{"/Applications/Tool Beta.app 5000 name=Tool Beta", "  active=none",
                                      "/Applications/Foo.app 900 name=Foo", "  active=none"}));
}

// An empty identifier must not serve as a prefix: followed by a dot it would fit .hidden, and
// after group. it would fit the folder named group. exactly. Mail Helper.app gets an empty string
// rather than no value, so it is not enough to check whether the identifier is set.
TEST(AppsInventory, AnEmptyBundleIdentifierRelatesNoFolderByIdentifier) {
  FixtureSnapshot snapshot({
      {"/Applications/Mail.app", "m", 100},
      {"/Applications/Mail Helper.app", "h", 50},
      {"/Users/a/Library/Caches/com.example.mail.cache", "c", 7},
      {"/Users/a/Library/Caches/.hidden", "c", 3},
      {"/Users/a/Library/Caches/group.", "c", 2},
  });
  FixedMetadata metadata;
  metadata.byPath["/Applications/Mail.app"] = {"com.example.mail", std::nullopt, std::nullopt};
  metadata.byPath["/Applications/Mail Helper.app"] = {"", std::nullopt, std::nullopt};
  const auto apps =
      AppsInventory::collect(*snapshot.store, "/", {"/Users/a"}, ExclusionIndex::empty(), metadata.lookup());
  // com.example.mail.cache relates to Mail.app through the dot after the identifier. Its file has
  // time 0, so Mail.app is active=0, while Mail Helper.app has no folder and is active=none.
  EXPECT_EQ(describe(apps), (std::vector<std::string>{
                                "/Applications/Mail.app 100 name=Mail",
                                "  related /Users/a/Library/Caches/com.example.mail.cache 7",
                                "  active=0",
                                "/Applications/Mail Helper.app 50 name=Mail Helper",
                                "  active=none",
                            }));
}

// A preference file counts when its name, ignoring case, is the identifier and .plist, with or
// without a further dotted part between them. com.example.foo.plist.bak fails on its ending, and
// com.example.foobar.plist on the missing dot after the identifier.
TEST(AppsInventory, CountsPreferenceFilesOfTheBundleIdentifierWithoutCase) {
  struct Case {
    std::optional<std::string> bundleID;
    std::string file;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"com.example.foo", "com.Example.Foo.plist", true},     {"com.example.foo", "com.example.foo.Extra.plist", true},
      {"com.Example.Foo", "com.example.foo.PLIST", true},     {"com.example.foo", "com.example.foo.plist.bak", false},
      {"com.example.foo", "com.example.foobar.plist", false}, {"com.example.foo", "com.example.foo", false},
      {std::nullopt, "com.example.foo.plist", false},
  };
  for (const Case& c : cases) {
    // Three times tell the sources apart: 1000 from the cache folder, 5000 from the file under
    // test and 9000 from a nested file that must not count. The newest one that relates wins, so a
    // matching file gives 5000 and one that does not match leaves 1000.
    FixtureSnapshot snapshot({
        {"/Applications/Foo.app", "Foo", 1},
        {"/Users/a/Library/Caches/com.example.foo", "old", 1, 1000},
        {"/Users/a/Library/Preferences", c.file, 1, 5000},
        {"/Users/a/Library/Preferences/Nested", "com.example.foo.plist", 1, 9000},  // not directly in it
    });
    FixedMetadata metadata;
    metadata.byPath["/Applications/Foo.app"] = {c.bundleID, std::nullopt, std::nullopt};
    const auto apps =
        AppsInventory::collect(*snapshot.store, "/", {"/Users/a"}, ExclusionIndex::empty(), metadata.lookup());
    ASSERT_EQ(apps.size(), 1u);
    // Without an identifier the cache folder does not relate either, since com.example.foo is not
    // the app's name Foo, and no time is left at all.
    const std::optional<int64_t> folderTime = c.bundleID ? std::optional<int64_t>(1000) : std::nullopt;
    EXPECT_EQ(apps[0].dataActiveSec, c.counts ? std::optional<int64_t>(5000) : folderTime) << c.file;
  }
}

// Bundles are looked for in the Applications folders of the homes and of the scan root, also in
// subfolders such as Utilities, but not inside another bundle: Inner.app only adds its 100 bytes
// to A.app. Elsewhere.app is the largest bundle of the fixture and lies outside those folders, so
// it would top the list if the walk went too far.
TEST(AppsInventory, SearchesEachHomesApplicationsAndTheOneBesideTheScanRoot) {
  FixtureSnapshot snapshot({
      {"/Applications/A.app/Contents/Helpers/Inner.app", "x", 100},  // inside a bundle
      {"/Applications/Utilities/U.app", "x", 90},
      {"/Users/a/Applications/B.app", "x", 100},
      {"/Users/b/Applications/C.app", "x", 100},
      {"/Users/b/Applications/Big.app", "x", 500},
      {"/Users/b/Other/Elsewhere.app", "x", 900},
      {"/Volumes/X/Applications/D.app", "x", 100},
  });

  struct Case {
    std::string scanRoot;
    std::vector<std::string> homes;
    std::vector<std::string> asked;   // bundles in walk order
    std::vector<std::string> listed;  // after sorting by total
  };
  // For the root / the walk meets A, U, B, Big and C. Sorting by total puts Big (500) first, keeps
  // A, B and C (100 each) in walk order and puts U (90) last. A root that is itself named
  // Applications is searched directly.
  const std::vector<Case> cases = {
      // Folders in path order, not in the order of the homes; equal totals
      // keep that order.
      {"/",
       {"/Users/b", "/Users/a"},
       {"/Applications/A.app", "/Applications/Utilities/U.app", "/Users/a/Applications/B.app",
        "/Users/b/Applications/Big.app", "/Users/b/Applications/C.app"},
       {"/Users/b/Applications/Big.app", "/Applications/A.app", "/Users/a/Applications/B.app",
        "/Users/b/Applications/C.app", "/Applications/Utilities/U.app"}},
      {"/Applications",
       {},
       {"/Applications/A.app", "/Applications/Utilities/U.app"},
       {"/Applications/A.app", "/Applications/Utilities/U.app"}},
      {"/Volumes/X", {}, {"/Volumes/X/Applications/D.app"}, {"/Volumes/X/Applications/D.app"}},
      // The home's folder and the root's are one.
      {"/Users/a/Applications", {"/Users/a"}, {"/Users/a/Applications/B.app"}, {"/Users/a/Applications/B.app"}},
      {"/Nowhere", {"/Users/nobody"}, {}, {}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because asked would otherwise still hold the bundles of the case
    // before.
    FixedMetadata metadata;
    const auto apps =
        AppsInventory::collect(*snapshot.store, c.scanRoot, c.homes, ExclusionIndex::empty(), metadata.lookup());
    std::vector<std::string> listed;
    for (const AppEntry& app : apps) listed.push_back(app.path);
    // The order of the questions shows the walk before sorting, and also that a folder reached
    // twice, as a home's and as the root's, is walked once.
    EXPECT_EQ(metadata.asked, c.asked) << c.scanRoot;
    EXPECT_EQ(listed, c.listed) << c.scanRoot;
  }
}

// The identifier com claims the folder com.example through the dot, and com.example claims it by
// equality, so both apps get the folder and its time 77.
TEST(AppsInventory, AFolderMayBelongToSeveralAppsAndAStoreErrorFailsTheWholeCall) {
  FixtureSnapshot snapshot({
      {"/Applications/Foo.app", "x", 10},
      {"/Applications/Bar.app", "x", 20},
      {"/Users/a/Library/Caches/com.example", "c", 1, 77},
  });
  FixedMetadata metadata;
  // Both identifiers claim the same folder.
  metadata.byPath["/Applications/Foo.app"] = {"com", std::nullopt, std::nullopt};
  metadata.byPath["/Applications/Bar.app"] = {"com.example", std::nullopt, std::nullopt};
  const auto apps =
      AppsInventory::collect(*snapshot.store, "/", {"/Users/a"}, ExclusionIndex::empty(), metadata.lookup());
  ASSERT_EQ(apps.size(), 2u);
  // Bar.app comes first: with the shared folder it has 20 + 1 bytes against 10 + 1 for Foo.app.
  EXPECT_EQ(apps[0].dataActiveSec, 77);
  EXPECT_EQ(apps[1].dataActiveSec, 77);

  // With the store closed, the error has to come out of collect instead of an inventory that
  // merely looks empty.
  snapshot.store->close();
  EXPECT_THROW(AppsInventory::collect(*snapshot.store, "/", {"/Users/a"}, ExclusionIndex::empty(), metadata.lookup()),
               SnapshotStoreError);
  // Without homes there is still the scan root's folder to read, so this call has to fail as well.
  FixedMetadata noHomes;
  EXPECT_THROW(AppsInventory::collect(*snapshot.store, "/", {}, ExclusionIndex::empty(), noHomes.lookup()),
               SnapshotStoreError);
}

// ---------------------------------------------------------------------------
// Usage epoch

constexpr int64_t kEpochDay = 19'000;
// 19'000 * 86'400 + 3'600 = 1'641'603'600. Lying an hour into the day, it leaves room for an
// earlier date on the same UTC day.
constexpr int64_t kCandidate = kEpochDay * platform::kSecondsPerDay + 3600;  // 01:00 UTC

// The entries share one path, so the counts in these tests are counts of entries, not of distinct
// paths.
AppEntry appAdded(std::optional<int64_t> addedSec, std::optional<int64_t> lastUsedSec = std::nullopt) {
  AppEntry app;
  app.path = "/Applications/X.app";
  app.addedSec = addedSec;
  app.lastUsedSec = lastUsedSec;
  return app;
}

// `onDay` apps added on the candidate's day (the candidate first, the rest
// later that day), `elsewhere` apps each added on a day of its own, and
// `undated` apps without a date added.
std::vector<AppEntry> appsAdded(int onDay, int elsewhere, int undated = 0) {
  std::vector<AppEntry> apps;
  // These fall 30, 31, 32 and so on days before the candidate, so no two of them share a day.
  for (int i = 0; i < elsewhere; ++i) apps.push_back(appAdded(kCandidate - (30 + i) * platform::kSecondsPerDay));
  // Latest first, ten minutes apart: with six apps the times run from 01:50 down to 01:00. The
  // candidate ends up last, so code that took the first date it met on that day would fail.
  for (int i = onDay - 1; i >= 0; --i) apps.push_back(appAdded(kCandidate + i * 600));
  for (int i = 0; i < undated; ++i) apps.push_back(appAdded(std::nullopt));
  return apps;
}

// Both limits are tested at their edges. Five of ten is exactly half and counts, five of eleven
// does not, and four of four is the whole list but too few dates. Undated apps count towards the
// total, which is what separates the two undated cases.
TEST(AppsInventoryUsageEpoch, NeedsAtLeastFiveDatesAndHalfOfAllAppsOnOneDay) {
  struct Case {
    std::string name;
    std::vector<AppEntry> apps;
    std::optional<int64_t> epochSec;
  };
  const std::vector<Case> cases = {
      {"six of ten", appsAdded(6, 4), kCandidate},
      {"five of ten", appsAdded(5, 5), kCandidate},
      {"four of ten", appsAdded(4, 6), std::nullopt},
      {"five of ten, the rest undated", appsAdded(5, 0, 5), kCandidate},
      {"five of eleven, the rest undated", appsAdded(5, 0, 6), std::nullopt},
      {"four dates in all", appsAdded(4, 0), std::nullopt},
      {"no apps", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // No setup time is given, so the kind has to be reindex wherever there is an epoch.
    const std::optional<UsageEpoch> epoch = AppsInventory::usageEpoch(c.apps, std::nullopt);
    // Compared first and on its own, so that a missing or unwanted epoch is reported without
    // reading an empty optional.
    EXPECT_EQ(epoch.has_value(), c.epochSec.has_value()) << c.name;
    if (epoch && c.epochSec) {
      EXPECT_EQ(epoch->sec, *c.epochSec) << c.name;
      EXPECT_EQ(epoch->kind, UsageFloorKind::reindex) << c.name;
    }
  }
}

TEST(AppsInventoryUsageEpoch, TakesTheEarliestTimeOfTheUtcDayAndTheEarlierOfTiedDays) {
  // The day ends at midnight UTC: a date one second earlier is another day.
  std::vector<AppEntry> apps = appsAdded(5, 0);
  apps.push_back(appAdded(kEpochDay * platform::kSecondsPerDay - 1));
  // Five of six dates still share the candidate's day. The sixth is earlier than all of them but
  // belongs to the day before, so it must not pull the epoch back.
  EXPECT_EQ(AppsInventory::usageEpoch(apps, std::nullopt), (UsageEpoch{kCandidate, UsageFloorKind::reindex}));

  apps = appsAdded(5, 0);
  apps.push_back(appAdded(kEpochDay * platform::kSecondsPerDay));
  // Midnight itself belongs to the day, so the epoch moves back one hour from the candidate.
  EXPECT_EQ(AppsInventory::usageEpoch(apps, std::nullopt), (UsageEpoch{kEpochDay * platform::kSecondsPerDay, UsageFloorKind::reindex}));

  // Five and five on two days: the earlier day's first date.
  apps = appsAdded(5, 0);
  // Here the first date is the earliest, exactly three days before the candidate. Each of the two
  // days then has five of ten dates, so both meet the half rule and only the tie rule decides.
  for (int i = 0; i < 5; ++i) apps.push_back(appAdded(kCandidate - 3 * platform::kSecondsPerDay + i));
  EXPECT_EQ(AppsInventory::usageEpoch(apps, std::nullopt),
            (UsageEpoch{kCandidate - 3 * platform::kSecondsPerDay, UsageFloorKind::reindex}));
}

TEST(AppsInventoryUsageEpoch, AnEarlierLaunchCancelsItAndTheSetupTimeNamesItsKind) {
  auto withLastUse = [](int64_t lastUsedSec) {
    std::vector<AppEntry> apps = appsAdded(6, 4);
    // apps[0] is one of the four apps added on other days, so the launch leaves the six dates that
    // make the epoch untouched.
    apps[0].lastUsedSec = lastUsedSec;
    return apps;
  };
  // A launch recorded well before the candidate shows that the records reach further back, so
  // there is no epoch. One day of slack is allowed: 86'401 seconds earlier cancels it, 86'400 does
  // not.
  EXPECT_FALSE(AppsInventory::usageEpoch(withLastUse(kCandidate - 2 * platform::kSecondsPerDay), std::nullopt));
  EXPECT_FALSE(AppsInventory::usageEpoch(withLastUse(kCandidate - platform::kSecondsPerDay - 1), std::nullopt));
  EXPECT_TRUE(AppsInventory::usageEpoch(withLastUse(kCandidate - platform::kSecondsPerDay), std::nullopt));

  struct Case {
    std::optional<int64_t> setupDoneSec;
    UsageFloorKind kind;
  };
  // A setup less than two days from the epoch, before or after it, makes the kind migration:
  // 172'799 seconds is near enough, 172'800 = 2 * 86'400 is not. The distance from the smallest
  // int64_t to kCandidate does not fit in the type, so that case guards against a plain
  // subtraction.
  const std::vector<Case> cases = {
      {kCandidate + platform::kSecondsPerDay, UsageFloorKind::migration},
      {kCandidate + 172'799, UsageFloorKind::migration},
      {kCandidate + 172'800, UsageFloorKind::reindex},
      {kCandidate - 172'799, UsageFloorKind::migration},
      {kCandidate - 172'800, UsageFloorKind::reindex},
      {std::nullopt, UsageFloorKind::reindex},
      {std::numeric_limits<int64_t>::min(), UsageFloorKind::reindex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppsInventory::usageEpoch(appsAdded(6, 4), c.setupDoneSec), (UsageEpoch{kCandidate, c.kind}))
        << (c.setupDoneSec ? std::to_string(*c.setupDoneSec) : "none");
  }
}

// ---------------------------------------------------------------------------
// Report text

TEST(AppsInventoryText, WritesOneLinePerAppAndPerRelatedFolder) {
  AppEntry foo;
  foo.path = "/Applications/Foo.app";
  foo.name = "Foo";
  foo.bytes = 900;
  // Ages are whole days, rounded down: 3 days and 5 seconds is written as 3d_ago.
  foo.lastUsedSec = kNow - 3 * platform::kSecondsPerDay - 5;
  foo.addedSec = kNow - 400 * platform::kSecondsPerDay;

  AppEntry bar;
  bar.path = "/Applications/Bar Baz.app";
  bar.name = "Bar Baz";
  bar.bytes = 100;
  bar.bundleID = "com.example.bar";
  bar.lastUsedSec = kNow + 5 * platform::kSecondsPerDay;  // a clock ahead gives no negative age
  // 86'399 seconds is still 0d_ago, while the full day in addedSec below is 1d_ago.
  bar.dataActiveSec = kNow - platform::kSecondsPerDay + 1;
  bar.addedSec = kNow - platform::kSecondsPerDay;
  bar.related = {{"/Users/a/Library/Caches/com.example.bar", 40}, {"/Users/a/Library/Logs/Bar Baz", 2}};

  // Unset fields read unknown, and without related folders the total is the bundle's own 900.
  const std::string fooLine =
      "/Applications/Foo.app | 900 | last_used=3d_ago | data_active=unknown | added=400d_ago | bundle=unknown | "
      "total=900";
  // The total is 100 + 40 + 2 = 142, and each related folder follows on an indented line of its
  // own.
  const std::string barLines =
      "/Applications/Bar Baz.app | 100 | last_used=0d_ago | data_active=0d_ago | added=1d_ago | "
      "bundle=com.example.bar | total=142\n"
      "    related: /Users/a/Library/Caches/com.example.bar | 40\n"
      "    related: /Users/a/Library/Logs/Bar Baz | 2";
  const std::string epochLine =
      "spotlight_epoch=12d_ago kind=migration \u2014 launch records begin here; last_used=unknown means no "
      "recorded launch since then, NOT never used";
  // The extra 100 seconds check the rounding of the epoch's age too: it stays at 12 days.
  const UsageEpoch epoch{kNow - 12 * platform::kSecondsPerDay - 100, UsageFloorKind::migration};

  // The epoch line comes first, and only when there is an epoch. Apps keep the order of the input,
  // as the swapped second call shows, and the text ends without a newline.
  EXPECT_EQ(AppsInventory::text({foo, bar}, kNow, epoch), epochLine + "\n" + fooLine + "\n" + barLines);
  EXPECT_EQ(AppsInventory::text({bar, foo}, kNow, std::nullopt), barLines + "\n" + fooLine);
  EXPECT_EQ(AppsInventory::text({}, kNow, std::nullopt), "");
  EXPECT_EQ(AppsInventory::text({}, kNow, epoch), epochLine);

  // Only the path is set, so the line shows what each default turns into.
  AppEntry bare;
  bare.path = "/Applications/Bare.app";
  EXPECT_EQ(AppsInventory::text({bare}, kNow, UsageEpoch{kNow, UsageFloorKind::installed}),
            "spotlight_epoch=0d_ago kind=installed \u2014 launch records begin here; last_used=unknown means no "
            "recorded launch since then, NOT never used\n"
            "/Applications/Bare.app | 0 | last_used=unknown | data_active=unknown | added=unknown | bundle=unknown | "
            "total=0");
}

// ---------------------------------------------------------------------------
// Live lookups on real folders

void writeBytes(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  // Streaming a std::string writes all size() bytes, so the zero bytes inside kBinaryPlist, which
  // is built with an explicit length for the same reason, reach the file.
  out << content;
}

// dictBody goes in as it is, so the caller has to pass well-formed XML with any special characters
// already escaped.
std::string xmlPlist(const std::string& dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         dictBody + "</dict></plist>\n";
}

// {"CFBundleIdentifier": "com.example.Bin"} as a binary property list.
const std::string kBinaryPlist(
    "bplist00\xd1\x01\x02_\x10\x12"
    "CFBundleIdentifier_\x10\x0f"
    "com.example.Bin\x08\x0b \x00\x00\x00\x00\x00\x00"
    "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x32",
    85);

TEST(AppsInventoryLive, ReadsTheBundleIdentifierFromInfoPlistAndDatesTheBundleByItsBirth) {
  testing::ScratchDir dir;
  enum class Kind { file, none, folder, pipe };  // what stands at Contents/Info.plist
  struct Case {
    std::string name;
    Kind kind;
    std::string content;
    std::optional<std::string> bundleID;
  };
  // Only a non-empty text identifier in a readable dictionary counts. Each of the other cases
  // gives no identifier, and none of them may throw.
  const std::vector<Case> cases = {
      {"xml", Kind::file,
       xmlPlist("<key>CFBundleName</key><string>Foo</string>"
                "<key>CFBundleIdentifier</key><string>com.example.Foo</string>"),
       "com.example.Foo"},
      {"binary", Kind::file, kBinaryPlist, "com.example.Bin"},
      {"no identifier", Kind::file, xmlPlist("<key>CFBundleName</key><string>Foo</string>"), std::nullopt},
      {"identifier not text", Kind::file, xmlPlist("<key>CFBundleIdentifier</key><integer>7</integer>"), std::nullopt},
      {"empty identifier", Kind::file, xmlPlist("<key>CFBundleIdentifier</key><string></string>"), std::nullopt},
      {"not a dictionary", Kind::file, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", std::nullopt},
      {"garbage", Kind::file, "bplist00\xff\xff not really", std::nullopt},
      {"empty file", Kind::file, "", std::nullopt},
      {"no Info.plist", Kind::none, "", std::nullopt},
      {"Info.plist a folder", Kind::folder, "", std::nullopt},
      {"Info.plist a pipe", Kind::pipe, "", std::nullopt},  // must not wait for a writer
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case gets a bundle of its own, App0.app, App1.app and so on, since a file, a folder or
    // a pipe may stand at the same place inside it.
    const std::string bundle = dir / ("App" + std::to_string(i) + ".app");
    const std::string infoPlist = bundle + "/Contents/Info.plist";
    testing::makeDirs(bundle + "/Contents");
    if (c.kind == Kind::file) writeBytes(infoPlist, c.content);
    if (c.kind == Kind::folder) testing::makeDirs(infoPlist);
    if (c.kind == Kind::pipe) {
      // Opening a pipe for reading normally waits until something opens it for writing. Nothing
      // here does, so a plain blocking open in liveMetadata would hang the test.
      ASSERT_EQ(::mkfifo(infoPlist.c_str(), 0600), 0);
    }
    const AppMetadata metadata = AppsInventory::liveMetadata(bundle);
    EXPECT_EQ(metadata.bundleID, c.bundleID) << c.name;
    EXPECT_EQ(metadata.lastUsedSec, std::nullopt) << "Linux records no launches";
    // The date belongs to the bundle folder, not to Info.plist, so it is expected in the cases
    // without a usable property list too.
    EXPECT_EQ(metadata.addedSec, platform::fileBirthTimeSec(bundle)) << c.name;
  }

  // A bundle that does not exist gives empty metadata, not an exception.
  const AppMetadata missing = AppsInventory::liveMetadata(dir / "Missing.app");
  EXPECT_EQ(missing, AppMetadata{});
}

TEST(AppsInventoryLive, DatesTheSetupByTheMarkersModificationTime) {
  testing::ScratchDir dir;
  const std::string marker = dir / ".AppleSetupDone";
  testing::writeFile(marker, 3);
  // Access time first, modification time second. They lie years apart, so mixing them up would
  // show, and the 900'000'000 nanoseconds check that the fraction is cut off and not rounded up to
  // 1'234'567'891.
  const struct timespec times[2] = {{1'500'000'000, 0}, {1'234'567'890, 900'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
  // Asking for a file's times needs no permission on the file itself, only on the folders above
  // it, so mode 0 must not matter.
  ASSERT_EQ(::chmod(marker.c_str(), 0), 0);  // never read
  EXPECT_EQ(AppsInventory::liveSetupDoneSec(marker), 1'234'567'890);
  // An absent marker gives no time, the input for which usageEpoch settles on reindex.
  EXPECT_EQ(AppsInventory::liveSetupDoneSec(dir / "absent"), std::nullopt);
  EXPECT_EQ(AppsInventory::setupDoneMarkerPath, "/var/db/.AppleSetupDone");
}

}  // namespace
}  // namespace tw
