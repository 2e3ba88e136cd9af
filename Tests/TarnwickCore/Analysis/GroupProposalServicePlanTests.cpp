/*
 * Tests how a cleanup plan is built: rulesPlan fills it from the built-in rules, then integrate
 * adds the groups of a proposal. Both resolve selectors against the snapshot, drop what the user
 * excluded, and sort the groups by a size threshold into accepted and suppressed. Proposals with
 * unusable selectors end up in the rejected list with a reason. The fixture writes the snapshot
 * first and builds the exclusions from it, and the tests share both, closing the store only to
 * provoke failures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/ProposalParsing.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

using nlohmann::json;

constexpr int64_t kPlanNow = 2'000'000'000;
constexpr int64_t kScanned = 4'000'000;  // threshold 2000

// Keeps the order of the groups, so comparisons check the plan's order as well as its content.
std::vector<std::string> labels(const std::vector<CleanupGroup>& groups) {
  std::vector<std::string> out;
  for (const CleanupGroup& g : groups) out.push_back(g.label);
  return out;
}

// One home, scanned as the root: a real, canonical folder whose files need
// not exist, as the path guard judges a missing path by its text. Its
// 4,000,000 bytes give a size threshold of 2000.
class ProposalPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer realpath allocates the result itself, so it is copied into root and then
    // freed here.
    char* resolved = ::realpath(scratch.path().c_str(), nullptr);
    root = std::string(resolved) + "/Users/alice";
    std::free(resolved);
    testing::makeDirs(root);

    testing::ScanTreeBuilder tree(root);
    const std::pair<const char*, int64_t> files[] = {
        {"Library/Caches/com.a/blob", 50'000}, {"Library/Caches/com.b/tiny", 500},
        {"Library/Logs/com.x/log.txt", 100},   {"proj/node_modules/pkg/index.js", 30'000},
        {"data/logs/a.log", 1'000'000},        {"data/logs/b.log", 1'000'000},
        {"data/logs/c.log", 1'000'000},        {"data/logs/lite.log", 5'000},
        {"data/exact/f", 2'000},               {"data/under/f", 1'999},
        {"keep/k", 7'000},
    };
    int64_t sum = 0;
    for (const auto& [relative, bytes] : files) {
      const std::string path = at(relative);
      tree.file(path.substr(0, path.rfind('/')), path.substr(path.rfind('/') + 1), bytes);
      sum += bytes;
    }
    // The filler brings the scan to exactly kScanned: the files above add up to 3,096,599 bytes,
    // so it gets 903,401. A file added to the table leaves the threshold unchanged as long as the
    // sum stays below kScanned.
    tree.file(at("filler"), "big", kScanned - sum);
    store.emplace(scratch / "snapshot.sqlite", false);
    store->write(tree.finish(), root, kPlanNow);
    // Built last because it needs the written store. The name term takes out data/logs/lite.log,
    // and the two paths pin a folder and one of the caches.
    exclusions = ExclusionIndex(ExclusionList{{"lite"}, {at("keep"), at("Library/Caches/com.b")}}, *store);
  }

  std::string at(const std::string& relative) const { return root + "/" + relative; }

  // Left out, homes lets the service find the home by itself and scanRoot falls back to the
  // fixture's root. An empty homes list is something else: it means that there are none.
  GroupProposalService service(std::optional<std::vector<std::string>> homes = std::nullopt,
                               std::optional<std::string> scanRoot = std::nullopt) {
    return GroupProposalService(*store, scanRoot.value_or(root), std::move(homes), kPlanNow,
                                [] { return ExclusionList{}; });
  }

  // Every accepted group has its resolution, and its size is what resolved.
  static void expectConsistent(const CleanupPlan& plan) {
    EXPECT_EQ(plan.resolutions.size(), plan.groups.size());
    for (const CleanupGroup& g : plan.groups) {
      // A failed ASSERT leaves only this helper and not the calling test, so a test that goes on
      // to index the groups has to check their number itself.
      ASSERT_TRUE(plan.resolutions.count(g.id())) << g.label;
      const Resolution& r = plan.resolutions.at(g.id());
      ASSERT_FALSE(r.items.empty()) << g.label;
      int64_t sum = 0;
      for (const ResolvedItem& item : r.items) sum += item.bytes;
      EXPECT_EQ(g.estBytes, sum) << g.label;
    }
    for (const CleanupGroup& g : plan.suppressed) EXPECT_FALSE(plan.resolutions.count(g.id())) << g.label;
  }

  testing::ScratchDir scratch;
  std::string root;
  std::optional<SnapshotStore> store;
  ExclusionIndex exclusions;
};

// The groups come in the order of the rules and not by size, as the 30,000 bytes of node_modules
// precede the 50,000 of caches. The logs hold 100 bytes, below the threshold of 2000, and are set
// aside.
TEST_F(ProposalPlanTest, RulesTierResolvesTheRulesAndSetsTinyGroupsAside) {
  const CleanupPlan plan = service().rulesPlan(exclusions);
  EXPECT_EQ(labels(plan.groups), (std::vector<std::string>{"node_modules folders", "App caches (~/Library/Caches)"}));
  EXPECT_EQ(labels(plan.suppressed), std::vector<std::string>{"App logs (~/Library/Logs)"});
  expectConsistent(plan);
  ASSERT_EQ(plan.groups.size(), 2u);
  EXPECT_EQ(plan.groups[0].estBytes, 30'000);
  EXPECT_EQ(plan.resolutions.at(plan.groups[0].id()).items,
            (std::vector<ResolvedItem>{{at("proj/node_modules"), 30'000, true, std::nullopt}}));
  // The pinned cache folder is gone from the group and counted.
  EXPECT_EQ(plan.groups[1].estBytes, 50'000);
  // Only com.a is resolved. The pinned com.b still appears among the claimed prefixes below, which
  // therefore do not depend on what was resolved.
  EXPECT_EQ(plan.resolutions.at(plan.groups[1].id()).items.size(), 1u);
  EXPECT_EQ(plan.excludedByUserRules, 1);
  EXPECT_EQ(plan.suppressed[0].estBytes, 100);
  EXPECT_TRUE(plan.rejected.empty());
  // The rules alone report no usage; integrate fills it in from the response.
  EXPECT_FALSE(plan.usage.has_value());
  EXPECT_EQ(plan.inventoryTokens, 0);
  // A folder set aside as too small is still claimed whole.
  EXPECT_EQ(plan.claimedWholeDirPrefixes(),
            (std::vector<std::string>{at("proj/node_modules"), at("Library/Caches/com.a"),
                                      at("Library/Caches/com.b"), at("Library/Logs/com.x")}));

  const CleanupPlan homeless = service(std::vector<std::string>{}).rulesPlan(exclusions);
  EXPECT_EQ(labels(homeless.groups), std::vector<std::string>{"node_modules folders"})
      << "no home rules without homes; name rules still apply";
  EXPECT_TRUE(homeless.suppressed.empty());
}

// A proposal can meet four fates. Old logs, Exact and Any age are accepted, Just under is
// suppressed, and five are rejected for a bad selector. Pinned, Nothing, Empty, Ancient and Huge
// only resolve to no files and leave no entry in any list. Any age claims the same folder as
// Exact, and both stay.
TEST_F(ProposalPlanTest, IntegratesOnlyWhatSurvivesRevalidation) {
  GroupProposalService svc = service();
  CleanupPlan plan = svc.rulesPlan(exclusions);
  // A raw string, so the backslashes in Quote reach the JSON parser as they stand and decode to a
  // quote, a backslash and a newline.
  const std::string proposal = R"({"groups": [
      {"label": "Old logs", "rationale": "r", "est_bytes": 10000000000, "safety_tier": "safe", "needs_detail": false,
       "selectors": [{"path_prefix": "ROOT/data/logs", "ext": "log"}]},
      {"label": "Relative", "rationale": "r", "selectors": [{"path_prefix": "data/tmp", "whole_dir": true}]},
      {"label": "Outside", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data/exact", "whole_dir": true},
                                                          {"path_prefix": "/etc", "whole_dir": true}]},
      {"label": "Dots", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data/../keep"}]},
      {"label": "Blank", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data", "name_contains": " \n"}]},
      {"label": "Quote", "rationale": "r", "selectors": [{"path_prefix": "we\"ird\\\n"}]},
      {"label": "Exact", "rationale": "r", "est_bytes": 1e300,
       "selectors": [{"path_prefix": "ROOT/data/exact", "whole_dir": true}]},
      {"label": "Just under", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data/under", "whole_dir": true}]},
      {"label": "Pinned", "rationale": "r", "selectors": [{"path_prefix": "ROOT/keep", "whole_dir": true}]},
      {"label": "Nothing", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data/none"}]},
      {"label": "Empty", "rationale": "r", "selectors": []},
      {"label": "Ancient", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data", "min_age_days": 1e300}]},
      {"label": "Any age", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data/exact",
                                                           "min_age_days": -1e300, "min_bytes": -1e300}]},
      {"label": "Huge only", "rationale": "r", "selectors": [{"path_prefix": "ROOT/data", "min_bytes": 1e300}]}
  ]})";
  std::string text = proposal;
  // ROOT is a placeholder because the scratch folder's path is known only at run time.
  for (size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at)) text.replace(at, 4, root);
  const ProposalResponse response{ProposalParsing::groups(json::parse(text)), ClaudeUsage{1200, 34}};
  svc.integrate(response, plan, exclusions);

  EXPECT_EQ(labels(plan.groups), (std::vector<std::string>{"node_modules folders", "App caches (~/Library/Caches)",
                                                            "Old logs", "Exact", "Any age"}));
  EXPECT_EQ(labels(plan.suppressed), (std::vector<std::string>{"App logs (~/Library/Logs)", "Just under"}));
  expectConsistent(plan);
  // Each reason names the offending prefix, with quotes, backslashes and newlines escaped again.
  // Outside is rejected as a whole for its /etc selector, although its first one is valid, and
  // Blank shows the prefix rather than the blank name text.
  const std::vector<RejectedProposal> rejected{
      {"Relative", R"(notAbsolute("data/tmp"))"},
      {"Outside", R"(outsideScanRoot("/etc"))"},
      {"Dots", "dotComponents(\"" + root + "/data/../keep\")"},
      {"Blank", "emptyNameContains(\"" + root + "/data\")"},
      {"Quote", R"(notAbsolute("we\"ird\\\n"))"},
  };
  EXPECT_EQ(plan.rejected, rejected);
  EXPECT_EQ(plan.usage, (ClaudeUsage{1200, 34}));
  // The rules' pinned cache, lite.log and the pinned folder.
  EXPECT_EQ(plan.excludedByUserRules, 3);

  const CleanupGroup& logs = plan.groups[2];
  EXPECT_EQ(logs.estBytes, 3'000'000) << "the claim of 10 GB is replaced by what resolved";
  EXPECT_EQ(logs.source, GroupSource::llm);
  EXPECT_EQ(logs.safetyTier, SafetyTier::safe);
  EXPECT_EQ(plan.resolutions.at(logs.id()).items.size(), 3u);
  EXPECT_EQ(plan.groups[3].estBytes, 2'000) << "exactly the threshold is accepted";
  // One byte below the threshold is enough to be set aside, and the size recorded is again the
  // resolved one.
  EXPECT_EQ(plan.suppressed[1].estBytes, 1'999);
  EXPECT_EQ(plan.groups[4].estBytes, 2'000) << "an age of -1e300 days lets every file through";
  // Just under was suppressed, yet its folder still counts as claimed whole.
  EXPECT_EQ(plan.claimedWholeDirPrefixes().back(), at("data/under"));
}

TEST_F(ProposalPlanTest, ThresholdIsAFiveHundredthOfAPercentOfTheScanRoot) {
  // The root's row gives 4,000,000 / 2000; a root the snapshot has no row
  // for ("/" here) gives 0, so nothing is set aside.
  const struct {
    const char* scanRoot;
    std::vector<std::string> accepted;
    std::vector<std::string> suppressed;
  } cases[] = {
      {nullptr, {"Exact"}, {"Just under"}},
      {"/", {"Exact", "Just under"}, {}},
  };
  // Both cases use the same two folders of 2,000 and 1,999 bytes, so only the scan root decides
  // where the smaller one goes. A null scanRoot stands for the fixture's root.
  for (const auto& c : cases) {
    GroupProposalService svc =
        service(std::vector<std::string>{}, c.scanRoot ? std::optional<std::string>(c.scanRoot) : std::nullopt);
    // The groups are built directly, without the parser, and with an estimate of 0, so a group can
    // pass the threshold only by its resolved size.
    ProposalResponse response;
    response.groups.emplace_back("Exact", "", std::vector<GroupSelector>{{at("data/exact"), true}}, 0,
                                 SafetyTier::safe, false, GroupSource::llm);
    response.groups.emplace_back("Just under", "", std::vector<GroupSelector>{{at("data/under"), true}}, 0,
                                 SafetyTier::safe, false, GroupSource::llm);
    CleanupPlan plan;
    svc.integrate(response, plan, ExclusionIndex::empty());
    EXPECT_EQ(labels(plan.groups), c.accepted) << (c.scanRoot ? c.scanRoot : root);
    EXPECT_EQ(labels(plan.suppressed), c.suppressed) << (c.scanRoot ? c.scanRoot : root);
  }
}

// The usage is stored before the store is read, so it survives a failure on the way. The earlier
// value of 1 and 1 shows that it is replaced and not added up.
TEST_F(ProposalPlanTest, IntegrationSetsTheUsageFirstAndPassesStoreFailuresOn) {
  GroupProposalService svc = service();
  CleanupPlan plan;
  plan.usage = ClaudeUsage{1, 1};
  svc.integrate(ProposalResponse{{}, ClaudeUsage{5, 6}}, plan, exclusions);
  EXPECT_EQ(plan.usage, (ClaudeUsage{5, 6})) << "an empty proposal still reports its usage";
  EXPECT_TRUE(plan.groups.empty() && plan.suppressed.empty() && plan.rejected.empty());

  store->close();
  ProposalResponse response;
  response.groups.emplace_back("Exact", "", std::vector<GroupSelector>{{at("data/exact"), true}}, 0,
                               SafetyTier::safe, false, GroupSource::llm);
  response.usage = ClaudeUsage{7, 8};
  // The closed store makes resolving fail. The checks after it show that the new usage is kept and
  // that no list holds a half-finished group.
  EXPECT_THROW(svc.integrate(response, plan, exclusions), SnapshotStoreError);
  EXPECT_EQ(plan.usage, (ClaudeUsage{7, 8}));
  EXPECT_TRUE(plan.groups.empty() && plan.suppressed.empty() && plan.rejected.empty());
  // Rules need the store as well, so here too the error reaches the caller instead of an empty
  // plan.
  EXPECT_THROW(svc.rulesPlan(exclusions), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
