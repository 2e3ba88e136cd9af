/*
 * Follows the start screen's disk from byte counts to wedges: a tree of VizHeroNode is built from
 * a display tree or a stored snapshot, muted remainders fill what the children leave uncovered,
 * and VizHeroSunburst turns the tree into angles, rings and colours. The first tests build their
 * trees in memory. The snapshot tests share a fixture that must write a database before anything
 * is read from it, and they cover exact roots, folders shown as part of a volume, and reads that
 * have to fail without blocking.
 */
#include "App/Start/VizHeroNode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "App/Flow/VizSnapshotTree.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "Support/FifoWait.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Present/HierarchicalPalette.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;
using testing::vizFile;
using testing::vizFolder;

constexpr double kNodeTurn = 2 * std::numbers::pi;

VizHeroNode leaf(int64_t bytes, bool dim = false) { return VizHeroNode{bytes, {}, dim}; }

std::vector<int64_t> sizes(const std::vector<VizHeroNode>& nodes) {
  std::vector<int64_t> out;
  for (const auto& n : nodes) out.push_back(n.bytes);
  return out;
}

// ---- Remainders and the tree from the display tree ---------------------------------------

TEST(VizHeroNode, AddsAMutedRemainderOnlyAboveHalfAPercent) {
  struct Case {
    const char* what;
    int64_t bytes;
    std::vector<int64_t> children;
    std::vector<int64_t> expected;
    // With -1 no index matches in the loop below, so every node has to be undimmed.
    int dimAt;  // index of the remainder, -1 when none
  };
  const Case cases[] = {
      {"children cover every byte", 1000, {600, 400}, {600, 400}, -1},
      {"0.5 % uncovered is not enough", 1000, {600, 395}, {600, 395}, -1},
      {"0.6 % uncovered is", 1000, {600, 394}, {600, 394, 6}, 2},
      {"the remainder sorts by size, ahead of its equals", 1000, {600, 200}, {600, 200, 200}, 1},
      {"no children: one muted slice of everything", 1000, {}, {1000}, 0},
      {"children larger than the node", 1000, {800, 400}, {800, 400}, -1},
      {"an empty node", 0, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VizHeroNode> children;
    for (int64_t b : c.children) children.push_back(leaf(b));
    // The remainder is the node's bytes minus the sum of its children, and must exceed 0.5 % of
    // the node. For 1000 bytes the limit is 5: 600 + 395 leaves exactly 5 and adds nothing, 600 +
    // 394 leaves 6 and does. Children adding up to 1200 must not produce a negative slice.
    const auto out = VizHeroNode::withRemainder(c.bytes, children);
    EXPECT_EQ(sizes(out), c.expected);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].isDim, static_cast<int>(i) == c.dimAt) << i;
  }
}

TEST(VizHeroNode, KeepsTheLargestChildrenPerRingAndLeavesOutBucketsAndEmptyOnes) {
  // 20 folders of 100 + i bytes, an empty file and a large virtual bucket.
  VizNodes children;
  int64_t total = 0;
  for (int i = 0; i < 20; ++i) {
    children.push_back(vizFolder("/v/f" + std::to_string(i), 100 + i, 1));
    total += 100 + i;
  }
  children.push_back(vizFile("/v/empty", 0, 1));
  // At 5000 bytes the bucket would sort first if it were counted, so the checks on the first child
  // below would notice it.
  children.push_back(VizNode::make({.name = "bucket", .path = "/v", .bytes = 5000, .depth = 1, .isVirtual = true}));
  // The root's size is the 2190 bytes of the 20 folders alone; the bucket is not part of it.
  auto root = vizFolder("/v", total, 0, children);

  const VizHeroNode hero = VizHeroNode::from(*root);
  ASSERT_EQ(hero.children.size(), 15u) << "14 largest and one remainder";
  // The 14 kept folders hold 106 to 119 bytes, 1575 together, which leaves 2190 - 1575 = 615 for
  // the remainder. That is more than any single folder, hence its place at index 0.
  const int64_t rest = 100 + 101 + 102 + 103 + 104 + 105;
  EXPECT_EQ(hero.children[0].bytes, rest) << "the six smallest, sorted by size among the kept";
  EXPECT_TRUE(hero.children[0].isDim);
  EXPECT_EQ(hero.children[1].bytes, 119);
  EXPECT_EQ(hero.children[14].bytes, 106);
  for (size_t i = 1; i < hero.children.size(); ++i) EXPECT_FALSE(hero.children[i].isDim) << i;
  // A folder without children continues as one muted slice outwards.
  const VizHeroNode& first = hero.children[1];
  ASSERT_EQ(first.children.size(), 1u);
  EXPECT_TRUE(first.children[0].isDim);
  EXPECT_EQ(first.children[0].bytes, 119);

  // Three levels down a node has no children, whatever it holds.
  auto d4 = vizFolder("/v/a/b/c/d", 10, 4);
  auto d3 = vizFolder("/v/a/b/c", 10, 3, {d4});
  auto d2 = vizFolder("/v/a/b", 10, 2, {d3});
  auto d1 = vizFolder("/v/a", 10, 1, {d2});
  const VizHeroNode chain = VizHeroNode::from(*vizFolder("/v", 10, 0, {d1}));
  EXPECT_EQ(chain.children[0].children[0].children[0].bytes, 10);
  // Here the depth limit wins over the rule for childless folders: the third level gets neither
  // its real child nor a muted slice.
  EXPECT_TRUE(chain.children[0].children[0].children[0].children.empty());
}

TEST(VizHeroNode, CoversFoldersOfTheSameVolumeOnly) {
  struct Case {
    const char* volume;
    const char* scan;
    bool covers;
  };
  const Case cases[] = {
      {"/", "/", true},
      {"/", "/home/me", true},
      {"/", "/Volumes/Backup/x", false},
      {"/", "/Volumesque", true},
      {"/mnt/data", "/mnt/data", true},
      {"/mnt/data", "/mnt/data/photos", true},
      {"/mnt/data/", "/mnt/data/photos", true},
      {"/mnt/data", "/mnt/database", false},
      {"/mnt/data", "/home", false},
  };
  for (const Case& c : cases) {
    // A match has to end at a path separator, so /mnt/data does not cover /mnt/database, while a
    // trailing slash on the volume changes nothing. The root volume leaves out what lies below
    // /Volumes/, but not a folder whose name merely begins that way.
    EXPECT_EQ(VizHeroNode::covers(c.volume, c.scan), c.covers) << c.volume << " / " << c.scan;
  }
}

// ---- Layout into wedges --------------------------------------------------------------------

TEST(VizHeroSunburst, PlacesSlicesByShareAndGathersTinyOnesIntoOneMutedTail) {
  // 1000 bytes: 600 and 390 are drawn; four of 2.5 each fall under 0.025 rad
  // and together (0.0628 rad) make a tail.
  VizHeroNode root{1000, {leaf(600), leaf(390), leaf(2), leaf(2), leaf(2), leaf(2), leaf(2)}, false};
  const auto wedges = VizHeroSunburst::wedges(root);
  ASSERT_EQ(wedges.size(), 3u);
  EXPECT_DOUBLE_EQ(wedges[0].start, 0);
  EXPECT_NEAR(wedges[0].sweep, 0.6 * kNodeTurn, 1e-12);
  EXPECT_EQ(wedges[0].ring, 1);
  // The hue position is the middle of the slice as a share of the turn: the first slice runs from
  // 0 to 0.6, so 0.3. The tail below runs from 0.99 to 1, so 0.995.
  const CategoricalColor first = HierarchicalPalette::color(0.3, 1, 0);
  EXPECT_FLOAT_EQ(wedges[0].rgb.r, static_cast<float>(first.red));
  EXPECT_NEAR(wedges[1].start, 0.6 * kNodeTurn, 1e-12);
  EXPECT_NEAR(wedges[2].start, 0.99 * kNodeTurn, 1e-12) << "the tail starts at the first skipped child";
  EXPECT_NEAR(wedges[2].sweep, 0.01 * kNodeTurn, 1e-12);
  const CategoricalColor tail = HierarchicalPalette::color(0.995, 1, 0);
  EXPECT_LT(wedges[2].rgb.r + wedges[2].rgb.g + wedges[2].rgb.b, tail.red + tail.green + tail.blue)
      << "the tail is muted";

  // A tail under 0.008 rad leaves a gap.
  VizHeroNode gap{100000, {leaf(99900), leaf(100)}, false};
  // 100 of 100000 bytes is 0.001 of a turn, about 0.0063 rad.
  EXPECT_EQ(VizHeroSunburst::wedges(gap).size(), 1u);
}

TEST(VizHeroSunburst, NestsChildrenInsideTheirParentOnTheNextRingsOnly) {
  // The innermost leaf would need a fourth ring; it is there to show that nothing is drawn for it.
  const VizHeroNode deep{8, {leaf(8)}, false};
  const VizHeroNode mid{8, {deep}, false};
  const VizHeroNode top{8, {mid}, false};
  VizHeroNode root{16, {top, leaf(8, true)}, false};
  const auto wedges = VizHeroSunburst::wedges(root);
  // The order is depth first: a slice is followed by its descendants before its sibling, giving
  // rings 1, 2, 3 and then 1 again.
  ASSERT_EQ(wedges.size(), 4u) << "three rings under the first half, one dim wedge beside";
  EXPECT_EQ(wedges[0].ring, 1);
  EXPECT_EQ(wedges[1].ring, 2);
  EXPECT_EQ(wedges[2].ring, 3);
  // Each nested node holds all 8 bytes of its parent, so the half turn is handed on undivided to
  // the outermost ring.
  EXPECT_NEAR(wedges[2].sweep, std::numbers::pi, 1e-12);
  EXPECT_EQ(wedges[3].ring, 1);
  EXPECT_NEAR(wedges[3].start, std::numbers::pi, 1e-12);
  // The dim wedge covers the second half of the turn, whose middle is 0.75. Its colour is compared
  // with the undimmed palette colour at that position.
  const CategoricalColor bright = HierarchicalPalette::color(0.75, 1, 1);
  EXPECT_LT(wedges[3].rgb.r + wedges[3].rgb.g + wedges[3].rgb.b, bright.red + bright.green + bright.blue);
  // Ring 2 is lighter than ring 1.
  EXPECT_GT(wedges[1].rgb.r + wedges[1].rgb.g + wedges[1].rgb.b, wedges[0].rgb.r + wedges[0].rgb.g + wedges[0].rgb.b);
  EXPECT_TRUE(VizHeroSunburst::wedges(VizHeroNode{}).empty());
}

// ---- From the stored snapshot --------------------------------------------------------------

class VizHeroSnapshotTest : public ::testing::Test {
 protected:
  // Stores the same small tree under any root: big holds 9000 bytes with its inner folder, small
  // 900, and one loose file 100, so 10000 in total. A second call writes to the same path with
  // another root.
  void write(const std::string& scanRoot, int64_t scanTime = 1700000000) {
    ScanTreeBuilder tree(scanRoot);
    tree.file(scanRoot + "/big", "a", 7000);
    tree.file(scanRoot + "/big/inner", "b", 2000);
    tree.file(scanRoot + "/small", "c", 900);
    tree.file(scanRoot, "loose", 100);
    testing::writeSnapshot(snapshot, tree.finish(), scanRoot, scanTime);
  }

  testing::ScratchDir data;
  // Has to stay below data, since members are initialised in the order of their declaration and
  // this path is built from it.
  std::string snapshot = data / "snapshot.sqlite";
};

TEST_F(VizHeroSnapshotTest, ReadsTheTreeOfTheExactScanRoot) {
  write("/home/me");
  const auto hero = VizHeroNode::fromSnapshot("/home/me", snapshot);
  ASSERT_TRUE(hero);
  EXPECT_EQ(hero->bytes, 10000);
  EXPECT_EQ(sizes(hero->children), (std::vector<int64_t>{9000, 900, 100}));
  EXPECT_FALSE(hero->children[0].isDim);
  // The loose 100 bytes are 1 % of the root, enough to pass the 0.5 % limit.
  EXPECT_TRUE(hero->children[2].isDim) << "files end up in the remainder";
  EXPECT_EQ(sizes(hero->children[0].children), (std::vector<int64_t>{7000, 2000}))
      << "big's own files and its folder inner";

  // A parent of the scanned folder is not accepted either: the root has to match exactly, unlike
  // in the partial lookup tested below.
  EXPECT_FALSE(VizHeroNode::fromSnapshot("/home", snapshot)) << "another root";
  EXPECT_FALSE(VizHeroNode::fromSnapshot("/home/me", data / "missing.sqlite"));
  const auto date = VizHeroNode::snapshotDate("/home/me", snapshot);
  ASSERT_TRUE(date);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count(), 1700000000);
  EXPECT_FALSE(VizHeroNode::snapshotDate("/", snapshot));
  // The temporary store is destroyed at the end of this statement, before the date is read again.
  SnapshotStore(snapshot, false).setMeta("scan_time", "soon");
  EXPECT_FALSE(VizHeroNode::snapshotDate("/home/me", snapshot)) << "a scan time that is not a number";
}

TEST_F(VizHeroSnapshotTest, ShowsAFolderSnapshotAsOneSliceOfTheVolume) {
  write("/home/me");
  const auto partial = VizHeroNode::fromSnapshotPartial("/", 40000, snapshot);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->scanRoot, "/home/me");
  EXPECT_EQ(partial->node.bytes, 40000);
  // The volume's 40000 bytes minus the folder's 10000 leave a muted 30000, which sorts ahead of
  // the folder itself.
  EXPECT_EQ(sizes(partial->node.children), (std::vector<int64_t>{30000, 10000}));
  EXPECT_TRUE(partial->node.children[0].isDim);
  EXPECT_FALSE(partial->node.children[1].isDim);

  const auto small = VizHeroNode::fromSnapshotPartial("/", 5000, snapshot);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->node.bytes, 10000) << "never less than the folder";

  // A snapshot of the volume's own root is a complete map, so the partial lookup turns it down
  // although covers() accepts equal paths.
  EXPECT_FALSE(VizHeroNode::fromSnapshotPartial("/home/me", 40000, snapshot)) << "the whole volume";
  EXPECT_FALSE(VizHeroNode::fromSnapshotPartial("/mnt/other", 40000, snapshot)) << "another volume";
  // The root volume does not cover this path, so the lookup fails even though the snapshot exists.
  write("/Volumes/Backup/x");
  EXPECT_FALSE(VizHeroNode::fromSnapshotPartial("/", 40000, snapshot));
}

// The stored map is read back by the start screen (the disk drawn from it,
// its date) and by "Open last map". SQLite opens the rollback journal and
// the write-ahead log beside it by name: with a FIFO under either name each
// read answers "no map" at once instead of waiting for a writer that never
// comes, and with the FIFO gone the map reads again.
TEST_F(VizHeroSnapshotTest, AFifoBesideTheStoredMapReadsAsNoMapAtOnce) {
  const struct {
    const char* name;
    // Each reader reduces its own result type to whether a map was found, so one loop can run all
    // three.
    std::function<bool(const std::string& snapshot)> read;
  } readers[] = {
      {"the start screen's disk",
       [](const std::string& at) { return VizHeroNode::fromSnapshot("/home/me", at).has_value(); }},
      {"the start screen's date",
       [](const std::string& at) { return VizHeroNode::snapshotDate("/home/me", at).has_value(); }},
      {"Open last map", [](const std::string& at) { return VizSnapshotTree::restore(at, "/home/me").has_value(); }},
  };
  write("/home/me");
  for (const char* suffix : {"-journal", "-wal"}) {
    const std::string fifo = snapshot + suffix;
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + ", a FIFO at " + suffix);
      // Created anew for each reader, because mkfifo fails when the name is already taken.
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      // Opening a FIFO for reading normally blocks until a writer appears, so the read goes
      // through the timed helper and not straight into the test. Any answer other than the two
      // strings fails the comparison as well.
      const std::string answer = testing::answerWithinTime(
          [&]() -> std::string { return reader.read(snapshot) ? "a map" : "no map"; }, {fifo});
      EXPECT_EQ(answer, "no map");
      ASSERT_EQ(::unlink(fifo.c_str()), 0);
      // This read shows that the FIFO caused the refusal and that the refused read left the
      // database usable for the next reader.
      EXPECT_TRUE(reader.read(snapshot)) << "without the FIFO";
    }
  }
}

}  // namespace
}  // namespace tw
