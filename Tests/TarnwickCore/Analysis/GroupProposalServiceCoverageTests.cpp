/*
 * Tests which large folders the service reports as not covered by a cleanup plan. Each test builds
 * snapshots from short lists of files and sizes, makes a plan whose resolutions claim some of
 * them, and compares the gaps left after claims, exclusions and trash are taken out. The cases pin
 * the size floor, the choice between a folder and its parent, the length of the list and the
 * number of rows read. Home folders are passed as an empty list throughout, so they play no part.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/CoverageGap.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

constexpr int64_t kCoverageNow = 2'000'000'000;
constexpr int64_t G = 1LL << 30;
const std::string kRoot = "/vol";

using Files = std::vector<std::pair<std::string, int64_t>>;  // file path below the root, bytes

class ProposalCoverageTest : public ::testing::Test {
 protected:
  // Each call writes its own database, numbered by the stores made so far, so one test can hold
  // several snapshots. The stores sit behind unique_ptr, which keeps a returned reference valid
  // when the vector grows.
  SnapshotStore& snapshot(const Files& files) {
    testing::ScanTreeBuilder tree(kRoot);
    for (const auto& [relative, bytes] : files) {
      const std::string path = at(relative);
      tree.file(path.substr(0, path.rfind('/')), path.substr(path.rfind('/') + 1), bytes);
    }
    stores.push_back(
        std::make_unique<SnapshotStore>(scratch / ("s" + std::to_string(stores.size()) + ".sqlite"), false));
    stores.back()->write(tree.finish(), kRoot, kCoverageNow);
    return *stores.back();
  }

  static std::string at(const std::string& relative) { return kRoot + "/" + relative; }

  static std::vector<CoverageGap> gaps(SnapshotStore& store, const CleanupPlan& plan = {},
                                       const ExclusionIndex& exclusions = ExclusionIndex::empty(),
                                       const std::string& scanRoot = kRoot) {
    GroupProposalService service(store, scanRoot, std::vector<std::string>{}, kCoverageNow, [] { return ExclusionList{}; });
    return service.coverageGaps(plan, exclusions);
  }

  // A plan claiming `items`, one group each, whole directories for the
  // items marked as folders.
  static CleanupPlan claiming(const std::vector<ResolvedItem>& items) {
    CleanupPlan plan;
    for (const ResolvedItem& item : items) {
      plan.groups.emplace_back("g", "", std::vector<GroupSelector>{{item.path, item.isDir}}, item.bytes,
                               SafetyTier::safe, false, GroupSource::llm);
      plan.resolutions[plan.groups.back().id()].items.push_back(item);
    }
    return plan;
  }

  // Declared before the stores, so it is destroyed after them and the folder outlives the
  // databases in it.
  testing::ScratchDir scratch;
  std::vector<std::unique_ptr<SnapshotStore>> stores;
};

TEST_F(ProposalCoverageTest, FloorIsOneGiBOrAFifthOfAPercentOfTheScanRoot) {
  constexpr int64_t T = 1024 * G;
  // In the first two cases c takes up the remainder, so that the total is exact: F + (F - 1) + (T
  // - 2F + 1) = T. One folder then sits on the floor and another one byte below it.
  constexpr int64_t F = T / 200;  // 5,497,558,138 bytes
  const struct {
    Files files;
    std::string scanRoot;
    std::vector<CoverageGap> expected;
  } cases[] = {
      // 100 GiB: 1 GiB beats 512 MiB; exactly the floor counts, a byte less not.
      {{{"a/f", G}, {"b/f", G - 1}, {"c/f", 98 * G + 1}}, kRoot, {{at("c"), 98 * G + 1}, {at("a"), G}}},
      // 1 TiB: the floor is the scan root / 200, truncated.
      {{{"a/f", F}, {"b/f", F - 1}, {"c/f", T - 2 * F + 1}}, kRoot, {{at("c"), T - 2 * F + 1}, {at("a"), F}}},
      // No row for the scan root "/": 1 GiB. The snapshot's own root is a
      // subtree like any other there.
      {{{"a/f", G}, {"b/f", G - 1}}, "/", {{kRoot, 2 * G - 1}, {at("a"), G}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gaps(snapshot(c.files), {}, ExclusionIndex::empty(), c.scanRoot), c.expected) << c.expected[0].path;
  }
}

// Only the exact name .Trash is left out, at the top or deeper down. The parent u still counts the
// trash inside it, 3 GiB plus the 1 byte of .Trash-ok, and .Trashy is an ordinary folder.
TEST_F(ProposalCoverageTest, TrashIsNeverAGap) {
  SnapshotStore& store =
      snapshot({{".Trash/f", 5 * G}, {"u/.Trash/x/f", 3 * G}, {".Trashy/f", 2 * G}, {"u/.Trash-ok", 1}});
  EXPECT_EQ(gaps(store), (std::vector<CoverageGap>{{at("u"), 3 * G + 1}, {at(".Trashy"), 2 * G}}));
}

TEST_F(ProposalCoverageTest, ClaimedBytesAndExcludedFoldersAreNoGaps) {
  SnapshotStore& store = snapshot({{"a/f1", 2 * G},
                                   {"a/f2", G},
                                   {"ab/f", G},
                                   {"b/f1", G + G / 2},
                                   {"b/f2", G + G / 2},
                                   {"c/f", 2 * G},
                                   {"d/f", 5 * G},
                                   {"e/f", 3 * G},
                                   {"lite-stuff/f", 3 * G}});
  // One item claimed by two groups counts twice: c goes below zero.
  CleanupPlan plan = claiming({{at("a/f1"), 2 * G, false, std::nullopt},
                               {at("ab/f"), G, false, std::nullopt},
                               {at("b/f1"), G + G / 2, false, std::nullopt},
                               {at("b/f2"), G + G / 2, false, std::nullopt},
                               {at("c/f"), 2 * G, false, std::nullopt},
                               {at("c/f"), 2 * G, false, std::nullopt},
                               {at("d"), 5 * G, true, std::nullopt}});
  const ExclusionIndex exclusions(ExclusionList{{"lite"}, {at("e")}}, store);
  // Only a remains: 3 GiB less the claimed 2 GiB leaves exactly the 1 GiB floor. Had the claim on
  // ab/f been charged to a as well, a would fall to zero and vanish. The exclusions take out e by
  // path and lite-stuff by name.
  EXPECT_EQ(gaps(store, plan, exclusions), (std::vector<CoverageGap>{{at("a"), G}}));
  EXPECT_EQ(gaps(store, plan).size(), 3u) << "without exclusions e and lite-stuff count";
}

// A child with 7 of its parent's 10 GiB replaces the parent, while one with about 69 percent
// leaves both listed. In the chain g holds 10 GiB, p 8 and c 6: c is only 60 percent of g, but p
// is 80 percent of g and c is 75 percent of p, so both upper folders go.
TEST_F(ProposalCoverageTest, ADeeperGapHoldingMostOfItsParentsBytesReplacesIt) {
  const int64_t sixPointNine = 7'408'985'702;  // 6.9 GiB
  const struct {
    Files files;
    std::vector<CoverageGap> expected;
  } cases[] = {
      {{{"p/f", 3 * G}, {"p/q/f", 7 * G}}, {{at("p/q"), 7 * G}}},
      {{{"p/f", 10 * G - sixPointNine}, {"p/q/f", sixPointNine}}, {{at("p"), 10 * G}, {at("p/q"), sixPointNine}}},
      // The parent is dropped by its child and the grandparent by the parent.
      {{{"g/f", 2 * G}, {"g/p/f", 2 * G}, {"g/p/c/f", 6 * G}}, {{at("g/p/c"), 6 * G}}},
      // A sibling whose name extends the parent's is not below it.
      {{{"p/f", 10 * G}, {"p2/f", 9 * G}}, {{at("p"), 10 * G}, {at("p2"), 9 * G}}},
  };
  for (const auto& c : cases) EXPECT_EQ(gaps(snapshot(c.files)), c.expected) << c.expected[0].path;
}

TEST_F(ProposalCoverageTest, ListsAtMostEightInQueryOrder) {
  Files files;
  // Sizes run from 19 GiB down to 8 GiB, all far above the floor, so only the limit of eight can
  // shorten the list.
  for (int i = 1; i <= 12; ++i) files.push_back({"d" + std::to_string(100 + i) + "/f", (20 - i) * G});
  SnapshotStore& store = snapshot(files);
  std::vector<CoverageGap> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back({at("d" + std::to_string(100 + i)), (20 - i) * G});
  EXPECT_EQ(gaps(store), expected);

  store.close();
  EXPECT_THROW(gaps(store), SnapshotStoreError);
}

TEST_F(ProposalCoverageTest, UnclaimedSubtreesReadFourTimesTheLimit) {
  Files files{{"y/f", 10}};
  std::vector<ResolvedItem> claimed;
  for (int i = 1; i <= 8; ++i) {
    files.push_back({"z" + std::to_string(i) + "/f", 100 + i});
    claimed.push_back({at("z" + std::to_string(i)), 100 + i, true, std::nullopt});
  }
  SnapshotStore& store = snapshot(files);
  GroupProposalService service(store, kRoot, std::vector<std::string>{}, kCoverageNow, [] { return ExclusionList{}; });
  const CleanupPlan plan = claiming(claimed);
  // A limit of 2 reads eight rows, largest first, and these are z8 to z1, all claimed. The
  // unclaimed y is the ninth and is not reached; a limit of 3 reads twelve rows and finds it.
  EXPECT_TRUE(service.unclaimedSubtrees(2, plan, ExclusionIndex::empty()).empty());
  EXPECT_EQ(service.unclaimedSubtrees(3, plan, ExclusionIndex::empty()),
            (std::vector<DirRow>{{at("y"), 10}}));
  const std::vector<DirRow> all = service.unclaimedSubtrees(200, {}, ExclusionIndex::empty());
  EXPECT_EQ(all.size(), 9u) << "never the scan root itself";
  EXPECT_EQ(all.front().path, at("z8"));
  // The extra rows read are only there to make up for claimed ones; the result is still cut to the
  // limit.
  EXPECT_EQ(service.unclaimedSubtrees(4, {}, ExclusionIndex::empty()).size(), 4u);
}

}  // namespace
}  // namespace tw
