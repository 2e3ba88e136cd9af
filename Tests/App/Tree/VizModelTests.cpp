/*
 * Checks how a disk scan becomes a tree of folders, file collections and placeholder nodes, and
 * how those nodes are named. The build tests describe a small scan in memory, pass it to buildTree
 * and compare names, sizes, order and reclaimable fractions; the naming tests put nodes together
 * by hand. The last test scans real files, saves them as a snapshot, rebuilds the folders from it
 * with file lists still pending, and requires the same tree as the direct build. There the order
 * counts: the pending lists have to be delivered before the trees are compared.
 */
#include "App/Tree/VizModel.hpp"

#include <gtest/gtest.h>

#include "App/Tree/VizSnapshotFileSource.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

// Gives the first child with this name, or null when there is none. The last test relies on the
// null to show that the folder without bytes got no node.
VizNodePtr childNamed(const VizNodePtr& node, const std::string& name) {
  for (const auto& child : node->children()) {
    if (child->name == name) return child;
  }
  return nullptr;
}

// Writes each child as "name:bytes" in tree order, so that one comparison covers names, sizes and
// sorting and a failure prints the whole list.
std::vector<std::string> childNames(const VizNodePtr& node) {
  std::vector<std::string> names;
  for (const auto& child : node->children()) names.push_back(child->name + ":" + std::to_string(child->bytes));
  return names;
}

// The same folders, sizes, fractions and collections, node for node.
void expectSameTree(const VizNodePtr& a, const VizNodePtr& b) {
  ASSERT_TRUE(a && b);
  SCOPED_TRACE(a->path + " / " + a->name);
  EXPECT_EQ(a->name, b->name);
  EXPECT_EQ(a->path, b->path);
  EXPECT_EQ(a->bytes, b->bytes);
  // The fractions are compared exactly, without a tolerance, so both builders have to round in the
  // same way. Ids are left out because separate nodes never share one.
  EXPECT_EQ(a->reclaimable, b->reclaimable);
  EXPECT_EQ(a->isFile, b->isFile);
  EXPECT_EQ(a->depth, b->depth);
  EXPECT_EQ(a->syntheticKind, b->syntheticKind);
  // This has to be fatal: the loop below indexes both child lists with one counter, and only equal
  // lists make that valid. It leaves this call alone, so siblings higher up are still compared.
  ASSERT_EQ(childNames(a), childNames(b));
  for (size_t i = 0; i < a->children().size(); ++i) expectSameTree(a->children()[i], b->children()[i]);
}

TEST(VizModel, CompleteBuildOrdersFoldersAndFoldsFilesWithUnlistedSpace) {
  ScanTreeBuilder tree("/Users/me");
  tree.file("/Users/me", "big.iso", 5000);
  tree.file("/Users/me/b", "x", 100);
  tree.file("/Users/me/a", "y", 100);
  tree.file("/Users/me/empty", "zero", 0);
  // The two records add up to 650 and the extra 350 brings the folder to 1000, level with "n".
  // That tie is what puts the sort by name to the test.
  tree.file("/Users/me/u", "one", 600);
  tree.file("/Users/me/u", "two", 50);
  tree.dir("/Users/me/u")->ownFileBytes += 350;  // bytes no record accounts for
  tree.dir("/Users/me/n")->ownFileBytes = 1000;  // no listed files at all
  // Own bytes end at 400 while the listed file says 500. The difference is negative, so no
  // unlisted entry may appear, and the folder's size follows its own bytes rather than its list.
  tree.file("/Users/me/over", "f", 500);
  tree.dir("/Users/me/over")->ownFileBytes -= 100;  // records exceed own bytes
  auto result = tree.finish();
  // Each record of 1 byte or more once while grouping and once with its
  // folder, plus one per folder built (root, a, b, u, n, over).
  const int64_t positiveRecords = 6, builtFolders = 6;
  BuildMeter meter;
  meter.begin(1000);
  auto root = VizModel::buildTree(result, 0, &meter);
  // Worked out: (2 * 6 + 6) / 1000 = 0.018. The zero-byte record and its folder add nothing to the
  // meter.
  EXPECT_DOUBLE_EQ(*meter.fraction(), (2 * positiveRecords + builtFolders) / 1000.0);

  EXPECT_EQ(root->name, "me");
  EXPECT_EQ(root->depth, 0);
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"n:1000", "u:1000", "over:400", "a:100", "b:100",
                                                        "loose files:5000"}))
      << "equal sizes by name, the empty folder left out, loose files last although largest";

  // A folder without sub-folders still wraps its files in a collection, so its front child is that
  // collection and the files lie one level deeper, at depth 3.
  auto u = childNamed(root, "u")->children().front();
  EXPECT_EQ(u->syntheticKind, VizSyntheticKind::looseFiles);
  EXPECT_EQ(u->depth, 2);
  // The 350 bytes are sorted by size among the real files, unlike the collection itself, which
  // goes last among folders.
  EXPECT_EQ(childNames(u), (std::vector<std::string>{"one:600", "unlisted space:350", "two:50"}));
  EXPECT_EQ(u->children()[0]->path, "/Users/me/u/one");
  EXPECT_EQ(u->children()[0]->depth, 3);
  EXPECT_EQ(u->children()[1]->syntheticKind, VizSyntheticKind::unlistedSpace);
  EXPECT_EQ(u->children()[1]->path, "/Users/me/u");

  auto n = childNamed(root, "n")->children().front();
  EXPECT_EQ(childNames(n), (std::vector<std::string>{"unlisted space:1000"}));
  auto over = childNamed(root, "over")->children().front();
  EXPECT_EQ(over->bytes, 400);
  EXPECT_EQ(childNames(over), (std::vector<std::string>{"f:500"}));
}

TEST(VizModel, FilesDirectlyInTheRootOfTheDiskGetSingleSlashPaths) {
  ScanTreeBuilder tree("/");
  tree.file("/", "swapfile", 100);
  tree.file("/etc", "hosts", 10);
  auto root = VizModel::buildTree(tree.finish(), 0, nullptr);
  EXPECT_EQ(root->name, "/");
  // The loose files come after the sub-folders whatever their size, so the back child is the
  // collection with "swapfile" and the front child is "etc".
  auto loose = root->children().back();
  ASSERT_EQ(loose->children().size(), 1u);
  // Joining the root "/" and a name with another slash would give "//swapfile".
  EXPECT_EQ(loose->children()[0]->path, "/swapfile");
  EXPECT_EQ(root->children().front()->children().front()->children().front()->path, "/etc/hosts");
}

TEST(VizModel, ReclaimableFractionsFollowTheNamedFolders) {
  struct Case {
    std::string root;
    std::string reclaimablePath;  // where the named folder's file lies
    float rootFraction;
    float parentFraction;  // of the named folder's parent
  };
  // In both cases the files hold 400 + 600 + 1000 = 2000 bytes. Under "/p" only the 400 in
  // node_modules count, giving 0.2 for the root and 400 / 1000 = 0.4 for "b". In the second case
  // the root itself is a named folder, so everything below it counts in full.
  const std::vector<Case> cases = {
      {"/p", "/p/a/b/node_modules/pkg", 400.0f / 2000.0f, 400.0f / 1000.0f},
      {"/x/Caches", "/x/Caches/a/b/node_modules/pkg", 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ScanTreeBuilder tree(c.root);
    tree.file(c.reclaimablePath, "index.js", 400);
    tree.file(c.root + "/a/b", "own", 600);
    tree.file(c.root, "top", 1000);
    auto root = VizModel::buildTree(tree.finish(), 0, nullptr);
    EXPECT_FLOAT_EQ(root->reclaimable, c.rootFraction);
    // Index 0 is the sub-folder at both steps, "a" and then "b", since loose files sort last even
    // where they are larger.
    auto b = root->children()[0]->children()[0];
    EXPECT_FLOAT_EQ(b->reclaimable, c.parentFraction);
    auto modules = childNamed(b, "node_modules");
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->reclaimable, 1.0f);
    // Goes through "pkg" to its file collection, to show that the full fraction is handed down to
    // folders, collections and single files alike.
    auto files = modules->children()[0]->children()[0];
    EXPECT_EQ(files->reclaimable, 1.0f);
    EXPECT_EQ(files->children()[0]->reclaimable, 1.0f);
  }
}

TEST(VizModel, HiddenBytesBecomeAnInertLastChildAndDiluteTheFraction) {
  ScanTreeBuilder tree("/h");
  tree.file("/h/tmp", "t", 300);
  tree.file("/h/docs", "d", 1200);
  auto result = tree.finish();
  auto plain = VizModel::buildTree(result, 0, nullptr);
  // Only the 300 bytes in "tmp" are reclaimable: 300 / 1500 = 0.2.
  EXPECT_FLOAT_EQ(plain->reclaimable, 0.2f);
  EXPECT_EQ(plain->children().size(), 2u);

  auto withHidden = VizModel::buildTree(result, 500, nullptr);
  EXPECT_EQ(withHidden->bytes, 2000);
  // The 500 hidden bytes enlarge the total but not the reclaimable part: 300 / 2000 = 0.15.
  EXPECT_FLOAT_EQ(withHidden->reclaimable, 0.15f);
  auto hidden = withHidden->children().back();
  EXPECT_EQ(hidden->name, "system data");
  EXPECT_EQ(hidden->syntheticKind, VizSyntheticKind::hiddenSpace);
  EXPECT_TRUE(hidden->isInert);
  EXPECT_EQ(hidden->depth, 1);
  EXPECT_EQ(hidden->path, "/h");
}

TEST(VizModel, DisplayNamesAndCollectionSummaries) {
  // Member sizes run upwards from 10, so twelve members span 10 to 21, the extremes expected from
  // the summary further down.
  auto bucketOf = [](VizSyntheticKind kind, int count) {
    VizNodes members;
    for (int i = 0; i < count; ++i) members.push_back(vizFolder("/r/m" + std::to_string(i), 10 + i, 1));
    auto parent = vizFolder("/r", 0, 0, members);
    auto bucket = VizNode::makeVirtualBucket(kind, parent, members);
    return std::make_pair(parent, bucket);  // the parent keeps the members attached
  };
  auto [p12, folders12] = bucketOf(VizSyntheticKind::smallerFolders, 12);
  auto [p1, folders1] = bucketOf(VizSyntheticKind::smallerFolders, 1);
  // The members are folders here too, yet the expected label says "files": the noun follows the
  // kind of the bucket, not what it holds.
  auto [p2, remaining2] = bucketOf(VizSyntheticKind::remainingFiles, 2);
  auto oneFile = vizLooseFiles("/r", 5, 1, {vizFile("/r/a", 5)});
  auto unlisted = VizNode::make({.name = "unlisted space", .path = "/r", .bytes = 9, .isFile = true,
                                 .syntheticKind = VizSyntheticKind::unlistedSpace});
  auto hidden = VizNode::make({.name = "system data", .path = "/", .bytes = 9, .isFile = true, .isInert = true,
                               .syntheticKind = VizSyntheticKind::hiddenSpace});
  struct Case {
    VizNodePtr node;
    std::string withCount;
    std::string bare;
  };
  const std::vector<Case> cases = {
      {oneFile, "Loose files · 1 file", "Loose files"},
      {folders12, "Smaller folders · 12 folders", "Smaller folders"},
      {folders1, "Smaller folders · 1 folder", "Smaller folders"},
      {remaining2, "Remaining files · 2 files", "Remaining files"},
      {unlisted, "Unlisted space", "Unlisted space"},
      {hidden, "System Data", "System Data"},
      {vizFile("/r/Movie.mkv", 1), "Movie.mkv", "Movie.mkv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VizModel::displayName(*c.node, true), c.withCount);
    EXPECT_EQ(VizModel::displayName(*c.node, false), c.bare);
  }
  // The last two numbers are the largest and the smallest member, in that order.
  EXPECT_EQ(VizModel::collectionSummary(*folders12), (VizCollectionSummary{12, "folders", 21, 10}));
  EXPECT_EQ(VizModel::collectionSummary(*oneFile), (VizCollectionSummary{1, "file", 5, 5}));
  EXPECT_EQ(VizModel::collectionSummary(*unlisted), std::nullopt);
  EXPECT_EQ(VizModel::collectionSummary(*vizFolder("/r", 1, 0, {vizFile("/r/a", 1)})), std::nullopt);

  // Not loaded yet: the expected count, no extremes.
  auto pending = vizLooseFiles("/r", 30, 1);
  // This loader drops its completion, so the node would stay pending for good, and only the
  // announced count of 4 can be reported.
  pending->installLazyChildren(4, [](VizNode::LoadCompletion) {}, nullptr);
  EXPECT_EQ(VizModel::collectionSummary(*pending), (VizCollectionSummary{4, "files", 0, 0}));
}

TEST(VizModel, AFolderOfOnlyFilesIsShownAsItsCollection) {
  auto loose = vizLooseFiles("/r/Photos", 30, 2, {vizFile("/r/Photos/a", 10, 3), vizFile("/r/Photos/b", 10, 3),
                                                   vizFile("/r/Photos/c", 10, 3)});
  auto photos = vizFolder("/r/Photos", 30, 1, {loose});
  auto otherLoose = vizLooseFiles("/r", 5, 1, {vizFile("/r/x", 5)});
  auto root = vizFolder("/r", 35, 0, {photos, otherLoose});

  EXPECT_EQ(VizModel::collapsedLooseCollection(*photos), loose);
  // The folder and its only child are shown as one, so the step upwards skips "Photos" and lands
  // on the root.
  EXPECT_EQ(VizModel::visualParent(*loose), root);
  // As the folder is not shown on its own, its name has to appear in front of the collection's
  // label.
  EXPECT_EQ(VizModel::contextDisplayName(*loose, true), "Photos — Loose files · 3 files");
  EXPECT_EQ(VizModel::collapsedLooseCollection(*root), nullptr) << "a sub-folder and files: not collapsed";
  EXPECT_EQ(VizModel::visualParent(*otherLoose), root);
  EXPECT_EQ(VizModel::contextDisplayName(*otherLoose, false), "Loose files");
  EXPECT_EQ(VizModel::visualParent(*root), nullptr);
}

// A small real tree, walked by the scan engine and written as a snapshot.
class VizScannedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    using testing::makeDirs;
    using testing::writeFile;
    const std::string& r = tree.path();
    // Two folders end up without bytes in different ways: "empty" has no file at all, "zero" gets
    // one of length 0.
    for (const char* dir : {"docs/old", "proj/node_modules/pkg", "Caches/blobs", "empty", "zero"}) makeDirs(r + "/" + dir);
    writeFile(r + "/a.txt", 5000);
    writeFile(r + "/docs/report.pdf", 20000);
    writeFile(r + "/docs/notes.txt", 3000);
    writeFile(r + "/docs/old/x.bin", 8000);
    writeFile(r + "/proj/main.c", 6000);
    writeFile(r + "/proj/node_modules/pkg/index.js", 12000);
    writeFile(r + "/proj/node_modules/pkg/lib.js", 4096);
    writeFile(r + "/Caches/blobs/blob", 10000);
    writeFile(r + "/zero/nothing", 0);
    ScanEngine engine({}, 2);
    result = engine.scan(r);
    // A fatal failure in SetUp keeps the test body from running, so the builders are not compared
    // on an incomplete scan.
    ASSERT_TRUE(result.erroredDirs.empty());
    snapshot = data / "snapshot.sqlite";
    testing::writeSnapshot(snapshot, result, r, 1000);
  }

  testing::ScratchDir tree;
  testing::ScratchDir data;
  ScanResult result;
  std::string snapshot;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  // Declared last and therefore destroyed first, while the executor and both directories still
  // exist.
  testing::JoinedThreads threads;
};

TEST_F(VizScannedFixture, BothBuildersGiveTheSameTree) {
  auto complete = VizModel::buildTree(result, 0, nullptr);

  SnapshotStore store(snapshot, true);
  auto restored = store.loadDirectoryScan();
  ASSERT_TRUE(restored);
  // Root and time come from the snapshot just restored, so the source expects the very scan whose
  // folders are being built.
  auto source = VizSnapshotFileSource::reading(snapshot, {.expectedScanRoot = restored->scanRoot,
                                                          .expectedScanTime = restored->scanTime,
                                                          .mainExecutor = executor,
                                                          .runInBackground = threads.runner()});
  int64_t built = 0;
  std::vector<int64_t> progress;
  auto lazy = VizModel::buildDirectory(*restored->result.root, VizModel::rootName(restored->scanRoot), 0, false,
                                       source, built, [&](int64_t n) { progress.push_back(n); });
  // root, docs, docs/old, proj, node_modules, pkg, Caches, blobs; "empty" and "zero" hold no bytes.
  EXPECT_EQ(built, 8);
  // Eight folders give a single progress call, carrying the final count.
  EXPECT_EQ(progress, (std::vector<int64_t>{8}));
  auto pending = testing::looseFilesNodes(lazy);
  EXPECT_EQ(source->collectionCount(), static_cast<int64_t>(pending.size()));
  // One collection for each folder with files of its own: the root, docs, docs/old, proj, pkg and
  // blobs. The folders node_modules and Caches hold only sub-folders.
  EXPECT_EQ(pending.size(), 6u);
  int loaded = 0;
  for (const auto& node : pending) {
    EXPECT_GT(node->lazyChildCount(), 0);
    node->ensureChildrenLoaded([&](bool ok) { loaded += ok; });
  }
  // The loads above have only been requested. Their results arrive through the background threads
  // and the executor, and until then the collections have no children to compare.
  testing::deliver(threads, *executor);
  EXPECT_EQ(loaded, 6);
  expectSameTree(complete, lazy);

  auto proj = childNamed(complete, "proj");
  auto modules = childNamed(proj, "node_modules");
  EXPECT_EQ(modules->reclaimable, 1.0f);
  // Divided as double and narrowed once at the end; main.c keeps the result below 1.
  EXPECT_FLOAT_EQ(proj->reclaimable, static_cast<float>(static_cast<double>(modules->bytes) / proj->bytes));
  EXPECT_EQ(childNamed(complete, "empty"), nullptr);
}

}  // namespace
}  // namespace tw
