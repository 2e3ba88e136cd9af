#include "TarnwickCore/Analysis/InventoryBuilder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

constexpr int64_t kInventoryNow = 1'700'000'000;
constexpr int64_t kThreshold = 8'388'608;

// Rows, largest first: /r/claimed, /r/allgone (its one name carries a
// word), /r/Lite Folder (a word in the path), /r/big (exactly the example
// threshold), /r/edge (a byte less), /r/noext (no extension).
class InventoryBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScanTreeBuilder tree("/r");
    tree.file("/r/claimed", "c.bin", 9'000'000, kInventoryNow);
    tree.file("/r/allgone", "Lite.mov", 8'800'000, kInventoryNow);
    tree.file("/r/Lite Folder", "f.bin", 8'500'000, kInventoryNow);
    tree.file("/r/big", "a.mov", kThreshold - 1'000, kInventoryNow);
    tree.file("/r/big", "Holiday Lite.mov", 400, kInventoryNow);
    tree.file("/r/big", "Old Backups 2019.mov", 300, kInventoryNow);
    tree.file("/r/big", "Backups Old.mov", 200, kInventoryNow);
    tree.file("/r/big", "satellite.mov", 100, kInventoryNow);
    tree.file("/r/edge", "x.dat", kThreshold - 1, kInventoryNow);
    tree.file("/r/noext", "Makefile", 20'000, kInventoryNow - 400 * 86'400);
    tree.file("/r/noext", "small.txt", 16'383, kInventoryNow);
    {
      SnapshotStore writer(path, false);
      writer.write(tree.finish(), "/r", kInventoryNow);
    }
    store.emplace(path, true);
    exclusions.emplace(ExclusionList{{"lite", "old backups"}, {}}, *store);
  }

  Inventory build(int64_t maxRows, int64_t exemplarLimit = 20, int64_t threshold = kThreshold) {
    return InventoryBuilder::build(*store, {"/r/claimed"}, 16'384, maxRows, exemplarLimit, threshold, *exclusions);
  }

  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::optional<SnapshotStore> store;
  std::optional<ExclusionIndex> exclusions;
};

TEST_F(InventoryBuilderTest, WritesUnclaimedRowsWithExampleNamesFreeOfExcludedWords) {
  const Inventory inventory = build(100);
  // Holiday Lite.mov carries "lite" and Old Backups 2019.mov the run "old
  // backups"; satellite.mov (no token "lite") and Backups Old.mov (the
  // tokens in the other order) stay.
  const std::string text =
      "/r/allgone | ext=mov | n=1 | 8800000 | age=<3mo\n"
      "/r/big | ext=mov | n=5 | 8388608 | age=<3mo | eg: a.mov, Backups Old.mov, satellite.mov\n"
      "/r/edge | ext=dat | n=1 | 8388607 | age=<3mo\n"
      "/r/noext | ext=- | n=1 | 20000 | age=1-3yr";
  EXPECT_EQ(inventory.text, text);
  EXPECT_EQ(inventory.rowCount, 4);
  EXPECT_EQ(inventory.estTokens, static_cast<int64_t>(text.size() / 4));

  // Examples are asked for the empty extension too, and limited in number
  // before the words are applied.
  const std::string allExamples = build(100, 20, 0).text;
  EXPECT_TRUE(allExamples.ends_with("\n/r/noext | ext=- | n=1 | 20000 | age=1-3yr | eg: Makefile")) << allExamples;
  EXPECT_NE(build(100, 2).text.find("/r/big | ext=mov | n=5 | 8388608 | age=<3mo | eg: a.mov\n"), std::string::npos);
}

TEST_F(InventoryBuilderTest, SkippedRowsDoNotCountTowardsTheRowLimit) {
  EXPECT_EQ(build(2).text,
            "/r/allgone | ext=mov | n=1 | 8800000 | age=<3mo\n"
            "/r/big | ext=mov | n=5 | 8388608 | age=<3mo | eg: a.mov, Backups Old.mov, satellite.mov");
  for (int64_t none : {int64_t{0}, int64_t{-1}}) {
    const Inventory empty = build(none);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.rowCount, 0);
    EXPECT_EQ(empty.estTokens, 0);
  }
  // Without exclusions or claims every row is written.
  EXPECT_EQ(InventoryBuilder::build(*store, {}, 16'384, 100, 20, kThreshold, ExclusionIndex::empty()).rowCount, 6);
}

TEST_F(InventoryBuilderTest, TokenEstimateIsTheUtf8ByteLengthOverFour) {
  testing::ScanTreeBuilder tree("/");
  tree.file("/\u00e9t\u00e9", "f.bin", 20'000, kInventoryNow);  // three letters in five bytes
  {
    SnapshotStore writer(tmp / "small.sqlite", false);
    writer.write(tree.finish(), "/", kInventoryNow);
  }
  SnapshotStore small(tmp / "small.sqlite", true);
  const Inventory inventory = InventoryBuilder::build(small, {}, 16'384, 10, 20, kThreshold, ExclusionIndex::empty());
  EXPECT_EQ(inventory.text, "/\u00e9t\u00e9 | ext=bin | n=1 | 20000 | age=<3mo");
  ASSERT_EQ(inventory.text.size(), 41u);
  EXPECT_EQ(inventory.estTokens, 10);
}

TEST_F(InventoryBuilderTest, StoreFailuresEndTheBuild) {
  store->close();
  EXPECT_THROW(build(10), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
