#include "TarnwickCore/Snapshot/SnapshotStreamWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::column;
using testing::makeDirs;
using testing::scalar;
using testing::ScratchDir;
using testing::writeFile;

constexpr int64_t kStreamNow = 1'700'000'000;

// Everything a snapshot says, by path rather than by id: the two writers
// may number the same tree in different pre-orders.
struct SnapshotContents {
  std::vector<std::string> dirs, files, rollups, meta, schema;

  friend bool operator==(const SnapshotContents&, const SnapshotContents&) = default;
};

void PrintTo(const SnapshotContents& c, std::ostream* os) {
  for (const auto* rows : {&c.dirs, &c.files, &c.rollups, &c.meta, &c.schema}) {
    *os << "\n--";
    for (const std::string& row : *rows) *os << "\n  " << row;
  }
}

SnapshotContents contentsOf(SnapshotStore& store) {
  return SnapshotContents{
      column(store,
             "SELECT d.path || '|' || ifnull(p.path, '-') || '|' || d.subtree_bytes || '|' || d.own_file_bytes || '|' ||"
             " d.own_file_count FROM dirs d LEFT JOIN dirs p ON p.id = d.parent_id ORDER BY d.path"),
      column(store,
             "SELECT d.path || '|' || f.name || '|' || f.ext || '|' || f.bytes || '|' || f.mtime || '|' || f.dataless ||"
             " '|' || f.dev || '|' || f.ino || '|' || f.logical FROM files f JOIN dirs d ON d.id = f.dir_id"
             " ORDER BY d.path, f.name"),
      column(store,
             "SELECT d.path || '|' || a.ext || '|' || a.count || '|' || a.bytes || '|' || a.age_bucket"
             " FROM dir_aggregates a JOIN dirs d ON d.id = a.dir_id ORDER BY d.path, a.ext, a.age_bucket"),
      column(store, "SELECT key || '=' || value FROM meta WHERE key != 'snapshot_id' ORDER BY key"),
      column(store, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name"),
  };
}

void setMtime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SnapshotStreamWriterTest : public ::testing::Test {
 protected:
  // tree/ top.txt, old.log (two years old)
  //   a/ one.JPG, two, deep/ three.tar.gz, deep/more/ x.txt
  //   b/ (empty)
  //   c/ 600 files in three extensions and two ages
  //   d/e/f/g/ z.bin
  void SetUp() override {
    makeDirs(tree / "a/deep/more");
    makeDirs(tree / "b");
    makeDirs(tree / "c");
    makeDirs(tree / "d/e/f/g");
    writeFile(tree / "top.txt", 3000);
    writeFile(tree / "old.log", 500);
    setMtime(tree / "old.log", kStreamNow - 2 * 31'536'000);
    writeFile(tree / "a/one.JPG", 70000);
    writeFile(tree / "a/two", 0);
    writeFile(tree / "a/deep/three.tar.gz", 12345);
    writeFile(tree / "a/deep/more/x.txt", 10);
    writeFile(tree / "d/e/f/g/z.bin", 9000);
    const char* const exts[] = {"txt", "png", "log"};
    for (int i = 0; i < 600; ++i) {
      const std::string path = tree / ("c/f" + std::to_string(i) + "." + exts[i % 3]);
      writeFile(path, static_cast<size_t>(i) * 37);
      setMtime(path, i % 2 == 0 ? kStreamNow - 86'400 : kStreamNow - 200 * 86'400);
    }
  }

  // A walk of `root` with a stream writer on `store`, finished.
  ScanResult streamInto(SnapshotStore& store, int64_t threads, const std::string& root) {
    ScanEngine engine({}, threads);
    SnapshotStreamWriter writer(store, kStreamNow, /*buildIndexes=*/true);
    writer.attach(engine);
    ScanResult result = engine.scan(root);
    writer.finish(result, root);
    return result;
  }

  ScratchDir tree;
  ScratchDir files;
};

TEST_F(SnapshotStreamWriterTest, WritesWhatTheWholeResultWriterWrites) {
  for (const int64_t threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const std::string suffix = std::to_string(threads) + ".sqlite";
    SnapshotStore streamed(files / ("streamed" + suffix), false);
    const ScanResult result = streamInto(streamed, threads, tree.path());
    SnapshotStore whole(files / ("whole" + suffix), false);
    whole.write(result, tree.path(), kStreamNow, /*buildIndexes=*/true);

    const SnapshotContents got = contentsOf(streamed);
    EXPECT_EQ(got, contentsOf(whole));
    EXPECT_EQ(got.files.size(), 607u);
    EXPECT_EQ(got.dirs.size(), 10u);
    // Ids 1...N in a depth-first pre-order: every subtree is one run.
    EXPECT_EQ(scalar(streamed, "SELECT count(*) FROM dirs WHERE id BETWEEN 1 AND 10"), 10);
    for (const std::string& path : column(streamed, "SELECT path FROM dirs")) {
      EXPECT_EQ(streamed.subtreeDirIDs(path).kind, SnapshotStore::SubtreeDirIDs::Kind::range) << path;
    }
    auto restored = streamed.loadScanResult();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->result.totalFiles, result.totalFiles);
    EXPECT_EQ(restored->result.totalBytes, result.totalBytes);
  }
}

// A write that cannot go on is a failure, never a shorter snapshot, and
// leaves the store as it was: a failing insert and a full disk, both met
// on the writer thread while the walk runs.
TEST_F(SnapshotStreamWriterTest, AFailureOnTheWriterThreadFailsTheWriteAndKeepsThePreviousContent) {
  struct Case {
    const char* name;
    const char* sabotage;  // run on the store before the write begins
    const char* message;
  };
  const Case cases[] = {
      {"refused insert",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END", "refused"},
      {"disk full", "PRAGMA max_page_count = 1", "database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotStore store(files / (std::string(c.name) + ".sqlite"), false);
    // A smaller snapshot first, so that the whole tree needs more pages
    // than the file has (a cap below it is taken as the file's present size).
    streamInto(store, 2, tree / "a");
    const SnapshotContents before = contentsOf(store);
    store.exec(c.sabotage);

    ScanEngine engine({}, 2);
    SnapshotStreamWriter writer(store, kStreamNow + 1, /*buildIndexes=*/true);
    writer.attach(engine);
    const ScanResult result = engine.scan(tree.path());
    try {
      writer.finish(result, tree.path());
      ADD_FAILURE() << "the write went through";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(contentsOf(store), before);
  }
}

// A stopped run abandons its write, or drops the writer unfinished: the
// walk's records are never written, and the store keeps what it had.
TEST_F(SnapshotStreamWriterTest, AnAbandonedWriteLeavesThePreviousContent) {
  for (const bool explicitly : {true, false}) {
    SCOPED_TRACE(explicitly ? "abandon()" : "destroyed");
    SnapshotStore store(files / (explicitly ? "abandoned.sqlite" : "dropped.sqlite"), false);
    streamInto(store, 2, tree / "a");
    const SnapshotContents before = contentsOf(store);
    {
      ScanEngine engine({}, 2);
      auto writer = std::make_unique<SnapshotStreamWriter>(store, kStreamNow + 1, /*buildIndexes=*/true);
      writer->attach(engine);
      engine.onTopLevelDirComplete = [&](const std::shared_ptr<DirNode>&) { engine.cancel(); };
      const ScanResult result = engine.scan(tree.path());
      EXPECT_TRUE(result.wasCancelled);
      if (explicitly) writer->abandon();
      writer.reset();
    }
    EXPECT_EQ(contentsOf(store), before);
  }
}

}  // namespace
}  // namespace tw
