/*
 * Builds scan results in memory with `ScanTreeBuilder`, writes them through `SnapshotStore::write`
 * into a scratch SQLite file, then checks the stored rows, meta values, index names and progress
 * reports with plain SQL. The fixture holds one store per test, so a second write in the same test
 * replaces what the first stored, and several tests rely on that. Some tests alter the finished
 * result before writing it, to reach states the builder does not produce: records outside the
 * tree, or sizes whose sums overflow. The age bucket and stage name tests at the edges need no
 * store at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/WallClock.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::column;
using testing::indexNames;
using testing::scalar;
using testing::ScanTreeBuilder;
using Stage = SnapshotWriteStage;

// Fixed, so that file ages, their buckets and the stored `scan_time` come out the same on each
// run.
constexpr int64_t kNow = 1'700'000'000;

class SnapshotWriterTest : public ::testing::Test {
 protected:
  // Returns the progress reports in the order the callback received them, so tests can compare the
  // whole sequence, repeats included, and not just the last state.
  std::vector<SnapshotWriteProgress> write(const ScanResult& result, bool buildIndexes = false,
                                           const std::string& scanRoot = "/") {
    std::vector<SnapshotWriteProgress> reports;
    store.write(result, scanRoot, kNow, buildIndexes, [&](const SnapshotWriteProgress& p) { reports.push_back(p); });
    return reports;
  }
  // Gives "<absent>" for a missing row, which keeps it apart from a row holding empty text:
  // `errored_roots` is stored empty, `file_identity` is not stored at all. The key is pasted into
  // the SQL unescaped, so it must not contain a single quote.
  std::string meta(const std::string& key) {
    auto v = column(store, "SELECT value FROM meta WHERE key = '" + key + "'");
    return v.empty() ? "<absent>" : v.front();
  }

  // Declared before `store`, whose initializer uses its path; members are destroyed in reverse, so
  // the store goes before the directory.
  testing::ScratchDir tmp;
  SnapshotStore store{tmp / "snapshot.sqlite", false};
};

TEST_F(SnapshotWriterTest, OneEmptyDirectory) {
  ScanTreeBuilder tree("/Users/me");
  auto reports = write(tree.finish(), false, "/Users/me");
  // A stage reports its start and its end even with nothing to do, so an empty stage gives two
  // equal 0-of-0 reports. With `buildIndexes` false there are no `analysisIndexes` reports.
  const std::vector<SnapshotWriteProgress> expected = {
      {Stage::directories, 0, 1}, {Stage::directories, 1, 1},   {Stage::files, 0, 0},
      {Stage::files, 0, 0},       {Stage::aggregates, 0, 0},    {Stage::aggregates, 0, 0},
      {Stage::directoryIndex, 0, 1}, {Stage::directoryIndex, 1, 1},
  };
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(column(store, "SELECT id || ':' || ifnull(parent_id, 'NULL') || ':' || path FROM dirs"),
            std::vector<std::string>{"1:NULL:/Users/me"});
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM files") + scalar(store, "SELECT count(*) FROM dir_aggregates"), 0);
  EXPECT_EQ(meta("scan_root"), "/Users/me");
  EXPECT_EQ(meta("scan_time"), std::to_string(kNow));
  EXPECT_EQ(meta("snapshot_id").size(), 36u);
  EXPECT_EQ(meta("directory_summaries"), "1");
  EXPECT_EQ(meta("file_identity"), "<absent>");
  EXPECT_EQ(meta("errored_roots"), "");
  EXPECT_EQ(meta("errored_count"), "0");
  EXPECT_EQ(indexNames(store), (std::vector<std::string>{"idx_agg_bytes", "idx_files_dir"}));
}

TEST_F(SnapshotWriterTest, ReportsAtTheStatedStridesAndWithAnalysisIndexes) {
  ScanTreeBuilder tree("/");
  // Both counts are chosen to pass a reporting stride by one: 16385 directories against 16384, and
  // 65537 files against 65536. Each stage must therefore report at the stride and once more at the
  // end.
  for (int i = 0; i < 16384; ++i) tree.dir("/d" + std::to_string(i));  // + the root: 16385 directories
  // The names have no extension and share one mtime, so each of the three directories used gets a
  // single roll-up row; that is the aggregate total of 3 expected below.
  for (int i = 0; i < 65537; ++i) tree.file("/d" + std::to_string(i % 3), "f" + std::to_string(i), 1, kNow);
  auto reports = write(tree.finish(), true);
  const std::vector<SnapshotWriteProgress> expected = {
      {Stage::directories, 0, 16385},   {Stage::directories, 16384, 16385}, {Stage::directories, 16385, 16385},
      {Stage::files, 0, 65537},         {Stage::files, 65536, 65537},       {Stage::files, 65537, 65537},
      {Stage::aggregates, 0, 3},        {Stage::aggregates, 3, 3},          {Stage::directoryIndex, 0, 1},
      {Stage::directoryIndex, 1, 1},    {Stage::analysisIndexes, 0, 2},     {Stage::analysisIndexes, 1, 2},
      {Stage::analysisIndexes, 2, 2},
  };
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(indexNames(store), (std::vector<std::string>{"idx_agg_bytes", "idx_files_bytes", "idx_files_dir",
                                                          "idx_files_name_bytes"}));
}

TEST_F(SnapshotWriterTest, DirectoryIdsFollowDepthFirstPreOrderInChildOrder) {
  ScanTreeBuilder tree("/r");
  // `/r/b/z` is added last but belongs to `/r/b`, so it must be numbered 5, ahead of `/r/a` at 6.
  // Ids follow the tree, not the order of creation, which makes the subtree of `/r/b` the unbroken
  // run 2 to 5. Siblings keep the order they were added in: b, a, c, not alphabetical.
  for (const char* p : {"/r/b", "/r/b/x", "/r/b/x/deep", "/r/a", "/r/c", "/r/c/y", "/r/b/z"}) tree.dir(p);
  tree.file("/r/b/z", "f", 7);
  write(tree.finish());
  EXPECT_EQ(column(store, "SELECT id || ' ' || ifnull(parent_id, '-') || ' ' || path FROM dirs ORDER BY id"),
            (std::vector<std::string>{"1 - /r", "2 1 /r/b", "3 2 /r/b/x", "4 3 /r/b/x/deep", "5 2 /r/b/z", "6 1 /r/a",
                                      "7 1 /r/c", "8 7 /r/c/y"}));
  // The 7 bytes count in the subtree total of each ancestor, but in the own-file columns only of
  // the directory that holds the file.
  EXPECT_EQ(column(store, "SELECT subtree_bytes || ' ' || own_file_bytes || ' ' || own_file_count FROM dirs "
                          "WHERE path IN ('/r', '/r/b/z') ORDER BY id"),
            (std::vector<std::string>{"7 0 0", "7 7 1"}));
  EXPECT_EQ(scalar(store, "SELECT dir_id FROM files"), 5);
}

TEST(SnapshotAgeBucket, Boundaries) {
  struct Case {
    int64_t age;
    const char* bucket;
  };
  // Each limit belongs to the older bucket: 7,775,999 seconds is still "<3mo" and 7,776,000 (90
  // days) is "3-12mo". The other limits fall at 365 and 1095 days. A negative age, meaning an
  // mtime after the scan, counts as new.
  const Case cases[] = {
      {-10 * platform::kSecondsPerDay, "<3mo"},     {0, "<3mo"},          {7'775'999, "<3mo"},   {7'776'000, "3-12mo"},
      {31'535'999, "3-12mo"},   {31'536'000, "1-3yr"}, {94'607'999, "1-3yr"}, {94'608'000, ">3yr"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapshotStore::ageBucket(kNow - c.age, kNow), c.bucket) << c.age;
  // The true difference does not fit in int64. Wrapped around it would be -1, which would put the
  // oldest possible file in "<3mo".
  EXPECT_EQ(SnapshotStore::ageBucket(INT64_MIN, INT64_MAX), ">3yr");
  EXPECT_EQ(SnapshotStore::ageBucket(INT64_MAX, INT64_MIN), "<3mo");
}

TEST_F(SnapshotWriterTest, RollsUpOwnFilesByExtensionAndAge) {
  ScanTreeBuilder tree("/");
  tree.file("/a", "new.log", 100, kNow - 10 * platform::kSecondsPerDay);
  tree.file("/a", "old.log", 200, kNow - 400 * platform::kSecondsPerDay);
  // Shares a row with `old.log`: extensions group without regard to case, and 400 and 500 days
  // both fall in "1-3yr", giving count 2 and 200 + 50 = 250 bytes. `new.log` has the same
  // extension but another bucket, so it keeps its own row.
  tree.file("/a", "older.LOG", 50, kNow - 500 * platform::kSecondsPerDay);
  tree.file("/a/b", "deeper.log", 1000, kNow - 10 * platform::kSecondsPerDay);
  write(tree.finish());
  // Rows come largest first, and `/a/b` is not added into `/a`: roll-ups cover only a directory's
  // own files.
  std::vector<AggregateRow> expected = {
      {"/a/b", "log", 1, 1000, "<3mo"}, {"/a", "log", 2, 250, "1-3yr"}, {"/a", "log", 1, 100, "<3mo"}};
  EXPECT_EQ(store.aggregates(0), expected);
  // The minimum is inclusive: asking for 250 keeps the row of exactly 250 bytes and drops the one
  // of 100.
  expected.resize(2);
  EXPECT_EQ(store.aggregates(250), expected);
}

TEST_F(SnapshotWriterTest, FileIdentityIsJudgedOnTheFirst64Records) {
  // Zero-based positions: 63 is the 64th record, the last one looked at, and 64 is the first one
  // past it.
  for (size_t withInode : {size_t{0}, size_t{63}, size_t{64}}) {
    ScanTreeBuilder tree("/");
    for (size_t i = 0; i < 70; ++i) {
      FileRecord& f = tree.file("/", "f" + std::to_string(i), 1);
      if (i == withInode) {
        f.ino = 0xFFFF'FFFF'FFFF'FFF0ULL;
        f.dev = 0xFFFF'FFF0U;
        f.logicalBytes = 5;
      }
    }
    write(tree.finish());
    EXPECT_EQ(meta("file_identity"), withInode < 64 ? "1" : "<absent>") << withInode;
    // The columns are stored even when the meta key is absent. SQLite integers are signed 64-bit,
    // so the inode keeps its bits but reads back as -16, while the 32-bit device number fits and
    // stays positive.
    EXPECT_EQ(column(store, "SELECT dev || ' ' || ino || ' ' || logical FROM files WHERE ino != 0"),
              std::vector<std::string>{"4294967280 -16 5"});
  }
}

TEST_F(SnapshotWriterTest, StoresAtMost64UnreadableRootsAndCountsAllErrors) {
  ScanTreeBuilder tree("/");
  std::vector<std::string> roots;
  for (int i = 0; i < 70; ++i) {
    char name[8];
    // Two digits with a leading zero make text order the same as numeric order, so the 64 roots
    // kept are e00 to e63.
    snprintf(name, sizeof name, "/e%02d", i);
    tree.error(name, 13);
    // Lies below a directory that already failed, so it adds to `errored_count` (2 x 70 = 140) but
    // is not listed as a root of its own.
    tree.error(std::string(name) + "/hidden", 13);
    if (i < 64) roots.push_back(name);
  }
  write(tree.finish());
  std::string joined;
  for (const auto& r : roots) joined += (joined.empty() ? "" : "\n") + r;
  EXPECT_EQ(meta("errored_roots"), joined);
  EXPECT_EQ(meta("errored_count"), "140");
}

// A line feed in a stored root would read back as a second root, named by
// whoever named the folder. Such roots are left out of the stored list and
// do not count against its limit.
TEST_F(SnapshotWriterTest, RootsWithALineFeedAreNotStored) {
  ScanTreeBuilder tree("/");
  // Shallower than the others, so first in the list whatever the text order.
  tree.error("/home\n/etc", 13);
  tree.error("/x\ny", 13);
  std::vector<ErroredDir> expected;
  // One more than the limit of 64. If the two roots with line feeds took up places, only 62 of
  // these would be stored.
  for (int i = 0; i < 65; ++i) {
    char name[16];
    snprintf(name, sizeof name, "/g/h/e%02d", i);
    tree.error(name, 13);
    // The error code given was 13 but 0 is expected back: the stored list holds paths only.
    if (i < 64) expected.push_back({name, 0});
  }
  write(tree.finish());
  // The two roots left out of the list still count as errors: 2 + 65.
  EXPECT_EQ(meta("errored_count"), "67");
  SnapshotStore reader(tmp / "snapshot.sqlite", true);
  auto restored = reader.loadDirectoryScan();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->result.erroredDirs, expected);
  EXPECT_EQ(restored->erroredCount, 67);
}

TEST_F(SnapshotWriterTest, RollUpSumsStopAtTheEndsOfInt64) {
  ScanTreeBuilder tree("/");
  for (const char* name : {"a.iso", "b.iso", "c.log", "d.log"}) tree.file("/d", name, 0, kNow);
  ScanResult result = tree.finish();
  // Set after the builder's own sums, which would overflow first.
  const int64_t sizes[] = {INT64_MAX, 1, INT64_MIN, -1};
  for (size_t i = 0; i < 4; ++i) result.files[i].bytes = sizes[i];
  write(result);
  // The lowest possible minimum is needed here, since the log row's total is negative and a
  // minimum of 0 would filter it out.
  EXPECT_EQ(store.aggregates(INT64_MIN),
            (std::vector<AggregateRow>{{"/d", "iso", 2, INT64_MAX, "<3mo"}, {"/d", "log", 2, INT64_MIN, "<3mo"}}));
}

TEST_F(SnapshotWriterTest, RecordsOutsideTheTreeAreDropped) {
  ScanTreeBuilder tree("/");
  tree.file("/a", "kept", 1);
  ScanResult result = tree.finish();
  // Has no parent and is not linked into the tree, so the writer gives it no directory id for its
  // file to refer to.
  auto stray = std::make_shared<DirNode>("elsewhere", std::weak_ptr<DirNode>(), "/elsewhere");
  result.files.push_back(FileRecord{stray, "lost", "", 5, 0, false, 0, 0, 0});
  auto reports = write(result);
  EXPECT_EQ(column(store, "SELECT name FROM files"), std::vector<std::string>{"kept"});
  // Reports 0 and 1 belong to the directories stage and 2 opens the files stage. The closing one
  // says 1 of 2: the total counts the records handed in, the progress only those written.
  EXPECT_EQ(reports[3], (SnapshotWriteProgress{Stage::files, 1, 2}));
}

// Rows are inserted many to a statement; whatever the batch boundaries, a
// file's row id is its place among the kept records and every column is its
// record's, and every roll-up key gets its row. 133 kept records (two whole
// batches and a rest) with a stray one on the first boundary, each with its
// own extension so the roll-ups also span more than one batch.
TEST_F(SnapshotWriterTest, ManyRowInsertsKeepRecordOrderAndEveryColumn) {
  ScanTreeBuilder tree("/");
  const char* const dirs[] = {"/a", "/a/b", "/c"};
  for (int i = 0; i < 133; ++i) {
    // Ages step by 10 days up to 1320, so the records run through all four buckets.
    FileRecord& f = tree.file(dirs[i % 3], "f" + std::to_string(i) + ".e" + std::to_string(i), 1000 + i,
                              kNow - int64_t{i} * 10 * platform::kSecondsPerDay);
    f.isDataless = i % 2 == 0;
    f.dev = i % 5 == 0 ? UINT32_MAX : static_cast<uint32_t>(i);
    // The top bit is set, so each inode reads back negative; the expected text below makes the
    // same cast to int64.
    f.ino = (uint64_t{1} << 63) + static_cast<uint64_t>(i);
    f.logicalBytes = 7 * i;
  }
  ScanResult result = tree.finish();
  auto stray = std::make_shared<DirNode>("elsewhere", std::weak_ptr<DirNode>(), "/elsewhere");
  // Index 64 puts the stray right after the first 64 kept records. The record behind it must still
  // get row id 65, with no gap.
  result.files.insert(result.files.begin() + 64, FileRecord{stray, "lost.x", "x", 5, 0, false, 0, 0, 0});
  write(result);

  std::vector<std::string> expectedFiles;
  std::vector<std::string> expectedRollups;
  for (const FileRecord& f : result.files) {
    if (f.dirNode == stray) continue;
    const std::string bytes = std::to_string(f.bytes);
    // The size before the push, plus one, is the expected row id, because strays are skipped
    // before they are counted.
    expectedFiles.push_back(std::to_string(expectedFiles.size() + 1) + "|" + f.dirNode->path + "|" + f.name + "|" +
                            f.ext + "|" + bytes + "|" + std::to_string(f.mtimeSec) + "|" +
                            (f.isDataless ? "1" : "0") + "|" + std::to_string(f.dev) + "|" +
                            std::to_string(static_cast<int64_t>(f.ino)) + "|" + std::to_string(f.logicalBytes));
    expectedRollups.push_back(f.dirNode->path + "|" + f.ext + "|" +
                              std::string(SnapshotStore::ageBucket(f.mtimeSec, kNow)) + "|1|" + bytes);
  }
  // Plain byte order, the same as SQLite's default text collation uses for the ORDER BY below.
  std::sort(expectedRollups.begin(), expectedRollups.end());
  EXPECT_EQ(column(store,
                   "SELECT f.id || '|' || d.path || '|' || f.name || '|' || f.ext || '|' || f.bytes || '|' ||\n"
                   "       f.mtime || '|' || f.dataless || '|' || f.dev || '|' || f.ino || '|' || f.logical\n"
                   "FROM files f JOIN dirs d ON d.id = f.dir_id ORDER BY f.id"),
            expectedFiles);
  EXPECT_EQ(column(store,
                   "SELECT d.path || '|' || a.ext || '|' || a.age_bucket || '|' || a.count || '|' || a.bytes\n"
                   "FROM dir_aggregates a JOIN dirs d ON d.id = a.dir_id ORDER BY 1"),
            expectedRollups);
}

// A walk's records come a directory at a time, and the writer then sums
// each directory's roll-ups as its run ends (and, with the runs in id
// order, grows idx_files_dir as it goes); records in any other order are
// summed over the whole tree. Every order must store the same rows: the
// same roll-up sums (several records per key, a run split by a record of
// no written directory), the same file rows in record order, the empty
// extension as empty text, and the same indexes.
TEST_F(SnapshotWriterTest, RecordsInOrAcrossDirectoryRunsStoreTheSameRows) {
  enum class Order { runsByID, runsAgainstID, interleaved };
  const auto build = [](Order order) {
    ScanTreeBuilder tree("/");
    const char* const dirs[] = {"/a", "/a/b", "/c"};
    // Directories are made up front in one fixed order, so their ids do not depend on the order
    // the files arrive in.
    for (int k = 0; k < 3; ++k) tree.dir(dirs[k]);
    for (int k = 0; k < 90; ++k) {
      // The same records each time, taken in another order.
      const int i = order == Order::runsByID ? k : order == Order::runsAgainstID ? (2 - k / 30) * 30 + k % 30
                                                                                 : k % 3 * 30 + k / 3;
      const int dir = i / 30;
      // The extension turns with i % 4 and the age with i % 2, so .log is always recent and .LOG
      // always old. Folded to one extension they still make two keys; with the empty one and iso
      // that is four per directory.
      const char* const exts[] = {".log", ".LOG", "", ".iso"};
      tree.file(dirs[dir], "f" + std::to_string(i) + exts[i % 4], 100 + i,
                kNow - int64_t{i % 2} * 400 * platform::kSecondsPerDay);
    }
    ScanResult result = tree.finish();
    auto stray = std::make_shared<DirNode>("elsewhere", std::weak_ptr<DirNode>(), "/elsewhere");
    // In the two ordered cases this falls inside the first directory's run and splits it into 10
    // and 20 records, which must still end up in one row per key.
    result.files.insert(result.files.begin() + 10, FileRecord{stray, "lost.log", "log", 5, 0, false, 0, 0, 0});
    return std::make_pair(std::move(result), stray);
  };
  // `quote()` shows empty text as '' and a null as NULL, so an empty extension stored as null
  // would not pass.
  const auto stored = [&] {
    return std::vector<std::vector<std::string>>{
        column(store, "SELECT d.path || '|' || a.ext || '|' || a.age_bucket || '|' || a.count || '|' || a.bytes\n"
                      "FROM dir_aggregates a JOIN dirs d ON d.id = a.dir_id ORDER BY 1"),
        column(store, "SELECT d.path || '|' || f.name || '|' || quote(f.ext) || '|' || f.bytes\n"
                      "FROM files f JOIN dirs d ON d.id = f.dir_id ORDER BY f.id"),
        indexNames(store)};
  };
  std::vector<std::vector<std::vector<std::string>>> contents;
  for (Order order : {Order::runsByID, Order::runsAgainstID, Order::interleaved}) {
    auto [result, stray] = build(order);
    std::vector<std::string> expectedFiles;
    for (const FileRecord& f : result.files) {
      if (f.dirNode == stray) continue;
      expectedFiles.push_back(f.dirNode->path + "|" + f.name + "|'" + f.ext + "'|" + std::to_string(f.bytes));
    }
    write(result, true);
    contents.push_back(stored());
    EXPECT_EQ(contents.back()[1], expectedFiles) << static_cast<int>(order);
  }
  // Only roll-ups and indexes are compared across orders. File rows follow record order and so
  // differ; each was checked against its own result above.
  for (size_t i = 1; i < contents.size(); ++i) {
    EXPECT_EQ(contents[i][0], contents[0][0]) << i;
    EXPECT_EQ(contents[i][2], contents[0][2]) << i;
  }
  EXPECT_EQ(contents[0][0].size(), 12u);  // 3 folders x 4 (extension, bucket) pairs
}

TEST_F(SnapshotWriterTest, AFailedWriteLeavesThePreviousContent) {
  ScanTreeBuilder first("/");
  first.file("/a", "one", 1);
  write(first.finish());
  const std::string firstID = meta("snapshot_id");
  store.storeAnalysis("{\"x\":1}", 42);
  EXPECT_EQ(meta("analysis_json"), "{\"x\":1}");
  EXPECT_EQ(meta("analysis_time"), "42");
  // Lets "good" through and refuses "bad", so the write fails in the files stage, after the
  // directories stage. The old content can only survive if that earlier work is undone as well.
  store.exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.name = 'bad' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  ScanTreeBuilder second("/");
  second.file("/b", "good", 1);
  second.file("/b", "bad", 1);
  try {
    write(second.finish());
    FAIL() << "the write went through";
  } catch (const SnapshotStoreError& e) {
    // The text given to RAISE must reach the caller unchanged.
    EXPECT_EQ(e.message(), "refused");
  }
  EXPECT_EQ(meta("snapshot_id"), firstID);
  EXPECT_EQ(meta("analysis_json"), "{\"x\":1}");
  EXPECT_EQ(column(store, "SELECT path FROM dirs ORDER BY id"), (std::vector<std::string>{"/", "/a"}));
  EXPECT_EQ(column(store, "SELECT name FROM files"), std::vector<std::string>{"one"});

  store.exec("DROP TRIGGER refuse");
  ScanTreeBuilder third("/");
  write(third.finish());  // the store is usable again, and a write drops the stored analysis
  EXPECT_EQ(meta("analysis_json"), "<absent>");
  EXPECT_NE(meta("snapshot_id"), firstID);
}

TEST_F(SnapshotWriterTest, ARollUpReadThatFailsIsAnErrorNotAShortList) {
  ScanTreeBuilder tree("/");
  for (int i = 0; i < 50; ++i) tree.file("/d" + std::to_string(i), "f.txt", i + 1);
  write(tree.finish());
  // A full read comes first, so the throw below is due to the interruption and not to missing
  // rows.
  ASSERT_EQ(store.aggregates(0).size(), 50u);
  testing::InterruptSteps interrupt(store);
  EXPECT_THROW(store.aggregates(0), SnapshotStoreError);
}

TEST(SnapshotWriteStageNames, RoundTrip) {
  for (auto stage : {Stage::directories, Stage::files, Stage::aggregates, Stage::directoryIndex,
                     Stage::analysisIndexes}) {
    EXPECT_EQ(snapshotWriteStage(rawValue(stage)), stage);
  }
  // The round trip alone would pass with any distinct names, so one is pinned as text. The lookup
  // is case-sensitive, and an unknown name gives no value.
  EXPECT_EQ(rawValue(Stage::directoryIndex), "directoryIndex");
  EXPECT_EQ(snapshotWriteStage("Files"), std::nullopt);
}

}  // namespace
}  // namespace tw
