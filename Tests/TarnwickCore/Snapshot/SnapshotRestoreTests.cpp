#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <utility>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;

// Every node in pre-order with what a restore must give back.
std::vector<std::string> describeTree(const std::shared_ptr<DirNode>& root) {
  std::vector<std::string> out;
  std::vector<const DirNode*> stack{root.get()};
  while (!stack.empty()) {
    const DirNode* n = stack.back();
    stack.pop_back();
    auto parent = n->parent.lock();
    std::ostringstream s;
    s << n->path << " name=" << n->name << " parent=" << (parent ? parent->path : "-") << " bytes=" << n->subtreeBytes
      << " files=" << n->subtreeFiles << " own=" << n->ownFileBytes << "/" << n->ownFileCount
      << " err=" << n->errorCode;
    out.push_back(s.str());
    for (auto it = n->childDirs.rbegin(); it != n->childDirs.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

std::vector<std::string> describeFiles(const std::vector<FileRecord>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ostringstream s;
    s << f.dirNode->path << "/" << f.name << " ext=" << f.ext << " " << f.bytes << " " << f.mtimeSec << " "
      << f.isDataless << " " << f.dev << " " << f.ino << " " << f.logicalBytes;
    out.push_back(s.str());
  }
  return out;
}

class SnapshotRestoreTest : public ::testing::Test {
 protected:
  ScanResult sampleScan(bool withIdentity) {
    ScanTreeBuilder tree("/Users/me");
    FileRecord& big = tree.file("/Users/me/Movies", "Trip.MOV", 5000, 100);
    if (withIdentity) {
      big.dev = 0xFFFF'FFFEU;
      big.ino = 0x8000'0000'0000'0001ULL;
      big.logicalBytes = 4999;
    }
    tree.file("/Users/me/Movies", "clip.mov", 700, 200).isDataless = true;
    tree.dir("/Users/me/Empty");
    tree.file("/Users/me/Documents/Deep/er", "notes.txt", 3, 300);
    tree.file("/Users/me", ".profile", 1, 400);
    tree.error("/Users/me/Private", 13);
    tree.error("/Users/me/Private/inner", 13);
    return tree.finish();
  }
  void write(const ScanResult& scan) {
    SnapshotStore writer(path, false);
    writer.write(scan, "/Users/me", 1234);
  }

  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
};

TEST_F(SnapshotRestoreTest, LoadScanResultGivesBackWhatWasWritten) {
  for (bool identity : {true, false}) {
    ScanResult scan = sampleScan(identity);
    write(scan);
    SnapshotStore store(path, true);
    std::vector<std::pair<int64_t, int64_t>> reports;
    auto restored = store.loadScanResult([&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(restored.has_value());

    // Names are last components, the root's too; everything else matches.
    auto expectedTree = describeTree(scan.root);
    expectedTree[0].replace(expectedTree[0].find("name=/Users/me"), 14, "name=me");
    EXPECT_EQ(describeTree(restored->result.root), expectedTree);
    EXPECT_EQ(describeFiles(restored->result.files), describeFiles(scan.files)) << "identity " << identity;
    EXPECT_EQ(restored->result.totalBytes, scan.totalBytes);
    EXPECT_EQ(restored->result.totalFiles, 4);
    EXPECT_EQ(restored->result.erroredDirs, (std::vector<ErroredDir>{{"/Users/me/Private", 0}}));
    EXPECT_FALSE(restored->result.wasCancelled);
    EXPECT_EQ(restored->scanRoot, "/Users/me");
    EXPECT_EQ(restored->scanTime, 1234);
    EXPECT_EQ(restored->erroredCount, 2);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{4, 4}}));
    EXPECT_EQ(store.storedFileCount(), 4);
  }
}

TEST_F(SnapshotRestoreTest, LoadDirectoryScanAgreesWithAndWithoutStoredSummaries) {
  ScanResult scan = sampleScan(true);
  write(scan);
  std::vector<std::string> withSummaries;
  {
    SnapshotStore store(path, true);
    auto restored = store.loadDirectoryScan();
    ASSERT_TRUE(restored.has_value());
    withSummaries = describeTree(restored->result.root);
    EXPECT_EQ(restored->result.totalFiles, 4);
    EXPECT_EQ(restored->result.totalBytes, 5704);
    EXPECT_EQ(restored->result.erroredDirs, (std::vector<ErroredDir>{{"/Users/me/Private", 0}}));
  }
  {
    SnapshotStore old(path, false);  // as a file from before the summaries
    old.exec("DELETE FROM meta WHERE key = 'directory_summaries'; UPDATE dirs SET own_file_bytes = 99, "
             "own_file_count = 99");
  }
  SnapshotStore store(path, true);
  auto restored = store.loadDirectoryScan();
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(describeTree(restored->result.root), withSummaries);
}

TEST_F(SnapshotRestoreTest, MetaValuesAreReadLeniently) {
  write(sampleScan(false));
  {
    SnapshotStore edit(path, false);
    edit.setMeta("errored_roots", "/x\n\n/y");
    edit.exec("DELETE FROM meta WHERE key = 'errored_count'");
    edit.setMeta("scan_time", "12abc");
    edit.exec("INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless) VALUES(999, 'orphan', '', 7, 0, 0)");
  }
  SnapshotStore store(path, true);
  auto full = store.loadScanResult();
  auto tree = store.loadDirectoryScan();
  ASSERT_TRUE(full && tree);
  const std::vector<ErroredDir> errored{{"/x", 0}, {"/y", 0}};
  EXPECT_EQ(full->result.erroredDirs, errored);
  EXPECT_EQ(tree->result.erroredDirs, errored);
  EXPECT_EQ(full->erroredCount, 2);
  EXPECT_EQ(full->scanTime, 0);
  EXPECT_EQ(full->result.totalFiles, 4) << "the row of an unknown directory is left out";
  EXPECT_EQ(full->result.root->subtreeFiles, 4);
}

// The scan root's identity rides in the snapshot: a map read back from it
// knows the folder its walk opened, and one that does not say (an older
// file, a value in another form) knows none.
TEST_F(SnapshotRestoreTest, TheRootsIdentityComesBackAsTheWalkKeptIt) {
  struct Case {
    std::string name;
    std::optional<ScanRootIdentity> walked;
    std::optional<std::string> storedInstead;  // the meta value edited afterwards
    std::optional<ScanRootIdentity> restored;
  };
  const ScanRootIdentity identity{2049, 131073};
  const std::vector<Case> cases{
      {"kept", identity, std::nullopt, identity},
      {"none known", std::nullopt, std::nullopt, std::nullopt},
      {"another form", identity, "2049/131073", std::nullopt},
      {"past its range", identity, "4294967296:1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanResult scan = sampleScan(false);
    scan.rootIdentity = c.walked;
    write(scan);
    if (c.storedInstead) SnapshotStore(path, false).setMeta(SnapshotStore::scanRootIdentityKey, *c.storedInstead);
    SnapshotStore store(path, true);
    EXPECT_EQ(store.metaValue(SnapshotStore::scanRootIdentityKey).has_value(), c.walked.has_value());
    const auto full = store.loadScanResult();
    const auto tree = store.loadDirectoryScan();
    ASSERT_TRUE(full && tree);
    EXPECT_EQ(full->result.rootIdentity, c.restored);
    EXPECT_EQ(tree->rootIdentity, c.restored);
  }
}

// A record points at its directory without owning it. Directories the root
// does not reach (their parent row is missing, or a second root row came
// first) still hold records, so the restored result keeps them alive too.
TEST_F(SnapshotRestoreTest, RecordsOfDirectoriesOutsideTheTreeStayReadable) {
  write(sampleScan(false));
  {
    SnapshotStore edit(path, false);
    edit.exec("INSERT INTO dirs(id, parent_id, path, subtree_bytes) VALUES(500, 499, '/gone/kept', 7);"
              "INSERT INTO dirs(id, parent_id, path, subtree_bytes) VALUES(0, NULL, '/first/root', 9);"
              "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless) VALUES(500, 'under-gone.txt', 'txt', 7, 0, 0);"
              "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless) VALUES(0, 'under-first.txt', 'txt', 9, 0, 0)");
  }
  std::optional<ScanResult> restored;
  {
    SnapshotStore store(path, true);
    auto full = store.loadScanResult();
    ASSERT_TRUE(full);
    restored = std::move(full->result);
  }
  std::map<std::string, std::string> dirOf;
  for (const FileRecord& f : restored->files) dirOf[f.name] = f.dirNode->path;
  EXPECT_EQ(dirOf["under-gone.txt"], "/gone/kept");
  EXPECT_EQ(dirOf["under-first.txt"], "/first/root");
  EXPECT_EQ(restored->root->path, "/Users/me");
}

TEST_F(SnapshotRestoreTest, NothingToRestore) {
  {
    SnapshotStore empty(path, false);
    empty.setMeta("scan_root", "/");  // a root but no directories
  }
  {
    SnapshotStore store(path, true);
    EXPECT_FALSE(store.loadScanResult().has_value());
    EXPECT_FALSE(store.loadDirectoryScan().has_value());
  }
  write(sampleScan(false));
  {
    SnapshotStore edit(path, false);
    edit.exec("DELETE FROM meta WHERE key = 'scan_root'");
  }
  SnapshotStore store(path, true);
  EXPECT_FALSE(store.loadScanResult().has_value());
  EXPECT_FALSE(store.loadDirectoryScan().has_value());
  EXPECT_NO_THROW(store.exec("BEGIN; COMMIT"));  // the read transaction was ended
}

TEST_F(SnapshotRestoreTest, DirectoryProgressEvery16384) {
  ScanTreeBuilder tree("/");
  for (int i = 1; i < 40000; ++i) tree.dir("/d" + std::to_string(i));
  write(tree.finish());
  SnapshotStore store(path, true);
  std::vector<std::pair<int64_t, int64_t>> reports;
  ASSERT_TRUE(store.loadDirectoryScan([&](int64_t done, int64_t total) { reports.emplace_back(done, total); }));
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 40000}, {16384, 40000}, {32768, 40000},
                                                               {40000, 40000}}));
}

// Enough rows to be read on several connections at once: the records must
// come back in row order, without the row of an unknown directory, with the
// reports of a one-connection read.
TEST_F(SnapshotRestoreTest, ALargeRestoreKeepsRowOrderAndReports) {
  constexpr int kFiles = 3 * 65536 + 1000;
  constexpr int kDetachedRow = 70000;  // in the second of the row ranges
  ScanTreeBuilder tree("/v");
  for (int i = 0; i < kFiles; ++i) {
    tree.file("/v/d" + std::to_string(i % 7), "f" + std::to_string(i), i, i).ino = static_cast<uint64_t>(i) + 1;
  }
  ScanResult scan = tree.finish();
  write(scan);
  {
    SnapshotStore edit(path, false);
    edit.exec("UPDATE files SET dir_id = 999999 WHERE rowid = " + std::to_string(kDetachedRow));
  }
  scan.files.erase(scan.files.begin() + (kDetachedRow - 1));

  SnapshotStore store(path, true);
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto restored = store.loadScanResult([&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  ASSERT_TRUE(restored);
  EXPECT_EQ(describeFiles(restored->result.files), describeFiles(scan.files));
  EXPECT_EQ(restored->result.totalFiles, kFiles - 1);
  EXPECT_EQ(restored->result.root->subtreeFiles, kFiles - 1);
  int64_t ownCount = 0;
  for (const auto& child : restored->result.root->childDirs) ownCount += child->ownFileCount;
  EXPECT_EQ(ownCount, kFiles - 1);
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{
                         {65536, kFiles}, {131072, kFiles}, {196608, kFiles}, {kFiles - 1, kFiles}}));
}

// Stored sizes and counts are the file editor's to choose: their sums stop
// at the ends of int64_t (an overflow would abort the sanitized run).
TEST_F(SnapshotRestoreTest, SumsOfStoredSizesSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (int64_t extreme : {kMax, kMin}) {
    write(sampleScan(true));
    const std::string value = std::to_string(extreme);
    {
      SnapshotStore edit(path, false);
      edit.exec("UPDATE files SET bytes = " + value + " WHERE name IN ('Trip.MOV', 'clip.mov');"
                "UPDATE dirs SET own_file_count = " + value + " WHERE path LIKE '/Users/me/%'");
    }
    SnapshotStore store(path, true);
    auto full = store.loadScanResult();
    ASSERT_TRUE(full);
    const auto& movies = full->result.root->childDirs.at(0);
    ASSERT_EQ(movies->path, "/Users/me/Movies");
    EXPECT_EQ(movies->ownFileBytes, extreme);
    EXPECT_EQ(movies->ownFileCount, 2);

    auto tree = store.loadDirectoryScan();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->result.root->subtreeFiles, extreme);
    store.close();

    // Files from before the stored summaries sum in SQL, which refuses.
    {
      SnapshotStore edit(path, false);
      edit.exec("DELETE FROM meta WHERE key = 'directory_summaries'");
    }
    SnapshotStore legacy(path, true);
    EXPECT_THROW(legacy.loadDirectoryScan(), SnapshotStoreError);
  }
}

// Enough rows for the parallel read, with row ids the file chose: ranges
// near the ends of int64_t must neither overflow nor lose rows.
TEST_F(SnapshotRestoreTest, RowIDsAtTheEndsOfInt64) {
  constexpr int kFiles = 2 * 65536;
  ScanTreeBuilder tree("/v");
  for (int i = 0; i < kFiles; ++i) tree.file("/v", "f" + std::to_string(i), 1);
  write(tree.finish());
  const char* const edits[] = {
      "UPDATE files SET id = id + (9223372036854775807 - 131072)",  // the last id is INT64_MAX
      "UPDATE files SET id = -9223372036854775808 WHERE id = (SELECT min(id) FROM files)",
  };
  for (const char* sql : edits) {
    {
      SnapshotStore edit(path, false);
      edit.exec(sql);
    }
    SnapshotStore store(path, true);
    auto restored = store.loadScanResult();
    ASSERT_TRUE(restored) << sql;
    ASSERT_EQ(restored->result.files.size(), size_t{kFiles}) << sql;
    EXPECT_EQ(restored->result.files.front().name, "f0") << sql;
    EXPECT_EQ(restored->result.files.back().name, "f131071") << sql;
  }
}

// A snapshot cut short while a restore reads it (a disk filling up, a
// hand, another program) is a damaged input: the restore fails with an
// error, and the process lives on. The file is cut at the restore's first
// report, inside its read transaction, with most rows still to be read;
// each run is a child process, so that a signal shows as one.
TEST_F(SnapshotRestoreTest, ASnapshotCutShortDuringARestoreGivesAnErrorNeverASignal) {
  constexpr int kFiles = 100000;  // one reader: more than a report's worth, fewer than two readers' share
  ScanTreeBuilder tree("/r");
  for (int i = 0; i < kFiles; ++i) tree.file("/r/d" + std::to_string(i / 5), "f" + std::to_string(i), i);
  write(tree.finish());
  const std::string whole = tmp / "whole.sqlite";
  std::filesystem::copy_file(path, whole);

  const struct {
    const char* name;
    std::function<bool(SnapshotStore&, const RestoreProgressCallback&)> restore;
  } restores[] = {
      {"scan", [](SnapshotStore& store, const RestoreProgressCallback& cut) { return !!store.loadScanResult(cut); }},
      {"directories",
       [](SnapshotStore& store, const RestoreProgressCallback& cut) { return !!store.loadDirectoryScan(cut); }},
  };
  // 0 when the restore fails with the store's error, 1 when it gives a
  // tree, 2 on any other failure.
  const auto restoreCutShort = [&](const auto& restore) {
    try {
      SnapshotStore store(path, true);
      bool cut = false;
      restore(store, [&](int64_t, int64_t) {
        if (!std::exchange(cut, true)) ::truncate(path.c_str(), 0);
      });
      return 1;
    } catch (const SnapshotStoreError&) {
      return 0;
    } catch (...) {
      return 2;
    }
  };
  for (int round = 0; round < 20; ++round) {
    for (const auto& r : restores) {
      std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
      EXPECT_EXIT(std::_Exit(restoreCutShort(r.restore)), ::testing::ExitedWithCode(0), "")
          << r.name << ", round " << round;
    }
  }
}

TEST_F(SnapshotRestoreTest, AFailingReadIsAnError) {
  write(sampleScan(true));
  SnapshotStore store(path, true);
  testing::InterruptSteps interrupt(store);
  EXPECT_THROW(store.loadScanResult(), SnapshotStoreError);
  EXPECT_THROW(store.loadDirectoryScan(), SnapshotStoreError);
  EXPECT_THROW(store.storedFileCount(), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
