/*
 * Checks the search queries of SnapshotStore against one small directory tree whose sizes, times
 * and directory ids are known. SetUp writes the tree to a scratch SQLite file and opens it for
 * reading; a test that needs other rows calls change, which replaces the store with a writable
 * one. Two helpers hook into the store's SQLite connection: one records the SQL that runs, the
 * other makes search statements fail. Both keep the raw connection, so they must be created after
 * any change and be gone before the store is replaced. Many expected lists depend on the order in
 * which SetUp adds files, because that order settles ties in size.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WallClock.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "Support/SnapshotSql.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using Words = std::vector<std::string>;

// SetUp leaves most files at time 0, which is 1,000,000,000 / 86,400, or about 11,574 days, before
// this moment. They therefore fall in the ">3yr" bucket, and only the files in Clock have ages
// that vary.
constexpr int64_t kSearchNow = 1'000'000'000;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Markers of the two forms of the file statement.
constexpr std::string_view kIdRangeForm = "WHERE f.dir_id BETWEEN";
// Both markers are matched as plain substrings of the store's SQL, so rewording or respacing that
// SQL means changing them too.
constexpr std::string_view kJoinedForm = "FROM files f JOIN dirs d";

// The SQL of every statement the store starts while the log lives.
class StatementLog {
 public:
  explicit StatementLog(SnapshotStore& store) : db_(store.db()) {
    // SQLite keeps `this` as the callback's context, so the log must stay at one address while it
    // is registered. A connection has one trace callback at a time: a second log on the same store
    // would displace the first.
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  // An event mask of 0 turns tracing off, so that SQLite does not call back into a destroyed log.
  // The connection must still be open here, which is why a log has to end before its store does.
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // A copy would share the connection, and its destructor would switch off the trace that the
  // first log still needs.
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Looks through all statements since the log was created, with no way to clear them. Tests that
  // compare several selectors therefore make a new log for each one.
  bool ran(std::string_view fragment) const {
    return std::any_of(sql_.begin(), sql_.end(), [&](const std::string& s) { return s.find(fragment) != s.npos; });
  }

 private:
  static int record(unsigned, void* self, void* stmt, void*) {
    // The SQL text belongs to the prepared statement and goes away with it, so it is copied into a
    // string. It is the text as prepared, with parameters still as placeholders, which keeps the
    // fragments independent of bound values.
    static_cast<StatementLog*>(self)->sql_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> sql_;
};

// Fails every statement but the subtree id lookups that run ahead of a
// search, so that the failure lands in the search's own statement.
class InterruptSearchStatements {
 public:
  explicit InterruptSearchStatements(SnapshotStore& store) : db_(store.db()) {
    // With an interval of 1 SQLite calls the handler about once per virtual machine instruction,
    // so even a query over this small tree reaches it. A larger interval could let a short search
    // finish without being interrupted.
    sqlite3_progress_handler(db_, 1, &interrupt, db_);
  }
  ~InterruptSearchStatements() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  InterruptSearchStatements(const InterruptSearchStatements&) = delete;
  InterruptSearchStatements& operator=(const InterruptSearchStatements&) = delete;

 private:
  static int interrupt(void* context) {
    auto* db = static_cast<sqlite3*>(context);
    // The handler is not told which statement is running, so it walks all prepared statements of
    // the connection and looks at the busy ones, meaning those stepped but neither finished nor
    // reset. Idle statements are passed over, since they may merely be prepared.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
      const std::string_view sql = sqlite3_sql(s);
      // The id lookups are recognised by their MIN(id) or MAX(id). If such text appeared in a
      // search statement, that search would be let through and its test would report rows after a
      // failed step.
      const bool lookup = sql.find("MIN(id)") != sql.npos || sql.find("MAX(id)") != sql.npos;
      // A nonzero return makes the current step fail with SQLITE_INTERRUPT, whose message
      // "interrupted" is what the test at the end compares.
      if (sqlite3_stmt_busy(s) && !lookup) return 1;
    }
    return 0;
  }
  sqlite3* db_;
};

// The filters of a GroupSelector, to be named where they are set.
struct Filters {
  std::optional<std::string> ext;
  // Unset is not the same as 0: without this filter a file dated after the search time is found,
  // while a minimum age of 0 leaves it out.
  std::optional<int64_t> minAgeDays;
  // A minimum of 0 drops none of the files here, yet setting it can change which form of the file
  // statement runs. Tests use it to reach the id range form with an unchanged result.
  std::optional<int64_t> minBytes;
  std::optional<std::string> nameContains;
};

// A selector of the files below `prefix`.
GroupSelector below(std::string prefix, Filters f = {}) {
  return GroupSelector(std::move(prefix), false, f.ext, f.minAgeDays, f.minBytes, f.nameContains);
}

// The paths of `files` relative to the folder `prefix`.
std::vector<std::string> relativeTo(const std::string& prefix, const std::vector<MatchedFile>& files) {
  std::vector<std::string> out;
  for (const MatchedFile& f : files) {
    // The added slash keeps /Users/ab from counting as part of /Users/a. A path elsewhere is
    // marked instead of dropped, so a wrong match shows up in the comparison. The prefix must not
    // be "/", since the test would then look for "//".
    out.push_back(f.path.starts_with(prefix + "/") ? f.path.substr(prefix.size() + 1) : "outside: " + f.path);
  }
  return out;
}

// Takes its argument by value and returns it in byte order, for results whose order a test does
// not mean to pin. Upper case sorts before lower case, so README.md comes before ReadMe.txt, and
// that before readme.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Directory ids in pre-order:
//    1 /                                   blob
//    2 /Applications
//    3   Tool.app                          Info.plist
//    4     Contents                        Tool (400)
//    5       Helper.app
//    6   Suite                             notes
//    7     Tool.app                        Tool (300)
//    8   Loud.APP                          Loud
//    9 /Users
//   10   a
//   11     Names                           names that test case and wildcards
//   12     Clock                           files old, past, now and future
//   13     Library
//   14       Caches                        blob
//   15         Other                       blob
//   16     École
//   17     Kelvin (with the Kelvin sign)
//   18     Pictures                        photo.jpg, on the disk
//   19   ab                                photo.jpg, dataless
class SnapshotSearchTest : public ::testing::Test {
 protected:
  // The order of these calls matters: it decides which of two files of equal size is listed first.
  // Adding a folder also shifts the pre-order ids listed above, on which the id range tests rely.
  void SetUp() override {
    ScanTreeBuilder tree("/");
    tree.file("/", "blob", 600);
    tree.file("/Applications/Tool.app", "Info.plist", 10);
    tree.file("/Applications/Tool.app/Contents", "Tool", 400);
    tree.dir("/Applications/Tool.app/Contents/Helper.app");
    tree.file("/Applications/Suite", "notes", 5);
    tree.file("/Applications/Suite/Tool.app", "Tool", 300);
    tree.file("/Applications/Loud.APP", "Loud", 200);
    // The names come in pairs that only a wrong match would confuse: 50%.txt with 500.txt and
    // a_b.txt with axb.txt if % and _ acted as wildcards, and the two résumé files if non-ASCII
    // letters were folded. ReadMe.txt and README.md share the size 50 to test the order of ties.
    for (auto [name, bytes] : {std::pair{"ReadMe.txt", 50},
                               {"README.md", 50},
                               {"readme", 40},
                               {"résumé.txt", 22},
                               {"RÉSUMÉ.txt", 21},
                               {"50%.txt", 30},
                               {"500.txt", 31},
                               {"a_b.txt", 32},
                               {"axb.txt", 33},
                               {"empty", 0}}) {
      tree.file("/Users/a/Names", name, bytes);
    }
    // Sizes fall from 4 to 1 as the times rise, so a largest-first result lists these files from
    // oldest to newest. The times sit one second either side of the search time to test the
    // boundary itself.
    tree.file("/Users/a/Clock", "old", 4, kSearchNow - 400 * platform::kSecondsPerDay);
    tree.file("/Users/a/Clock", "past", 3, kSearchNow - 1);
    tree.file("/Users/a/Clock", "now", 2, kSearchNow);
    tree.file("/Users/a/Clock", "future", 1, kSearchNow + 1);
    tree.file("/Users/a/Library/Caches", "blob", 600);
    tree.file("/Users/a/Library/Caches/Other", "blob", 600);
    tree.dir("/Users/a/École");
    tree.dir("/Users/a/\u212Aelvin");
    FileRecord& kept = tree.file("/Users/a/Pictures", "photo.jpg", 1000);
    kept.logicalBytes = 1500;
    // This value is above the largest signed 64-bit integer, and SQLite integers are signed. It
    // comes back equal only if the conversion in both directions keeps all 64 bits.
    kept.ino = std::numeric_limits<uint64_t>::max() - 1;
    FileRecord& dataless = tree.file("/Users/ab", "photo.jpg", 1000);
    dataless.logicalBytes = 1500;
    dataless.isDataless = true;
    {
      // The writer lives in its own block so that its connection is closed before the store below
      // opens the same file.
      SnapshotStore writer(path, false);
      writer.write(tree.finish(), "/", kSearchNow);
      // A device number wider than the 32 bits a FileRecord holds.
      writer.exec("UPDATE files SET dev = 0x500000007 WHERE name = 'photo.jpg'");
    }
    store.emplace(path, true);
  }

  // Reopens the snapshot for writing and runs `sql` on it.
  void change(const std::string& sql) {
    // Destroys the old connection, which leaves dangling any StatementLog or other helper made
    // from it. Callers therefore run change first and attach helpers afterwards. The writable
    // store stays in place for the rest of the test.
    store.reset();
    store.emplace(path, false);
    store->exec(sql);
  }

  // Declaration order matters: path is initialised from tmp, and since members are destroyed in
  // reverse, the store closes its file before tmp goes away.
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::optional<SnapshotStore> store;
};

// The combined case shows that filters narrow each other: 500.txt, a_b.txt and axb.txt have the
// extension txt and at least 31 bytes, and the needle "b" then removes 500.txt. The two extreme
// ages would overflow if turned into seconds without care; the largest must match nothing and the
// smallest everything, even the file from the future.
TEST_F(SnapshotSearchTest, FiltersSelectFilesBelowThePrefixLargestFirst) {
  const struct {
    GroupSelector selector;
    Words expected;
  } cases[] = {
      {below("/Users/a/Names", {.ext = "md"}), {"README.md"}},
      {below("/Users/a/Names", {.ext = "MD"}), {}},
      // Equal sizes: the later file first.
      {below("/Users/a/Names", {.minBytes = 40}), {"README.md", "ReadMe.txt", "readme"}},
      {below("/Users/a/Names", {.nameContains = "README"}), {"README.md", "ReadMe.txt", "readme"}},
      // The needle is lower-cased fully, the names by SQLite (ASCII only).
      {below("/Users/a/Names", {.nameContains = "RÉSUMÉ"}), {"résumé.txt"}},
      {below("/Users/a/Names", {.nameContains = "50%"}), {"50%.txt"}},
      {below("/Users/a/Names", {.nameContains = "a_b"}), {"a_b.txt"}},
      {below("/Users/a/Names", {.ext = "txt", .minBytes = 31, .nameContains = "b"}), {"axb.txt", "a_b.txt"}},
      {below("/Users/a/Clock", {.minAgeDays = 1}), {"old"}},
      {below("/Users/a/Clock", {.minAgeDays = kInt64Max}), {}},
      {below("/Users/a/Clock", {.minAgeDays = kMin}), {"old", "past", "now", "future"}},
      // Not the photo of the sibling /Users/ab.
      {below("/Users/a", {.minBytes = 1000}), {"Pictures/photo.jpg"}},
      {below("/Users/a"),
       {"Pictures/photo.jpg", "Library/Caches/Other/blob", "Library/Caches/blob", "Names/README.md", "Names/ReadMe.txt",
        "Names/readme", "Names/axb.txt", "Names/a_b.txt", "Names/500.txt", "Names/50%.txt", "Names/résumé.txt",
        "Names/RÉSUMÉ.txt", "Clock/old", "Clock/past", "Clock/now", "Clock/future", "Names/empty"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativeTo(c.selector.pathPrefix, store->files(c.selector, kSearchNow, 100)), c.expected)
        << c.selector.pathPrefix << " ext " << c.selector.ext.value_or("-") << " name "
        << c.selector.nameContains.value_or("-") << " age " << c.selector.minAgeDays.value_or(-1);
  }
}

// The limit is inclusive: a file changed exactly at the search time has age 0 and stays, while the
// one dated a second later is dropped.
TEST_F(SnapshotSearchTest, MinimumAgeZeroKeepsFilesUpToNow) {
  EXPECT_EQ(store->files(below("/Users/a/Clock", {.minAgeDays = 0}), kSearchNow, 100),
            (std::vector<MatchedFile>{{"/Users/a/Clock/old", 4, kSearchNow - 400 * platform::kSecondsPerDay},
                                      {"/Users/a/Clock/past", 3, kSearchNow - 1},
                                      {"/Users/a/Clock/now", 2, kSearchNow}}));
}

TEST_F(SnapshotSearchTest, TheWholeSnapshotWithoutFiltersGivesEveryFile) {
  const auto all = store->files(below("/"), kSearchNow, 1000);
  EXPECT_EQ(static_cast<int64_t>(all.size()), testing::scalar(*store, "SELECT COUNT(*) FROM files"));
  EXPECT_EQ(all.back(), (MatchedFile{"/Users/a/Names/empty", 0, 0}));
  EXPECT_NE(std::find(all.begin(), all.end(), MatchedFile{"/blob", 600, 0}), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), MatchedFile{"/Users/a/Clock/future", 1, kSearchNow + 1}), all.end());
  // Both photos have 1000 bytes, and the one in /Users/ab was added later, so it comes first. A
  // limit must cut the list after this ordering, not before it.
  EXPECT_EQ(store->files(below("/"), kSearchNow, 2),
            (std::vector<MatchedFile>{{"/Users/ab/photo.jpg", 1000, 0}, {"/Users/a/Pictures/photo.jpg", 1000, 0}}));
}

TEST_F(SnapshotSearchTest, APrefixThatIsNotStoredRunsNoFileStatement) {
  for (const char* prefix : {"/nowhere", "/Users/a/", "/Users/a/Names/readme"}) {
    // Each prefix is tried with and without a filter because the two can lead to different file
    // statements. The store has to find out from the directories alone that a missing folder, a
    // trailing slash or the path of a file names nothing.
    for (const GroupSelector& selector : {below(prefix), below(prefix, {.minBytes = 0})}) {
      StatementLog log(*store);
      EXPECT_TRUE(store->files(selector, kSearchNow, 100).empty()) << prefix;
      EXPECT_FALSE(log.ran("FROM files")) << prefix;
    }
  }
}

TEST_F(SnapshotSearchTest, BothFileStatementFormsGiveTheSameRows) {
  const struct {
    GroupSelector selector;
    bool idRange;
  } cases[] = {
      {below("/Users"), false},                  // ids 9 to 19 of 19
      {below("/Users", {.minBytes = 0}), true},  // a filter keeps the range
      {below("/Users/a/Library"), true},         // ids 13 to 15
      {below("/"), false},
  };
  // Each case checks that one form ran and also that the other did not. /Users spans 11 of 19 ids,
  // too large a share for the id range unless a filter is set, whereas /Users/a/Library has only
  // 3.
  for (const auto& c : cases) {
    StatementLog log(*store);
    store->files(c.selector, kSearchNow, 100);
    EXPECT_EQ(log.ran(kIdRangeForm), c.idRange) << c.selector.pathPrefix;
    EXPECT_EQ(log.ran(kJoinedForm), !c.idRange) << c.selector.pathPrefix;
  }
  // The minimum of 0 bytes removes no file, so both forms must return the same 18 rows in the same
  // order. The limit of 2 is checked on each, since the tie between the two photos could be
  // settled differently by each plan.
  const auto joined = store->files(below("/Users"), kSearchNow, 100);
  EXPECT_EQ(static_cast<int64_t>(joined.size()), store->subtreeStats("/Users")->files);
  EXPECT_EQ(joined, store->files(below("/Users", {.minBytes = 0}), kSearchNow, 100));
  const std::vector<MatchedFile> firstTwo(joined.begin(), joined.begin() + 2);
  EXPECT_EQ(relativeTo("/Users", firstTwo), (Words{"ab/photo.jpg", "a/Pictures/photo.jpg"}));
  EXPECT_EQ(store->files(below("/Users"), kSearchNow, 2), firstTwo);
  EXPECT_EQ(store->files(below("/Users", {.minBytes = 0}), kSearchNow, 2), firstTwo);
}

TEST_F(SnapshotSearchTest, AQuarterOfTheHighestDirectoryIdStillReadsAcrossAllFiles) {
  // /Users/a holds the nine ids 10 to 18: a quarter of 36.
  for (auto [highestID, idRange] : {std::pair{36, false}, {37, true}}) {
    // The DELETE clears the row of the previous round, so /Spare is stored once and only its id
    // moves the highest id. With nine ids in the subtree, 9 x 4 = 36 still reads across all files,
    // and 37 is the first highest id that switches to the range.
    change(
        "DELETE FROM dirs WHERE path = '/Spare';\n"
        "INSERT INTO dirs(id, path, subtree_bytes) VALUES(" +
        std::to_string(highestID) + ", '/Spare', 0)");
    StatementLog log(*store);
    EXPECT_EQ(store->files(below("/Users/a"), kSearchNow, 100).size(), 17U) << highestID;
    EXPECT_EQ(log.ran(kIdRangeForm), idRange) << highestID;
  }
}

TEST_F(SnapshotSearchTest, ScatteredSubtreesAreSelectedByPath) {
  // Id 1000 is a child of /Users/a but lies far from its other ids, 10 to 18. A range from 10 to
  // 1000 would also take in 19, which is /Users/ab, so its photo would wrongly appear. The
  // aggregate row is inserted by hand because plain INSERTs bypass the store's writer.
  change(
      "INSERT INTO dirs(id, parent_id, path, subtree_bytes) VALUES(1000, 10, '/Users/a/late', 5000);\n"
      "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless) VALUES(1000, 'late.bin', 'bin', 5000, 0, 0);\n"
      "INSERT INTO dir_aggregates VALUES(1000, 'bin', 1, 5000, '>3yr')");
  ASSERT_EQ(store->subtreeDirIDs("/Users/a"), SnapshotStore::SubtreeDirIDs::scattered());
  EXPECT_EQ(relativeTo("/Users/a", store->files(below("/Users/a", {.minBytes = 1000}), kSearchNow, 100)),
            (Words{"late/late.bin", "Pictures/photo.jpg"}));
  EXPECT_EQ(store->aggregates("/Users/a", 1000, std::nullopt),
            (std::vector<AggregateRow>{{"/Users/a/late", "bin", 1, 5000, ">3yr"},
                                       {"/Users/a/Pictures", "jpg", 1, 1000, ">3yr"}}));
}

// The minimum applies to a group's total: with 5, the recent group stays because 3 + 2 + 1 = 6,
// though no single file in Clock has 5 bytes. The file dated in the future counts as recent, and
// the one 400 days old is in "1-3yr". An empty bucket list means no bucket filter, and rows are
// ordered by size, not by the order of the buckets asked for.
TEST_F(SnapshotSearchTest, AggregatesOfASubtree) {
  const AggregateRow recent{"/Users/a/Clock", "", 3, 6, "<3mo"};
  const AggregateRow older{"/Users/a/Clock", "", 1, 4, "1-3yr"};
  const struct {
    const char* under;
    int64_t minBytes;
    std::optional<Words> buckets;
    std::vector<AggregateRow> expected;
  } cases[] = {
      {"/Users/a/Clock", 0, std::nullopt, {recent, older}},
      {"/Users/a/Clock", 0, Words{}, {recent, older}},
      {"/Users/a/Clock", 5, std::nullopt, {recent}},
      {"/Users/a/Clock", 0, Words{"1-3yr"}, {older}},
      {"/Users/a/Clock", 0, Words{"1-3yr", "<3mo"}, {recent, older}},
      {"/Users/a/Clock", 0, Words{">3yr"}, {}},
      {"/Users/a", 1000, std::nullopt, {{"/Users/a/Pictures", "jpg", 1, 1000, ">3yr"}}},  // not /Users/ab's
      {"/nowhere", 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->aggregates(c.under, c.minBytes, c.buckets), c.expected)
        << c.under << " " << c.minBytes << " buckets " << c.buckets.has_value();
  }
}

TEST_F(SnapshotSearchTest, AggregatesOfTheWholeSnapshot) {
  const auto all = store->aggregates("/", 0, Words{});
  EXPECT_EQ(static_cast<int64_t>(all.size()), testing::scalar(*store, "SELECT COUNT(*) FROM dir_aggregates"));
  // Comparing with > accepts equal neighbours, so this pins the descending order without fixing
  // the order of ties.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.bytes > b.bytes; }));
  EXPECT_EQ(store->aggregates("/", 0, Words{"1-3yr"}),
            (std::vector<AggregateRow>{{"/Users/a/Clock", "", 1, 4, "1-3yr"}}));
}

TEST_F(SnapshotSearchTest, TopDirsNeverListTheFolderItself) {
  // Folders at any depth compete by the size of their whole subtree: Tool.app has 10 + 400 = 410
  // and Suite 5 + 300 = 305. The 915 bytes of /Applications itself would otherwise head the list.
  EXPECT_EQ(store->topDirs("/Applications", 100),
            (std::vector<DirRow>{{"/Applications/Tool.app", 410},
                                 {"/Applications/Tool.app/Contents", 400},
                                 {"/Applications/Suite", 305},
                                 {"/Applications/Suite/Tool.app", 300},
                                 {"/Applications/Loud.APP", 200},
                                 {"/Applications/Tool.app/Contents/Helper.app", 0}}));
  EXPECT_EQ(store->topDirs("/Applications", 1), (std::vector<DirRow>{{"/Applications/Tool.app", 410}}));
  const auto belowA = store->topDirs("/Users/a", 100);
  EXPECT_EQ(belowA.size(), 8U);
  for (const DirRow& row : belowA) EXPECT_TRUE(row.path.starts_with("/Users/a/")) << row.path;
  const auto belowRoot = store->topDirs("/", 100);
  EXPECT_EQ(static_cast<int64_t>(belowRoot.size()), testing::scalar(*store, "SELECT COUNT(*) FROM dirs") - 1);
  EXPECT_EQ(belowRoot.front().path, "/Users");
  EXPECT_TRUE(store->topDirs("/nowhere", 100).empty());
}

TEST_F(SnapshotSearchTest, DuplicateCandidatesShareNameAndSize) {
  // "Tool" occurs twice, with two sizes.
  EXPECT_EQ(store->duplicateCandidates(0, 10),
            (std::vector<DuplicateCandidate>{{"blob", 600, 3}, {"photo.jpg", 1000, 2}}));
  EXPECT_EQ(store->duplicateCandidates(0, 1), (std::vector<DuplicateCandidate>{{"blob", 600, 3}}));
  EXPECT_EQ(store->duplicateCandidates(601, 10), (std::vector<DuplicateCandidate>{{"photo.jpg", 1000, 2}}));
  EXPECT_EQ(store->pathsOf("blob", 600),
            (Words{"/blob", "/Users/a/Library/Caches/blob", "/Users/a/Library/Caches/Other/blob"}));
  EXPECT_EQ(store->pathsOf("Tool", 300), (Words{"/Applications/Suite/Tool.app/Tool"}));
  EXPECT_TRUE(store->pathsOf("blob", 601).empty());
}

// The waste is the size times one less than the count, so 600 bytes three times gives 1200. In the
// last case the count is already the smallest int64_t, so even subtracting one would overflow; the
// result must still stop at the negative end.
TEST(DuplicateCandidateTest, WastedBytesSaturate) {
  const struct {
    DuplicateCandidate candidate;
    int64_t wasted;
  } cases[] = {
      {{"x", 600, 3}, 1200},  {{"x", 600, 1}, 0},        {{"x", kInt64Max, 3}, kInt64Max},
      {{"x", kMin, 3}, kMin}, {{"x", kInt64Max, kMin}, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.candidate.wastedBytes(), c.wasted) << c.candidate.bytes << " x " << c.candidate.count;
  }
}

TEST_F(SnapshotSearchTest, DuplicateRowsCarryTheFileIdentityOfFilesOnTheDisk) {
  // The dataless photo in /Users/ab is left out.
  EXPECT_EQ(store->duplicateCandidateRows(1000),
            (std::vector<DuplicateFileRow>{
                {"/Users/a/Pictures/photo.jpg", 1500, 1000, 7, std::numeric_limits<uint64_t>::max() - 1, 0}}));
  EXPECT_TRUE(store->duplicateCandidateRows(1501).empty());
  // Files without a twin are returned too: a minimum of 0 yields each file that is not dataless,
  // so grouping equal files is left to whoever uses the rows.
  EXPECT_EQ(static_cast<int64_t>(store->duplicateCandidateRows(0).size()),
            testing::scalar(*store, "SELECT COUNT(*) FROM files WHERE dataless = 0"));
}

// A name matches if it contains one of the words, so "zzz" does not spoil the others. Unlike the
// name filter of files(), which lower-cases the needle fully, this search finds RÉSUMÉ.txt for
// "RÉSUMÉ" and not résumé.txt.
TEST_F(SnapshotSearchTest, FilePathsByWordsInTheName) {
  const struct {
    Words words;
    Words expected;
  } cases[] = {
      {{"50%"}, {"/Users/a/Names/50%.txt"}},
      {{"A_B"}, {"/Users/a/Names/a_b.txt"}},
      // SQLite folds ASCII letters only.
      {{"RÉSUMÉ"}, {"/Users/a/Names/RÉSUMÉ.txt"}},
      {{"zzz", "PLIST", "readme"},
       {"/Applications/Tool.app/Info.plist", "/Users/a/Names/README.md", "/Users/a/Names/ReadMe.txt",
        "/Users/a/Names/readme"}},
      {{"zzz"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(store->filePaths(c.words)), c.expected) << (c.words.empty() ? "(none)" : c.words[0]);
  }
}

// Words must arrive in lower case: "Pictures" and "É" find nothing because only the folder's name
// is lower-cased. The Kelvin sign becomes an ordinary k that way, so "kel" matches. Only the last
// component counts, or "cache" would also return Caches/Other.
TEST_F(SnapshotSearchTest, DirPathsByWordsInTheLowerCasedLastComponent) {
  const struct {
    Words words;
    Words expected;
  } cases[] = {
      {{"cache"}, {"/Users/a/Library/Caches"}},  // not Caches/Other
      {{"zzz", "pictures"}, {"/Users/a/Pictures"}},
      {{"Pictures"}, {}},
      // Lower-casing changes more than SQLite's lower() does.
      {{"é"}, {"/Users/a/École"}},
      {{"É"}, {}},
      {{"kel"}, {"/Users/a/\u212Aelvin"}},
      {{"%"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->dirPaths(c.words), c.expected) << (c.words.empty() ? "(none)" : c.words[0]);
  }
  const auto every = testing::column(*store, "SELECT path FROM dirs");
  EXPECT_EQ(store->dirPaths({""}), every);
  EXPECT_EQ(store->dirPaths({"zzz", ""}), every);
}

// The limit keeps the largest: 50, 33 and 32 bytes are returned, and 500.txt with 31 is the first
// one cut off. The extension is compared with its case.
TEST_F(SnapshotSearchTest, ExemplarsAreTheLargestFilesOfOneExtension) {
  const struct {
    const char* dir;
    const char* ext;
    int64_t limit;
    Words expected;
  } cases[] = {
      {"/Users/a/Names", "txt", 3, {"ReadMe.txt", "axb.txt", "a_b.txt"}},
      {"/Users/a/Names", "", 10, {"readme", "empty"}},
      {"/Users/a/Names", "TXT", 10, {}},
      {"/Users/a", "txt", 10, {}},  // files directly in the folder only
  };
  for (const auto& c : cases) EXPECT_EQ(store->exemplars(c.dir, c.ext, c.limit), c.expected) << c.dir << " " << c.ext;
}

// Nesting is judged from the folder asked about. Helper.app is hidden below /Applications because
// Tool.app encloses it, but is listed when Tool.app itself is the starting point, which is never
// part of its own result. Suite is no bundle, so the Tool.app inside it counts, and Loud.APP shows
// that the suffix ignores case.
TEST_F(SnapshotSearchTest, AppBundlesNotInsideOtherBundles) {
  const std::vector<DirRow> applications{
      {"/Applications/Tool.app", 410}, {"/Applications/Suite/Tool.app", 300}, {"/Applications/Loud.APP", 200}};
  EXPECT_EQ(store->appBundleDirs("/Applications"), applications);
  EXPECT_EQ(store->appBundleDirs("/"), applications);
  EXPECT_EQ(store->appBundleDirs("/Applications/Tool.app"),
            (std::vector<DirRow>{{"/Applications/Tool.app/Contents/Helper.app", 0}}));
  EXPECT_TRUE(store->appBundleDirs("/Applications/Suite/Tool.app").empty());
  EXPECT_TRUE(store->appBundleDirs("/nowhere").empty());
}

TEST_F(SnapshotSearchTest, EmptyWordListsNeverTouchTheDatabase) {
  // On a closed store a statement cannot run, so an empty result proves that the call returned
  // before reaching the database. The two throwing calls confirm that the store really was closed.
  store->close();
  EXPECT_TRUE(store->filePaths({}).empty());
  EXPECT_TRUE(store->dirPaths({}).empty());
  EXPECT_THROW(store->filePaths({"a"}), SnapshotStoreError);
  EXPECT_THROW(store->dirPaths({"a"}), SnapshotStoreError);
}

// Exclusions and deletions are built from these lists: a failure in the
// middle of the rows must never pass for their end.
TEST_F(SnapshotSearchTest, AFailingStepIsAnErrorInEverySearch) {
  // Searches with more than one statement form appear once per form, such as the whole snapshot,
  // the join and the id range for files, because each form has its own row loop that could mistake
  // an error for the end. A new search or form should be added here.
  const std::vector<std::pair<const char*, std::function<void(SnapshotStore&)>>> searches = {
      {"files /", [](SnapshotStore& s) { s.files(below("/"), kSearchNow, 10); }},
      {"files joined", [](SnapshotStore& s) { s.files(below("/Users"), kSearchNow, 10); }},
      {"files id range", [](SnapshotStore& s) { s.files(below("/Users", {.minBytes = 0}), kSearchNow, 10); }},
      {"aggregates /", [](SnapshotStore& s) { s.aggregates("/", 0, std::nullopt); }},
      {"aggregates", [](SnapshotStore& s) { s.aggregates("/Users", 0, Words{"<3mo"}); }},
      {"topDirs /", [](SnapshotStore& s) { s.topDirs("/", 10); }},
      {"topDirs", [](SnapshotStore& s) { s.topDirs("/Users", 10); }},
      {"duplicateCandidates", [](SnapshotStore& s) { s.duplicateCandidates(0, 10); }},
      {"pathsOf", [](SnapshotStore& s) { s.pathsOf("blob", 600); }},
      {"duplicateCandidateRows", [](SnapshotStore& s) { s.duplicateCandidateRows(0); }},
      {"filePaths", [](SnapshotStore& s) { s.filePaths({"blob"}); }},
      {"dirPaths", [](SnapshotStore& s) { s.dirPaths({"cache"}); }},
      {"dirPaths every", [](SnapshotStore& s) { s.dirPaths({""}); }},
      {"exemplars", [](SnapshotStore& s) { s.exemplars("/Users/a/Names", "txt", 10); }},
      {"appBundleDirs", [](SnapshotStore& s) { s.appBundleDirs("/"); }},
  };
  InterruptSearchStatements interrupt(*store);
  for (const auto& [name, search] : searches) {
    try {
      search(*store);
      ADD_FAILURE() << name << " returned rows after a failed step";
    } catch (const SnapshotStoreError& e) {
      // The message is checked as well as the type, so that a search failing for some other reason
      // does not pass as the forced interruption.
      EXPECT_EQ(e.message(), "interrupted") << name;
    }
  }
}

}  // namespace
}  // namespace tw
