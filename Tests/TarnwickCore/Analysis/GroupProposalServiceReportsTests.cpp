/*
 * Pins the exact text of the reports a model or user reads about a snapshot: folders, leftover
 * files, largest files, coverage and the deep inventory. Most tests call the service over the
 * shared home snapshot and compare whole strings, so order, separators and byte counts are all
 * part of the contract. Two tests build small trees of their own where the arithmetic matters. The
 * report methods fetch the exclusions through the service's loader at call time, which the load
 * counts and the throwing loaders verify; the coverage line works without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReportFixture.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/DeepInventoryBuilder.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/ReportLines.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::kDay;
using testing::kNow;

// Largest int64_t, passed as a limit, size, age or clock to show that arithmetic on such arguments
// does not wrap.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

using ServiceReportsTest = testing::HomeSnapshotTest;

// The sizes are totals of whole subtrees, so nested folders overlap: Library's 11,005,000 is
// Caches' 8,003,000 plus Application Support's 3,002,000. The lines must not be added up.
TEST_F(ServiceReportsTest, DirsListsTheLargestOrTheChildrenWithoutExcludedOnes) {
  // Claimed folders stay; pinned and word-matched ones go.
  EXPECT_EQ(service->dirsText("/Users/a", 30, false),
            "/Users/a/Archive | 138412032\n"
            "/Users/a/Applications | 20001500\n"
            "/Users/a/Applications/Foo.app | 20001000\n"
            "/Users/a/Applications/Foo.app/Contents | 20000000\n"
            "/Users/a/Documents | 16635336\n"
            "/Users/a/Library | 11005000\n"
            "/Users/a/Library/Caches | 8003000\n"
            "/Users/a/Library/Caches/Foo | 8000000\n"
            "/Users/a/Library/Application Support | 3002000\n"
            "/Users/a/Library/Application Support/Foo | 3000000\n"
            "/Users/a/.Trash | 1000000");
  EXPECT_EQ(service->dirsText("/Users/a", 2, false), "/Users/a/Archive | 138412032\n/Users/a/Applications | 20001500");
  // The limit is multiplied before the query, so the largest int64_t would overflow if it were not
  // bounded first.
  EXPECT_EQ(service->dirsText("/Users/a/Library", kHuge, false),
            "/Users/a/Library/Caches | 8003000\n/Users/a/Library/Caches/Foo | 8000000\n"
            "/Users/a/Library/Application Support | 3002000\n/Users/a/Library/Application Support/Foo | 3000000");
  // Zero and negative limits, like a folder the snapshot does not know, give an empty text rather
  // than an error.
  EXPECT_EQ(service->dirsText("/Users/a", 0, false), "");
  EXPECT_EQ(service->dirsText("/Users/a", -3, false), "");
  EXPECT_EQ(service->dirsText("/Users/a/Nowhere", 30, false), "");

  // Children: every immediate subdirectory, whatever `top` says.
  EXPECT_EQ(service->dirsText("/Users/a", 1, true),
            "/Users/a/Archive | 138412032\n/Users/a/Applications | 20001500\n/Users/a/Documents | 16635336\n"
            "/Users/a/Library | 11005000\n/Users/a/.Trash | 1000000");
  // One load for each of the seven calls above, including those that return nothing.
  EXPECT_EQ(*loads, 7);
}

// Exclusions are applied after the query, so the query asks for more rows than wanted. With `top`
// 30 it fetches 120: the 100 pinned folders, being larger, come first and are dropped, leaving 20
// of the 30 free ones. Twenty lines have 19 line breaks between them.
TEST(ServiceReports, DirsFetchesFourTimesTopAndComesOutShortWhenMostAreExcluded) {
  testing::ScratchDir tmp;
  testing::ScanTreeBuilder tree("/r");
  // 100 folders under the pinned one (itself included) outweigh 30 free ones.
  for (int i = 0; i < 99; ++i) tree.file("/r/pinned/p" + std::to_string(i), "f", 1'000'000 + i, kNow);
  for (int i = 0; i < 30; ++i) tree.file("/r/free" + std::to_string(i), "f", 1'000 + i, kNow);
  {
    // The writer lives in its own block so that it is closed before the snapshot is opened again
    // for reading.
    SnapshotStore writer(tmp / "s.sqlite", false);
    writer.write(tree.finish(), "/r", kNow);
  }
  SnapshotStore store(tmp / "s.sqlite", true);
  GroupProposalService service(store, "/r", std::nullopt, kNow, [] { return ExclusionList{{}, {"/r/pinned"}}; });
  const std::string text = service.dirsText("/r", 30, false);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19) << text;
  EXPECT_TRUE(text.starts_with("/r/free29 | 1029\n")) << text;
}

// A row stands for one folder, extension and age bucket together, which is why the two iso files
// in Archive are not merged. The second argument is the smallest row size in bytes: at 16,384 the
// 3,000-byte stray.log and the 1,000-byte txt row are left out.
TEST_F(ServiceReportsTest, ResidueLeavesOutWhatTheRulesClaimAndTheUserExcluded) {
  EXPECT_EQ(service->residueText("/Users/a", 16'384),
            "/Users/a/Archive | ext=iso | n=1 | 63963136 | age=1-3yr\n"
            "/Users/a/Archive | ext=iso | n=1 | 62914560 | age=>3yr\n"
            "/Users/a/Applications/Foo.app/Contents | ext=- | n=1 | 20000000 | age=<3mo\n"
            "/Users/a/Documents | ext=bin | n=2 | 11634336 | age=<3mo\n"
            "/Users/a/Archive | ext=bin | n=1 | 11534336 | age=1-3yr\n"
            "/Users/a/Documents | ext=pdf | n=1 | 5000000 | age=3-12mo\n"
            "/Users/a/Library/Application Support/Foo | ext=db | n=1 | 3000000 | age=<3mo\n"
            "/Users/a/.Trash | ext=zip | n=1 | 1000000 | age=<3mo");
  EXPECT_EQ(service->residueText("/Users/a/Documents", kHuge), "");
  // The lowest possible minimum lets the 1,000-byte txt row back in and must not fail.
  EXPECT_EQ(service->residueText("/Users/a/Documents", std::numeric_limits<int64_t>::min()),
            "/Users/a/Documents | ext=bin | n=2 | 11634336 | age=<3mo\n"
            "/Users/a/Documents | ext=pdf | n=1 | 5000000 | age=3-12mo\n"
            "/Users/a/Documents | ext=txt | n=1 | 1000 | age=<3mo");
  EXPECT_EQ(service->residueText("/Users/a/Library/Caches/Foo", 0), "") << "claimed whole by the rules";
  // The claimed Foo folder below does not take its parent along: the loose file directly in Caches
  // is still reported.
  EXPECT_EQ(service->residueText("/Users/a/Library/Caches", 0), "/Users/a/Library/Caches | ext=log | n=1 | 3000 | age=<3mo");
}

TEST_F(ServiceReportsTest, TopListsTheLargestFilesWithTheirAgesAndFilters) {
  // The rules tier is not consulted: the claimed cache file is listed.
  EXPECT_EQ(service->topFilesText(4, std::nullopt, std::nullopt, std::nullopt),
            "/Users/a/Archive/young.iso | 63963136 | age=1-3yr\n"
            "/Users/a/Archive/big.iso | 62914560 | age=>3yr\n"
            "/Users/a/Applications/Foo.app/Contents/Foo | 20000000 | age=<3mo\n"
            "/Users/a/Documents/dup.bin | 11534336 | age=<3mo");
  EXPECT_EQ(service->topFilesText(50, "/Users/a/Library", std::nullopt, std::nullopt),
            "/Users/a/Library/Caches/Foo/cache.db | 8000000 | age=<3mo\n"
            "/Users/a/Library/Application Support/Foo/store.db | 3000000 | age=<3mo\n"
            "/Users/a/Library/Caches/stray.log | 3000 | age=<3mo\n"
            "/Users/a/Library/Application Support/prefs.plist | 2000 | age=<3mo");
  // The last argument is a minimum age in days. Documents/dup.bin has the same size and extension
  // but is too recent for the 30 days.
  EXPECT_EQ(service->topFilesText(50, std::nullopt, "bin", 30), "/Users/a/Archive/dup.bin | 11534336 | age=1-3yr");
  // 1,095 days are three years of 365 days, so young.iso in the 1-3yr bucket drops out.
  EXPECT_EQ(service->topFilesText(50, "/Users/a/Archive", "iso", 1095), "/Users/a/Archive/big.iso | 62914560 | age=>3yr");
  // Absurd numbers from a model neither overflow nor fail.
  EXPECT_EQ(service->topFilesText(kHuge, "/Users/a/Archive", "iso", kHuge), "");
  // A hugely negative minimum age lets both files through. Turning days into seconds must not wrap
  // round, or the filter could flip.
  EXPECT_EQ(service->topFilesText(kHuge, "/Users/a/Archive", "iso", std::numeric_limits<int64_t>::min()),
            "/Users/a/Archive/young.iso | 63963136 | age=1-3yr\n/Users/a/Archive/big.iso | 62914560 | age=>3yr");
  EXPECT_EQ(service->topFilesText(0, std::nullopt, std::nullopt, std::nullopt), "");
  EXPECT_EQ(service->topFilesText(-1, std::nullopt, std::nullopt, std::nullopt), "");
}

// The bounds are 90, 365 and 1,095 days of 86,400 seconds, and a file exactly on a bound belongs
// to the older bucket: 90 days is 7,776,000 seconds and reads 3-12mo. A file dated ahead of the
// clock (age -10) counts as the youngest.
TEST(ReportLines, AgeBucketsFollowTheRunsClock) {
  struct Case {
    int64_t age;
    const char* bucket;
  };
  const Case cases[] = {{-10, "<3mo"},         {7'775'999, "<3mo"},  {7'776'000, "3-12mo"},
                        {31'535'999, "3-12mo"}, {31'536'000, "1-3yr"}, {94'607'999, "1-3yr"},
                        {94'608'000, ">3yr"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReportLines::fileLine(MatchedFile{"/f", 7, kNow - c.age}, kNow), std::string("/f | 7 | age=") + c.bucket)
        << c.age;
  }
  // The true difference between these two times does not fit in int64_t, so a plain subtraction
  // would overflow; the file must still land in the oldest bucket.
  EXPECT_EQ(ReportLines::fileLine(MatchedFile{"/f", 7, std::numeric_limits<int64_t>::min()}, kHuge), "/f | 7 | age=>3yr");
}

TEST(ServiceReports, CoverageLineCountsEachResolvedPathOnceOverTheRootsBytes) {
  testing::ScratchDir tmp;
  testing::ScanTreeBuilder tree("/r");
  // A single file of 1,000 bytes is the whole tree, so the percentages below can be read off the
  // byte counts.
  tree.file("/r", "f", 1'000, kNow);
  {
    SnapshotStore writer(tmp / "s.sqlite", false);
    writer.write(tree.finish(), "/r", kNow);
  }
  SnapshotStore store(tmp / "s.sqlite", true);
  // The loader throws to prove that the coverage line takes its figures from the plan and the
  // store alone.
  GroupProposalService service(store, "/r", std::nullopt, kNow,
                               []() -> ExclusionList { throw std::runtime_error("not to be loaded"); });

  CleanupPlan plan;
  plan.resolutions["g1"].items = {{"/r/a", 100, false}, {"/r/b", 25, false}};
  // /r/a appears in both groups but is added once: 100 + 25 = 125 bytes, not 225.
  plan.resolutions["g2"].items = {{"/r/a", 100, false}};  // the same item in another group
  plan.excludedByUserRules = 4;
  EXPECT_EQ(service.coverageLine(plan),
            "groups claim 125 of 1000 bytes (12.5%; upper bound, wholeDir overlaps possible); "
            "excluded by your rules: 4");
  // With a distinct path in the second group the sum becomes 100 + 25 + 208 = 333.
  plan.resolutions["g2"].items = {{"/r/c", 208, true}};
  EXPECT_EQ(service.coverageLine(plan),
            "groups claim 333 of 1000 bytes (33.3%; upper bound, wholeDir overlaps possible); "
            "excluded by your rules: 4");

  // An unknown root has 0 bytes; the share must come out as 0.0% instead of a division by zero.
  GroupProposalService elsewhere(store, "/nowhere", std::nullopt, kNow, [] { return ExclusionList{}; });
  EXPECT_EQ(elsewhere.coverageLine(CleanupPlan{}),
            "groups claim 0 of 0 bytes (0.0%; upper bound, wholeDir overlaps possible); excluded by your rules: 0");
}

TEST_F(ServiceReportsTest, DeepInventoriesGatherTheirInputsAfreshOnEveryCall) {
  // The expected texts come from calling the builder directly with inputs assembled here, so this
  // test checks the wiring of the service and not the inventory's contents.
  const ExclusionIndex exclusions(testing::homeExclusions(), *store);
  const CleanupPlan plan = service->rulesPlan(exclusions);
  // No such bundle lives on this machine, so the live metadata is empty.
  EXPECT_EQ(service->deepInventoryText(),
            DeepInventoryBuilder::build(*store, "/Users/a", {"/Users/a"}, plan, exclusions, testing::homeExclusions(),
                                        kNow, AppsInventory::liveMetadata));
  EXPECT_EQ(service->deepInventoryTextCapped(2'000),
            DeepInventoryBuilder::buildCapped(*store, "/Users/a", {"/Users/a"}, plan, exclusions,
                                              testing::homeExclusions(), kNow, AppsInventory::liveMetadata, 2'000));
  EXPECT_EQ(*loads, 2);

  // A home override replaces the derived homes: no home rules, no trash
  // line, no data folders beside the app.
  GroupProposalService noHomes(*store, "/Users/a", std::vector<std::string>{}, kNow, testing::homeExclusions);
  // An empty list of homes differs from std::nullopt, which derives them from the root. The
  // closing total of 20,001,000 is Foo.app's own size as the folder report shows it.
  const std::string text = noHomes.deepInventoryText();
  EXPECT_NE(text.find("\nrules_groups: 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("trash_bytes"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" | total=20001000")) << text;
}

TEST_F(ServiceReportsTest, FailuresOfTheLoaderAndTheStoreEndEveryReport) {
  // The store is still open here, so the exceptions can come from the loader alone. The reports
  // let them through instead of returning an error text.
  GroupProposalService failing(*store, "/Users/a", std::nullopt, kNow,
                               []() -> ExclusionList { throw std::runtime_error("exclusions unreadable"); });
  EXPECT_THROW(failing.dirsText("/Users/a", 30, false), std::runtime_error);
  EXPECT_THROW(failing.residueText("/Users/a", 0), std::runtime_error);
  EXPECT_THROW(failing.topFilesText(5, std::nullopt, std::nullopt, std::nullopt), std::runtime_error);
  EXPECT_THROW(failing.deepInventoryText(), std::runtime_error);
  EXPECT_THROW(failing.deepInventoryTextCapped(100), std::runtime_error);

  // Now the roles are swapped: the loader works and the store fails. The coverage line fails as
  // well, since it reads the root's size from the store.
  store->close();
  EXPECT_THROW(service->dirsText("/Users/a", 30, true), SnapshotStoreError);
  EXPECT_THROW(service->topFilesText(5, std::nullopt, std::nullopt, std::nullopt), SnapshotStoreError);
  EXPECT_THROW(service->deepInventoryText(), SnapshotStoreError);
  EXPECT_THROW(service->coverageLine(CleanupPlan{}), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
