/*
 * Checks how the files of one folder are loaded from a snapshot database into the display tree on
 * demand. A test writes a snapshot, arms a loose-files node through install(), then asks it for
 * its children; the read runs on a background thread and its outcome waits in the ManualExecutor.
 * Nothing reaches the node or its waiters until that executor is drained, so the tests decide when
 * a result lands. The cases cover the children a load yields, snapshots that do not match the
 * expected root or time, the default runner, and when the snapshot file is deleted.
 */
#include "App/Tree/VizSnapshotFileSource.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using testing::vizFolder;
using testing::vizLooseFiles;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Gives "path|name|bytes" for each node in child order, so one comparison also checks the order
// and that nothing extra was delivered.
std::vector<std::string> describe(const VizNodes& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n->path + "|" + n->name + "|" + std::to_string(n->bytes));
  return out;
}

// "/Users/me/docs" lists a (600), b (300) and an empty file; its own bytes
// are taken as 1000, so 100 bytes are unlisted.
ScanResult docsScan() {
  // The listed files sum to 900. The 1000 comes from the byte count armedDocs() passes to
  // install(), not from this scan.
  ScanTreeBuilder tree("/Users/me");
  tree.file("/Users/me/docs", "a", 600);
  tree.file("/Users/me/docs", "b", 300);
  tree.file("/Users/me/docs", "empty", 0);
  return tree.finish();
}

class VizSnapshotFileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeSnapshot(snapshot, docsScan(), "/Users/me", 1000); }

  VizSnapshotFileSource::Options options(std::optional<std::string> root = "/Users/me",
                                         std::optional<int64_t> time = 1000) {
    return {.expectedScanRoot = std::move(root),
            .expectedScanTime = time,
            .mainExecutor = executor,
            .runInBackground = threads.runner()};
  }

  // The docs folder's loose-files node under a small tree, armed by `source`.
  VizNodePtr armedDocs(const std::shared_ptr<VizSnapshotFileSource>& source) {
    loose = vizLooseFiles("/Users/me/docs", 1000, 2);
    docs = vizFolder("/Users/me/docs", 1000, 1, {loose});
    root = vizFolder("/Users/me", 1000, 0, {docs});
    // The children will sit at depth 3, the folder's own files are taken as 1000 bytes, and 3 is
    // the child count reported until they load. The false makes each child's reclaimable 0.
    source->install(loose, "/Users/me/docs", false, 3, 1000, 3);
    return loose;
  }

  // Asks for the children and delivers; answers what the waiter heard.
  std::optional<bool> load(const VizNodePtr& node) {
    // Stays empty until the callback runs, which keeps "not answered yet" apart from an answer of
    // false.
    std::optional<bool> heard;
    node->ensureChildrenLoaded([&](bool ok) { heard = ok; });
    // On an optional this tests for presence, not for the value: an early answer of false would
    // fail here too.
    EXPECT_FALSE(heard) << "delivery waits for the owning thread";
    testing::deliver(threads, *executor);
    return heard;
  }

  testing::ScratchDir data;
  std::string snapshot = data / "snapshot.sqlite";
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  // Declared after the directory and the executor, so it is destroyed before them: its destructor
  // joins any read still running while the file and the executor it uses exist.
  testing::JoinedThreads threads;
  VizNodePtr root, docs, loose;
};

TEST_F(VizSnapshotFileSourceTest, LoadsAFoldersFilesWithUnlistedSpaceAndRegistersThem) {
  auto source = VizSnapshotFileSource::reading(snapshot, options());
  auto node = armedDocs(source);
  auto index = std::make_shared<VizPathIndex>(root, nullptr, false, nullptr);
  source->setIndex(index);
  EXPECT_EQ(source->collectionCount(), 1);
  EXPECT_EQ(node->lazyChildCount(), 3);
  EXPECT_EQ(index->resolve("/Users/me/docs/a"), docs) << "not loaded yet: the folder stands in";

  EXPECT_EQ(load(node), true);
  // The last entry is what the files leave over: 1000 - 600 - 300 = 100. It carries the folder's
  // path, since no file of its own stands behind it.
  EXPECT_EQ(describe(node->children()),
            (std::vector<std::string>{"/Users/me/docs/a|a|600", "/Users/me/docs/b|b|300",
                                      "/Users/me/docs|unlisted space|100"}))
      << "files of 0 bytes are left out";
  EXPECT_EQ(node->children()[2]->syntheticKind, VizSyntheticKind::unlistedSpace);
  for (const auto& child : node->children()) {
    EXPECT_EQ(child->depth, 3);
    EXPECT_EQ(child->reclaimable, 0.0f);
    EXPECT_EQ(child->parent(), node);
  }
  EXPECT_EQ(node->lazyChildCount(), 0);
  // The index was built with folders only, so this key can only come from the load registering its
  // nodes.
  EXPECT_EQ(index->resolve("/Users/me/docs/a"), node->children()[0]);
}

// Joining "/" and "swapfile" with another separator would give "//swapfile". The one file accounts
// for all 100 bytes, so no unlisted space is added, and the true passed to install() shows up as a
// reclaimable of 1.
TEST_F(VizSnapshotFileSourceTest, FilesInTheRootOfTheDiskGetSingleSlashPaths) {
  ScanTreeBuilder tree("/");
  tree.file("/", "swapfile", 100);
  testing::writeSnapshot(snapshot, tree.finish(), "/", 1000);
  auto source = VizSnapshotFileSource::reading(snapshot, options("/", 1000));
  auto node = vizLooseFiles("/", 100, 1);
  source->install(node, "/", true, 2, 100, 1);
  EXPECT_EQ(load(node), true);
  EXPECT_EQ(describe(node->children()), (std::vector<std::string>{"/swapfile|swapfile|100"}));
  EXPECT_EQ(node->children()[0]->reclaimable, 1.0f);
}

// The root and scan time have to be checked when the files are read, because the snapshot may
// change after the source was made. Each case spoils the file between those two moments and
// expects a refusal that leaves the node as it was.
TEST_F(VizSnapshotFileSourceTest, ASnapshotThatNoLongerHoldsTheScanDeliversNothing) {
  using Change = std::function<void(const std::string& path)>;
  struct Case {
    std::string what;
    Change spoil;
  };
  // Restores the root and time that options() expects, which also gives the next case a good
  // snapshot to start from.
  const Change rewriteAsBuilt = [](const std::string& path) {
    testing::writeSnapshot(path, docsScan(), "/Users/me", 1000);
  };
  // The time "1000s" begins with the expected 1000, so a parse that stopped at the first non-digit
  // would wrongly accept it.
  const std::vector<Case> cases = {
      {"replaced by a later scan",
       [](const std::string& path) { testing::writeSnapshot(path, docsScan(), "/Users/me", 2000); }},
      {"another root",
       [](const std::string& path) { testing::writeSnapshot(path, docsScan(), "/Users/other", 1000); }},
      {"a scan time that is no number",
       [](const std::string& path) { SnapshotStore(path, false).setMeta("scan_time", "1000s"); }},
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }},
      {"not a database",
       [](const std::string& path) {
         testing::writeFile(path + ".x", 64);
         std::filesystem::rename(path + ".x", path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = VizSnapshotFileSource::reading(snapshot, options());
    auto node = armedDocs(source);
    auto index = std::make_shared<VizPathIndex>(root, nullptr, false, nullptr);
    source->setIndex(index);
    c.spoil(snapshot);
    std::vector<bool> heard;
    node->ensureChildrenLoaded([&](bool ok) { heard.push_back(ok); });
    // A second request made before the first is delivered must get its own answer, hence two
    // entries in `heard`.
    node->ensureChildrenLoaded([&](bool ok) { heard.push_back(ok); });
    testing::deliver(threads, *executor);
    EXPECT_EQ(heard, (std::vector<bool>{false, false}));
    EXPECT_TRUE(node->children().empty()) << "no unlisted space stands in for unread files";
    // A successful load brings this count to 0; here it must still be 3, as the node has yet to be
    // filled.
    EXPECT_EQ(node->lazyChildCount(), 3);
    EXPECT_EQ(index->resolve("/Users/me/docs/a"), docs);

    // The node stays armed: once the scan is back, the next call reads it.
    rewriteAsBuilt(snapshot);
    EXPECT_EQ(load(node), true);
    EXPECT_EQ(node->children().size(), 3u);
  }
}

// An empty optional turns its check off: the recorded root and time differ from those in the other
// tests, yet the files are delivered. The file paths in the scan are still under /Users/me, so the
// folder is found.
TEST_F(VizSnapshotFileSourceTest, WithoutExpectationsAnySnapshotIsRead) {
  testing::writeSnapshot(snapshot, docsScan(), "/Users/other", 5);
  auto source = VizSnapshotFileSource::reading(snapshot, options(std::nullopt, std::nullopt));
  EXPECT_EQ(load(armedDocs(source)), true);
  EXPECT_EQ(loose->children().size(), 3u);
}

TEST_F(VizSnapshotFileSourceTest, TheDefaultRunnerReadsOnAnotherThread) {
  VizSnapshotFileSource::Options opts = options();
  opts.runInBackground = nullptr;
  // The source is a temporary, so after this line the test holds no reference to it and the load
  // must complete regardless.
  auto node = armedDocs(VizSnapshotFileSource::reading(snapshot, opts));
  std::optional<bool> heard;
  node->ensureChildrenLoaded([&](bool ok) { heard = ok; });
  const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
  // The default runner's thread is not in `threads`, so there is nothing to join. The loop polls
  // for the queued delivery instead, and the deadline turns a lost one into a failure rather than
  // a hang.
  while (executor->pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  executor->drain();
  EXPECT_EQ(heard, true);
}

TEST_F(VizSnapshotFileSourceTest, TheLiveSnapshotIsNeverOwnedOrDeleted) {
  {
    auto plain = VizSnapshotFileSource::reading(snapshot, options());
    EXPECT_FALSE(plain->ownsSnapshot());
    auto viaClone = VizSnapshotFileSource::withReadClone(snapshot, options());
    // Whether a clone can be made depends on the file system holding the scratch directory, so
    // both outcomes are accepted.
    if (viaClone->snapshotPath() == snapshot) {
      EXPECT_FALSE(viaClone->ownsSnapshot()) << "no clone here: the live file is read, not owned";
    }
    EXPECT_EQ(load(armedDocs(viaClone)), true);
  }
  // Both sources have left their scope by now, so one that deleted the live file on its way out
  // would be caught.
  EXPECT_TRUE(exists(snapshot));

  VizSnapshotFileSource::Options noExecutor = options();
  noExecutor.mainExecutor = nullptr;
  EXPECT_THROW(VizSnapshotFileSource::reading(snapshot, noExecutor), std::invalid_argument);
  EXPECT_THROW(VizSnapshotFileSource::withReadClone(snapshot, noExecutor), std::invalid_argument);
}

// Needs a file system that can clone files, hence the btrfs mount; without one the test is
// skipped.
TEST_F(VizSnapshotFileSourceTest, AnOwnedCloneGoesWhenTheLastPendingNodeHasLoaded) {
  auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, data / "vol");
  if (!mount) GTEST_SKIP() << "no loop-mounted btrfs here";
  const std::string live = mount->mountPoint() + "/snapshot.sqlite";
  testing::writeSnapshot(live, docsScan(), "/Users/me", 1000);
  auto source = VizSnapshotFileSource::withReadClone(live, options());
  ASSERT_TRUE(source->ownsSnapshot());
  const std::string clone = source->snapshotPath();
  EXPECT_NE(clone, live);
  auto node = armedDocs(source);
  // Drops the test's own reference. The armed node must keep the source, and with it the clone,
  // alive until it has loaded.
  source.reset();
  EXPECT_TRUE(exists(clone)) << "the pending node still needs the clone";

  // A newer scan landing on the live file does not reach the clone.
  testing::writeSnapshot(live, docsScan(), "/Users/me", 2000);
  // Success shows that the clone was read: it still records time 1000, while the live file now
  // says 2000 and would be refused.
  EXPECT_EQ(load(node), true);
  EXPECT_FALSE(exists(clone));
  EXPECT_TRUE(exists(live));
}

}  // namespace
}  // namespace tw
