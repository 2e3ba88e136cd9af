/*
 * Checks the tree node itself: identity, sizes and collection figures under editing, child lists
 * that load on demand, and virtual buckets that group members without owning a place in the tree.
 * Edits are made at the bottom of a small tree and the effect is read at each ancestor. Lazy
 * loading runs against a scripted loader that stores its completions, so a test decides when a
 * load succeeds, fails or comes too late. The bucket test changes the real tree first and then
 * refreshes the bucket, which does not notice removals before that.
 */
#include "App/Tree/VizNode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unordered_map>

#include "App/Tree/VizTestSupport.hpp"

namespace tw {
namespace {

using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

TEST(VizNode, IdentityIsTheObjectAndIdsAreUniqueAcrossThreads) {
  auto a = vizFile("/r/a", 10);
  auto twin = vizFile("/r/a", 10);
  EXPECT_NE(a, twin) << "equal fields do not make the same node";
  EXPECT_NE(a->id, twin->id);
  EXPECT_GT(twin->id, a->id) << "ids rise in creation order";
  // Keyed by the shared pointer, which hashes and compares by address, so the twins take two
  // entries.
  std::unordered_map<VizNodePtr, int> byNode{{a, 1}, {twin, 2}};
  EXPECT_EQ(byNode.at(a), 1);
  EXPECT_EQ(byNode.at(twin), 2);

  constexpr int kThreads = 4, kEach = 500;
  // The outer vector has its full size before the threads start and each thread appends to its own
  // list, so no lock is needed; the lists are read only after the joins.
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(vizFile("/x", 1)->id);
    });
  }
  for (auto& t : threads) t.join();
  std::set<int64_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
}

TEST(VizNode, ConstructionParentsChildrenAndDescribesOnlyCollections) {
  auto folder = vizFolder("/r/f", 20, 1, {vizFile("/r/f/a", 10), vizFile("/r/f/b", 7), vizFile("/r/f/c", 3)});
  for (const auto& child : folder->children()) EXPECT_EQ(child->parent(), folder);
  // The figures stay 0 although there are three children, because a plain folder is not a
  // collection.
  EXPECT_EQ(folder->collectionItemCount(), 0);
  EXPECT_EQ(folder->collectionLargest(), 0);
  EXPECT_EQ(folder->collectionSmallest(), 0);

  auto loose = vizLooseFiles("/r/f", 20, 2, {vizFile("/r/f/a", 10), vizFile("/r/f/b", 7), vizFile("/r/f/c", 3)});
  EXPECT_EQ(loose->collectionItemCount(), 3);
  EXPECT_EQ(loose->collectionLargest(), 10);
  EXPECT_EQ(loose->collectionSmallest(), 3);
  EXPECT_FALSE(loose->collectionHasFolder());
  EXPECT_EQ(vizStoredName(VizSyntheticKind::hiddenSpace), "system data");
}

// root(600) > mid(300) > leaf(150) > {file 100, file 50}
struct ThreeLevels {
  // Members are initialised in declaration order, so children have to stand above the folder that
  // takes them. The sizes are passed in by hand and have to add up: 100 + 50 = 150, 150 + 150 =
  // 300, 300 + 300 = 600.
  VizNodePtr file100 = vizFile("/r/m/l/big", 100, 3);
  VizNodePtr file50 = vizFile("/r/m/l/small", 50, 3);
  VizNodePtr leaf = vizFolder("/r/m/l", 150, 2, {file100, file50});
  VizNodePtr mid = vizFolder("/r/m", 300, 1, {leaf, vizFile("/r/m/x", 150, 2)});
  VizNodePtr root = vizFolder("/r", 600, 0, {mid, vizFile("/r/y", 300, 1)});
};

TEST(VizNode, RemoveAndInsertPropagateBytesToTheRootAndKeepDepth) {
  ThreeLevels t;
  // Taking out 100 bytes lowers each ancestor by the same amount: 150 to 50, 300 to 200, 600 to
  // 500. The returned index is what the undo below needs.
  auto index = t.leaf->removeChild(t.file100);
  ASSERT_EQ(index, 0);
  EXPECT_EQ(t.file100->parent(), nullptr);
  EXPECT_EQ(t.file100->depth, 3);
  EXPECT_EQ(t.leaf->bytes, 50);
  EXPECT_EQ(t.mid->bytes, 200);
  EXPECT_EQ(t.root->bytes, 500);
  EXPECT_EQ(t.leaf->children().size(), 1u);

  // Not a child (any more): nothing changes.
  EXPECT_EQ(t.leaf->removeChild(t.file100), std::nullopt);
  // A grandchild does not count as a child: file50 belongs to the leaf, so mid refuses it.
  EXPECT_EQ(t.mid->removeChild(t.file50), std::nullopt);
  EXPECT_EQ(t.root->bytes, 500);

  // Undo: back at the same index, same sizes, same order.
  t.leaf->insertChild(t.file100, *index);
  EXPECT_EQ(t.leaf->children(), (VizNodes{t.file100, t.file50}));
  EXPECT_EQ(t.file100->parent(), t.leaf);
  EXPECT_EQ(t.root->bytes, 600);
  EXPECT_EQ(t.file100->depth, 3);
}

TEST(VizNode, InsertClampsTheIndexAndRefreshesCollectionStats) {
  auto loose = vizLooseFiles("/r", 15, 1, {vizFile("/r/a", 10)});
  auto first = vizFile("/r/b", 2);
  auto last = vizFile("/r/c", 3);
  // An index below zero means the front and one past the end means the back.
  loose->insertChild(first, -4);
  loose->insertChild(last, 99);
  EXPECT_EQ(loose->children().front(), first);
  EXPECT_EQ(loose->children().back(), last);
  // Started at 15 with a single 10-byte file listed. The expected 20 is 15 + 2 + 3, so inserting
  // adjusts the stored size; summing the children would give 15.
  EXPECT_EQ(loose->bytes, 20);
  EXPECT_EQ(loose->collectionItemCount(), 3);
  EXPECT_EQ(loose->collectionSmallest(), 2);
  loose->removeChild(first);
  EXPECT_EQ(loose->collectionSmallest(), 3);
}

TEST(VizNode, RemovedNodesStayAliveWhileHeld) {
  ThreeLevels t;
  // A weak pointer watches without keeping the node alive, so it can tell when the last owner lets
  // go.
  std::weak_ptr<VizNode> watch = t.leaf;
  VizNodePtr held = t.leaf;
  t.mid->removeChild(t.leaf);
  t.leaf.reset();
  t.root.reset();
  t.mid.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(held->children().size(), 2u) << "the removed node keeps its own subtree";
  held.reset();
  // The two files are still held by the fixture and have the leaf as parent, so this also shows
  // that a parent link does not own its target.
  EXPECT_TRUE(watch.expired());
}

// A loader whose deliveries the test triggers by hand.
struct ScriptedLoader {
  int calls = 0;
  std::vector<VizNode::LoadCompletion> completions;
  VizNode::Loader loader() {
    return [this](VizNode::LoadCompletion completion) {
      ++calls;
      completions.push_back(std::move(completion));
    };
  }
};

TEST(VizNode, LazyLoadRunsOnceForConcurrentCallersAndRetriesAfterFailure) {
  auto loose = vizLooseFiles("/r", 30, 1);
  ScriptedLoader script;
  VizNodes announced;
  loose->installLazyChildren(2, script.loader(), [&](const VizNodes& nodes) { announced = nodes; });
  EXPECT_EQ(loose->collectionItemCount(), 2) << "the count shows before loading";
  EXPECT_EQ(loose->collectionLargest(), 0);

  std::vector<std::string> heard;
  // The second caller joins the load already under way: one loader call, two waiters, answered in
  // the order they asked.
  loose->ensureChildrenLoaded([&](bool ok) { heard.push_back(ok ? "1:true" : "1:false"); });
  loose->ensureChildrenLoaded([&](bool ok) { heard.push_back(ok ? "2:true" : "2:false"); });
  EXPECT_EQ(script.calls, 1);
  EXPECT_TRUE(loose->lazyChildrenLoading());

  // An empty optional reports failure. Both waiters hear it, nothing is announced, and the count
  // of 2 stays so that a later call can try again.
  script.completions.back()(std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::string>{"1:false", "2:false"}));
  EXPECT_EQ(loose->lazyChildCount(), 2) << "a failed load leaves the node pending";
  EXPECT_FALSE(loose->lazyChildrenLoading());
  EXPECT_TRUE(announced.empty());

  heard.clear();
  loose->ensureChildrenLoaded([&](bool ok) { heard.push_back(ok ? "3:true" : "3:false"); });
  // Fatal because back() below has to be the completion of the second load, not the used one of
  // the first.
  ASSERT_EQ(script.calls, 2);
  auto a = vizFile("/r/a", 20), b = vizFile("/r/b", 10);
  script.completions.back()(VizNodes{a, b});
  EXPECT_EQ(heard, (std::vector<std::string>{"3:true"}));
  EXPECT_EQ(loose->children(), (VizNodes{a, b}));
  EXPECT_EQ(a->parent(), loose);
  EXPECT_EQ(announced, (VizNodes{a, b}));
  EXPECT_EQ(loose->lazyChildCount(), 0);
  EXPECT_EQ(loose->collectionLargest(), 20);

  // Loaded: answered at once, the loader is not run again.
  bool again = false;
  loose->ensureChildrenLoaded([&](bool ok) { again = ok; });
  EXPECT_TRUE(again);
  EXPECT_EQ(script.calls, 2);
}

TEST(VizNode, LazyArmingIsIgnoredWithChildrenOrNoItems) {
  ScriptedLoader script;
  auto withChildren = vizLooseFiles("/r", 5, 1, {vizFile("/r/a", 5)});
  // No children and an item count of 0: there is nothing to wait for, so arming must not leave the
  // node pending.
  auto noItems = vizLooseFiles("/s", 5, 1);
  withChildren->installLazyChildren(3, script.loader(), nullptr);
  noItems->installLazyChildren(0, script.loader(), nullptr);
  EXPECT_EQ(withChildren->lazyChildCount(), 0);
  EXPECT_EQ(withChildren->collectionItemCount(), 1);
  EXPECT_EQ(noItems->lazyChildCount(), 0);
  int answers = 0;
  // Nodes that were never armed answer true at once, which brings the count to 2 without a loader
  // call.
  for (const auto& node : {withChildren, noItems}) node->ensureChildrenLoaded([&](bool ok) { answers += ok; });
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(script.calls, 0);
}

TEST(VizNode, ANodeReleasedDuringItsLoadCallsNoWaiter) {
  auto loose = vizLooseFiles("/r", 5, 1);
  ScriptedLoader script;
  loose->installLazyChildren(1, script.loader(), nullptr);
  bool called = false;
  loose->ensureChildrenLoaded([&](bool) { called = true; });
  // Drops the test's only pointer while the load is still open. The stored completion then runs
  // for a node that is gone and must not reach the waiter.
  loose.reset();
  script.completions.back()(VizNodes{vizFile("/r/a", 5)});
  EXPECT_FALSE(called);
}

TEST(VizVirtualBucketCache, FoldsAttachedMembersAndKeepsOneNodePerParentAndKind) {
  auto a = vizFolder("/r/a", 300, 1), b = vizFolder("/r/b", 100, 1), c = vizFolder("/r/c", 50, 1);
  a->reclaimable = 1;  // 300 of 400 reclaimable
  auto root = vizFolder("/r", 450, 0, {a, b, c});
  VizVirtualBucketCache cache;
  auto bucket = cache.bucket(root, VizSyntheticKind::smallerFolders, {a, b});
  EXPECT_TRUE(bucket->isVirtual);
  EXPECT_FALSE(bucket->isFile);
  EXPECT_EQ(bucket->name, "smaller folders");
  EXPECT_EQ(bucket->path, "/r");
  EXPECT_EQ(bucket->depth, 1);
  EXPECT_EQ(bucket->parent(), root);
  EXPECT_EQ(root->children().size(), 3u) << "the bucket is not one of the parent's children";
  EXPECT_EQ(bucket->bytes, 400);
  EXPECT_FLOAT_EQ(bucket->reclaimable, 0.75f);
  EXPECT_EQ(bucket->collectionItemCount(), 2);
  EXPECT_EQ(bucket->collectionLargest(), 300);
  EXPECT_EQ(bucket->collectionSmallest(), 100);
  EXPECT_TRUE(bucket->collectionHasFolder());
  EXPECT_EQ(a->parent(), root) << "members keep their real parent";

  // The same parent and kind return the same node with its members replaced: 100 + 50 = 150 bytes.
  // Whoever holds the earlier pointer sees the new content.
  auto again = cache.bucket(root, VizSyntheticKind::smallerFolders, {b, c});
  EXPECT_EQ(again, bucket);
  EXPECT_EQ(again->bytes, 150);
  EXPECT_NE(cache.bucket(root, VizSyntheticKind::remainingFiles, {b, c}), bucket);

  // Members removed from their folder drop out.
  root->removeChild(b);
  root->removeChild(c);
  bucket->refreshVirtualAttached();
  EXPECT_TRUE(bucket->children().empty());
  EXPECT_EQ(bucket->bytes, 0);
  // With no bytes left there is nothing to divide by, and the fraction has to come out as 0.
  EXPECT_EQ(bucket->reclaimable, 0);
  EXPECT_EQ(bucket->collectionItemCount(), 0);
  EXPECT_EQ(bucket->collectionSmallest(), 0);
}

}  // namespace
}  // namespace tw
