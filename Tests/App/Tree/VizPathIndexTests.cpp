#include "App/Tree/VizPathIndex.hpp"

#include <gtest/gtest.h>

#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

TEST(VizPathIndex, TrimmedKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"}, {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"//a", "/a"}, {"///a/", "/a"}, {"/a/./b", "/a/./b"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(VizPathIndex::trimmed(path), key) << path;
  EXPECT_EQ(VizPathIndex::canonical("/a/./b/../c//d/"), "/a/c/d");
  EXPECT_EQ(VizPathIndex::canonical("/../a"), "/a");
}

// /r (folders a, a/b, a/b/deep; files a/f1, a/b/f2; system data; a bucket)
struct IndexedTree {
  VizNodePtr f1 = vizFile("/r/a/f1", 10, 3);
  VizNodePtr aLoose = vizLooseFiles("/r/a", 10, 2, {f1});
  VizNodePtr f2 = vizFile("/r/a/b/f2", 5, 4);
  VizNodePtr bLoose = vizLooseFiles("/r/a/b", 5, 3, {f2});
  VizNodePtr deep = vizFolder("/r/a/b/deep", 7, 3, {vizFile("/r/a/b/deep/x", 7, 4)});
  VizNodePtr b = vizFolder("/r/a/b", 12, 2, {deep, bLoose});
  VizNodePtr a = vizFolder("/r/a", 22, 1, {b, aLoose});
  VizNodePtr hidden = VizNode::make({.name = "system data", .path = "/r/hidden", .bytes = 100, .isFile = true,
                                     .depth = 1, .isInert = true, .syntheticKind = VizSyntheticKind::hiddenSpace});
  VizNodePtr root = vizFolder("/r", 122, 0, {a, hidden});
};

TEST(VizPathIndex, ResolvesTrimmedAndStandardisedPathsToAttachedNodes) {
  IndexedTree t;
  std::vector<int64_t> progress;
  BuildMeter meter;
  meter.begin(100);
  VizPathIndex folders(t.root, &meter, false, [&](int64_t n) { progress.push_back(n); });
  EXPECT_EQ(progress, (std::vector<int64_t>{10})) << "every node visited once";
  EXPECT_DOUBLE_EQ(*meter.fraction(), 0.10);

  const std::vector<std::pair<std::string, VizNodePtr>> cases = {
      {"/r", t.root},
      {"/r/a/b", t.b},
      {"/r/a/b/", t.b},
      {"//r/a/b//", t.b},
      {"/r/a/./b/../b", t.b},
      {"/r/a/b/f2", t.b},          // files are not keys of a folders-only index
      {"/r/a/b/nothing/here", t.b},
      {"/r/hidden", t.root},       // inert nodes are never keys
      {"/elsewhere/r/a", nullptr},
      {"/", nullptr},
      {"relative", nullptr},
  };
  for (const auto& [path, node] : cases) EXPECT_EQ(folders.resolve(path), node) << path;

  VizPathIndex withFiles(t.root, nullptr, true, nullptr);
  EXPECT_EQ(withFiles.resolve("/r/a/b/f2"), t.f2);
  EXPECT_EQ(withFiles.resolve("/r/a"), t.a) << "the loose-files node is never a key";

  // A removed folder resolves to its nearest attached ancestor.
  t.b->removeChild(t.deep);
  EXPECT_EQ(withFiles.resolve("/r/a/b/deep/x"), t.b);
  t.root->removeChild(t.a);
  EXPECT_EQ(withFiles.resolve("/r/a/b/f2"), t.root);

  // Registering adds loaded nodes below the given ones.
  auto late = vizFolder("/r/late", 1, 1, {vizFile("/r/late/z", 1, 2)});
  t.root->insertChild(late, 0);
  withFiles.registerNodes({late});
  EXPECT_EQ(withFiles.resolve("/r/late/z"), late->children()[0]);
}

// Keys view the path text of the node they map to, so a node registered
// at a path already indexed must take the old key away with the old node.
TEST(VizPathIndex, ANodeRegisteredAtAnIndexedPathReplacesTheOldOneAndLetsItGo) {
  VizNodePtr old = vizFolder("/r/x", 1, 1);
  VizNodePtr untrimmed = vizFolder("/r/y/", 1, 1);
  auto root = vizFolder("/r", 2, 0, {old, untrimmed});
  VizPathIndex index(root, nullptr, false, nullptr);
  EXPECT_EQ(index.resolve("/r/y"), untrimmed) << "a path trimmed() changes is a key too";
  const std::weak_ptr<VizNode> oldWatch = old;
  root->removeChild(old);
  old.reset();
  EXPECT_FALSE(oldWatch.expired()) << "the index keeps what it indexed";

  auto fresh = vizFolder("/r/x", 1, 1);
  root->insertChild(fresh, 0);
  index.registerNodes({fresh});
  EXPECT_TRUE(oldWatch.expired());
  for (const char* path : {"/r/x", "/r/x/", "/r/x/below"}) EXPECT_EQ(index.resolve(path), fresh) << path;
  index.registerNodes({fresh, fresh});
  EXPECT_EQ(index.resolve("/r/x"), fresh) << "registering the same node again changes nothing";
  EXPECT_EQ(index.resolve("/r/y/z"), untrimmed);
}

// Nodes registered again and again at one key, under the spellings
// trimmed() folds together: the index keeps one key text at most, none once
// the node's own path is the key, and every lookup finds the latest node
// (a key left viewing a dropped text fails here under ASan).
TEST(VizPathIndex, KeyTextsOfUntrimmedPathsDoNotPileUpOverReRegistrations) {
  auto root = vizFolder("/r", 1, 0);
  VizPathIndex index(root, nullptr, false, nullptr);
  const struct {
    const char* path;
    size_t ownedKeys;
  } steps[] = {{"/r/y/", 1}, {"/r/y//", 1}, {"/r/y/", 1}, {"/r/y", 0}, {"//r/y", 1}, {"/r/y", 0}};
  for (const auto& step : steps) {
    auto node = vizFolder(step.path, 1, 1);
    root->insertChild(node, 0);
    index.registerNodes({node});
    EXPECT_EQ(index.ownedKeyCount(), step.ownedKeys) << step.path;
    for (const char* lookup : {"/r/y", "/r/y/", "/r/y/below"}) EXPECT_EQ(index.resolve(lookup), node) << step.path;
  }

  // One batch naming a new key twice, in either spelling first: one node
  // takes the key, and a key text is kept only while that node's own path
  // is not the key.
  const struct {
    const char* first;
    const char* second;
    const char* key;
  } batches[] = {{"/r/z/", "/r/z", "/r/z"}, {"/r/w", "/r/w/", "/r/w"}};
  size_t kept = index.ownedKeyCount();
  for (const auto& batch : batches) {
    auto first = vizFolder(batch.first, 1, 1);
    auto second = vizFolder(batch.second, 1, 1);
    root->insertChild(first, 0);
    root->insertChild(second, 0);
    index.registerNodes({first, second});
    const VizNodePtr holder = index.resolve(batch.key);
    ASSERT_TRUE(holder == first || holder == second) << batch.key;
    for (const char* lookup : {batch.first, batch.second}) EXPECT_EQ(index.resolve(lookup), holder) << lookup;
    if (holder->path != batch.key) ++kept;
    EXPECT_EQ(index.ownedKeyCount(), kept) << batch.key;
  }
}

TEST(VizPathIndex, UnderTheDiskRootEveryAbsolutePathReachesTheRoot) {
  auto etc = vizFolder("/etc", 1, 1);
  auto root = vizFolder("/", 1, 0, {etc});
  VizPathIndex index(root, nullptr, false, nullptr);
  EXPECT_EQ(index.resolve("/etc/hosts"), etc);
  EXPECT_EQ(index.resolve("/usr/lib"), root);
}

class VizPathIndexMaterialize : public ::testing::Test {
 protected:
  void SetUp() override {
    ScanTreeBuilder tree("/m");
    for (const char* name : {"a", "b", "c"}) tree.file("/m/docs", name, 100);
    tree.file("/m/docs/sub", "d", 50);
    tree.file("/m/music", "song", 70);
    auto scan = tree.finish();
    testing::writeSnapshot(snapshot, scan, "/m", 7);
    source = VizSnapshotFileSource::reading(
        snapshot, {.expectedScanRoot = "/m", .expectedScanTime = 7, .mainExecutor = executor,
                   .runInBackground = [this](std::function<void()> work) {
                     ++reads;
                     threads.runner()(std::move(work));
                   }});
    int64_t built = 0;
    root = VizModel::buildDirectory(*scan.root, "m", 0, false, source, built, nullptr);
    index = std::make_shared<VizPathIndex>(root, nullptr, false, nullptr);
    source->setIndex(index);
  }

  // Runs materializeExact to its end, delivering loads as they come.
  void materialize(const std::vector<std::string>& paths) {
    bool done = false;
    index->materializeExact(paths, [&] { done = true; });
    for (int round = 0; round < 10 && !done; ++round) testing::deliver(threads, *executor);
    EXPECT_TRUE(done);
  }

  testing::ScratchDir data;
  std::string snapshot = data / "snapshot.sqlite";
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  testing::JoinedThreads threads;
  int reads = 0;
  std::shared_ptr<VizSnapshotFileSource> source;
  VizNodePtr root;
  std::shared_ptr<VizPathIndex> index;
};

TEST_F(VizPathIndexMaterialize, LoadsEachHoldingListOnceThenResolvesExactly) {
  auto docs = index->resolve("/m/docs");
  ASSERT_EQ(docs->path, "/m/docs");
  EXPECT_EQ(index->resolve("/m/docs/a"), docs);

  materialize({"/m/docs/a", "/m/docs/b/", "/m/docs/./c", "/m/nowhere/x", "/m/docs/sub", "/m/music/song"});
  EXPECT_EQ(reads, 2) << "docs and music, each once; the folder path itself needs nothing";
  for (const char* name : {"a", "b", "c"}) {
    auto file = index->resolve(std::string("/m/docs/") + name);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isFile);
    EXPECT_EQ(file->name, name);
  }
  EXPECT_EQ(index->resolve("/m/music/song")->name, "song");
  EXPECT_EQ(index->resolve("/m/docs/sub/d"), index->resolve("/m/docs/sub")) << "not asked for, not loaded";

  materialize({"/m/docs/a", "/m/docs/zzz"});
  EXPECT_EQ(reads, 2) << "loaded lists are not read again";
}

}  // namespace
}  // namespace tw
