/*
 * Writes a small scan tree to a snapshot file, reopens it and checks the lookups for directories,
 * files, subtrees and metadata. Sibling names are chosen so that a lookup by bare text prefix
 * would take in the wrong folders. A subtree is described either as one unbroken range of row ids
 * or, when the ids do not form one, as scattered. The last test interrupts the running statements
 * and expects an exception from every lookup in its table, since a shortened list would look like
 * a complete one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using IDs = SnapshotStore::SubtreeDirIDs;

// A volume snapshot whose /Users/a has siblings that share its prefix.
class SnapshotQueriesTest : public ::testing::Test {
 protected:
  // Under /Users/a lie four files of 10, 30, 5 and 3 bytes, 48 in total. A space, "-" and "." sort
  // before "/" in ASCII and "b" sorts after it, so the siblings fall on both sides of the true
  // descendants in text order.
  void SetUp() override {
    ScanTreeBuilder tree("/");
    tree.file("/", "rootfile", 1, 50);
    tree.file("/Users/a", "a1", 10, 100);
    tree.file("/Users/a", "a2", 30, 200);
    tree.file("/Users/a/b/c", "deep", 5, 300);
    tree.dir("/Users/a/Library/Caches");
    tree.dir("/Users/a/Library/caches");
    tree.file("/Users/a/Library/Caches2", "c", 3, 10);
    tree.file("/Users/ab", "x", 1000, 900);
    tree.file("/Users/a b", "y", 2000, 950);
    tree.file("/Users/a-b", "z", 4000, 960);
    tree.file("/Users/a.b", "w", 8000, 970);
    tree.dir("/Users/empty");
    {
      SnapshotStore writer(path, false);
      writer.write(tree.finish(), "/", 1000);
    }
    store.emplace(path, true);
  }

  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  // Optional because the file must exist before it is opened, and because a test can then close
  // the store, change the file and open it again.
  std::optional<SnapshotStore> store;
};

TEST_F(SnapshotQueriesTest, SubtreesNeverTakeInSiblingsThatShareThePrefix) {
  // /Users/a, b, b/c, Library, Library/Caches, Library/caches, Library/Caches2
  EXPECT_EQ(store->subtreeStats("/Users/a"), (SubtreeStats{7, 4, 48}));
  EXPECT_EQ(store->maxFileMtime("/Users/a"), 300);
  const auto ids = store->subtreeDirIDs("/Users/a");
  ASSERT_EQ(ids.kind, IDs::Kind::range);
  // Both ends of the range are inclusive, and the folder itself is counted along with its six
  // descendants.
  EXPECT_EQ(ids.last - ids.first + 1, 7);
  for (const char* sibling : {"/Users/ab", "/Users/a b", "/Users/a-b", "/Users/a.b"}) {
    EXPECT_EQ(store->subtreeStats(sibling)->files, 1) << sibling;
    EXPECT_EQ(store->subtreeDirIDs(sibling).kind, IDs::Kind::range) << sibling;
    EXPECT_EQ(store->subtreeDirIDs(sibling).first, store->subtreeDirIDs(sibling).last) << sibling;
  }
}

TEST_F(SnapshotQueriesTest, DirectoryLookupsAndListings) {
  EXPECT_EQ(store->dir("/Users/ab"), (DirRow{"/Users/ab", 1000}));
  // The larger subtree comes first, 5 bytes before 3, and filesIn likewise puts 30 bytes before
  // 10.
  EXPECT_EQ(store->childDirs("/Users/a"),
            (std::vector<DirRow>{{"/Users/a/b", 5}, {"/Users/a/Library", 3}}));
  EXPECT_EQ(store->filesIn("/Users/a"), (std::vector<FileEntry>{{"a2", 30, 200}, {"a1", 10, 100}}));
  auto files = store->childFiles("/Users/a");
  // Sorted here so that the check does not depend on the order in which childFiles returns its
  // rows.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::pair<std::string, int64_t>>{{"a1", 100}, {"a2", 200}}));
  EXPECT_EQ(store->childListing("/Users/a"),
            (DirListing{store->childDirs("/Users/a"), store->filesIn("/Users/a"), true, 48}));
  EXPECT_EQ(store->childDirs("/")[0].path, "/Users");
  EXPECT_EQ(store->filesIn("/"), (std::vector<FileEntry>{{"rootfile", 1, 50}}));
}

TEST_F(SnapshotQueriesTest, UnknownPathsAndTrailingSlashesMatchNothing) {
  for (const char* p : {"/Users/a/", "/nowhere"}) {
    EXPECT_EQ(store->dir(p), std::nullopt) << p;
    EXPECT_TRUE(store->childDirs(p).empty()) << p;
    EXPECT_TRUE(store->filesIn(p).empty()) << p;
    EXPECT_TRUE(store->childFiles(p).empty()) << p;
    // An unknown path equals a default-made listing, whereas a known folder's listing carries true
    // and its subtree total.
    EXPECT_EQ(store->childListing(p), DirListing{}) << p;
    EXPECT_EQ(store->subtreeStats(p), std::nullopt) << p;
  }
  EXPECT_EQ(store->subtreeDirIDs("/nowhere"), IDs::absent());
  EXPECT_EQ(store->metaValue("no_such_key"), std::nullopt);
}

TEST_F(SnapshotQueriesTest, SubtreeEdges) {
  // An empty folder still counts itself as one directory, which tells it apart from an unknown
  // path, where the result is nullopt.
  EXPECT_EQ(store->subtreeStats("/Users/empty"), (SubtreeStats{1, 0, 0}));
  EXPECT_EQ(store->maxFileMtime("/Users/empty"), std::nullopt);
  const auto leaf = store->subtreeDirIDs("/Users/empty");
  EXPECT_EQ(leaf.kind, IDs::Kind::range);
  EXPECT_EQ(leaf.first, leaf.last);
  // The whole snapshot: every row, although "/" has no "//" descendants.
  EXPECT_EQ(store->subtreeStats("/"), (SubtreeStats{14, 9, 15049}));
  EXPECT_EQ(store->maxFileMtime("/"), 50);  // the root's own files only
}

TEST_F(SnapshotQueriesTest, IdsThatAreNotOneRunAreScattered) {
  store.reset();
  {
    SnapshotStore writer(path, false);
    // The id 1000 lies far beyond the ids of the 14 written directories, so /Users/a no longer
    // covers one run. A range stretched to include it would take in rows of other folders; the
    // count of directories must still rise from 7 to 8.
    writer.exec("INSERT INTO dirs(id, parent_id, path, subtree_bytes) VALUES(1000, 3, '/Users/a/late', 0)");
  }
  store.emplace(path, true);
  EXPECT_EQ(store->subtreeDirIDs("/Users/a"), IDs::scattered());
  EXPECT_EQ(store->subtreeStats("/Users/a")->dirs, 8);
}

// The match respects case, so "Caches" finds neither "caches" nor "Caches2". "%" and "_" are
// wildcards in SQL LIKE and would both match "Caches" here, so they must be taken literally.
TEST_F(SnapshotQueriesTest, DirsNamedKeepsOnlyExactLastComponents) {
  EXPECT_EQ(store->dirsNamed("Caches"), (std::vector<DirRow>{{"/Users/a/Library/Caches", 0}}));
  EXPECT_TRUE(store->dirsNamed("Cache%").empty());
  EXPECT_TRUE(store->dirsNamed("Cache_").empty());
  EXPECT_EQ(store->dirsNamed("a b"), (std::vector<DirRow>{{"/Users/a b", 2000}}));
}

TEST(SnapshotMetaQueries, FileIdentityNeedsExactlyOne) {
  testing::ScratchDir tmp;
  SnapshotStore store(tmp / "s.sqlite", false);
  EXPECT_FALSE(store.hasFileIdentity());
  // Only the exact text "1" counts, with no trimming and no other spelling of true, while
  // metaValue returns each value just as it was stored.
  for (auto [value, expected] : {std::pair{"1", true}, {"true", false}, {" 1", false}, {"", false}}) {
    store.setMeta("file_identity", value);
    EXPECT_EQ(store.hasFileIdentity(), expected) << "'" << value << "'";
    EXPECT_EQ(store.metaValue("file_identity"), value);
  }
}

// A failure in the middle of the rows must never pass for their end:
// exclusions and whole-folder deletions are built from these lists.
TEST_F(SnapshotQueriesTest, AFailingStepIsAnErrorInEveryLookup) {
  const std::vector<std::pair<const char*, std::function<void(SnapshotStore&)>>> lookups = {
      {"dir", [](SnapshotStore& s) { s.dir("/Users/a"); }},
      {"childDirs", [](SnapshotStore& s) { s.childDirs("/Users"); }},
      {"childFiles", [](SnapshotStore& s) { s.childFiles("/Users/a"); }},
      {"filesIn", [](SnapshotStore& s) { s.filesIn("/Users/a"); }},
      {"childListing", [](SnapshotStore& s) { s.childListing("/Users"); }},
      {"subtreeDirIDs", [](SnapshotStore& s) { s.subtreeDirIDs("/Users"); }},
      {"subtreeStats", [](SnapshotStore& s) { s.subtreeStats("/Users"); }},
      {"subtreeStats /", [](SnapshotStore& s) { s.subtreeStats("/"); }},
      {"maxFileMtime", [](SnapshotStore& s) { s.maxFileMtime("/Users"); }},
      {"metaValue", [](SnapshotStore& s) { s.metaValue("scan_root"); }},
      {"hasFileIdentity", [](SnapshotStore& s) { s.hasFileIdentity(); }},
      {"dirsNamed", [](SnapshotStore& s) { s.dirsNamed("Caches"); }},
  };
  testing::InterruptSteps interrupt(*store);
  for (const auto& [name, lookup] : lookups) {
    try {
      lookup(*store);
      // Records the failure without leaving the loop, so the remaining lookups are still tried.
      // Results are discarded in the table because only the exception matters.
      ADD_FAILURE() << name << " returned rows after a failed step";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), "interrupted") << name;
    }
  }
}

}  // namespace
}  // namespace tw
