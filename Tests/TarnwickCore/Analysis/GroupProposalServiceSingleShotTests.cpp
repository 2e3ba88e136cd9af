/*
 * Follows a single request to the model from inventory to finished plan. The rules tier is
 * computed first, what it leaves over becomes the inventory in the prompt, and the groups in the
 * reply are resolved against the snapshot and appended behind the rules' groups. The same reply
 * goes through a local server and through the replay method, so both roads can be compared.
 * Expected values are rebuilt by the fixture from the same store, without touching the load
 * counter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReportFixture.hpp"
#include "TarnwickCore/Analysis/ClaudeClient.hpp"
#include "TarnwickCore/Analysis/ClaudeError.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/InventoryBuilder.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/StandInServer.hpp"

namespace tw {
namespace {

using nlohmann::json;

// Labels in plan order, so comparing two results checks the order of the groups as well as their
// presence.
std::vector<std::string> labels(const CleanupPlan& plan) {
  std::vector<std::string> out;
  for (const CleanupGroup& g : plan.groups) out.push_back(g.label);
  return out;
}

// One usable group and one that must be rejected because its prefix is relative. The est_bytes of
// 1 is deliberately far from the real size, so a plan that trusted it would be noticed.
const std::string kReply = R"({"content": [{"type": "tool_use", "name": "propose_groups", "input": {"groups": [
    {"label": "Old images", "rationale": "y", "est_bytes": 1, "safety_tier": "safe",
     "selectors": [{"path_prefix": "/Users/a/Archive", "ext": "iso"}]},
    {"label": "Outside", "rationale": "x", "est_bytes": 5, "safety_tier": "safe",
     "selectors": [{"path_prefix": "relative/x"}]}]}}],
  "stop_reason": "tool_use", "usage": {"input_tokens": 40, "output_tokens": 9}})";

class SingleShotTest : public testing::HomeSnapshotTest {
 protected:
  // Repeats the inventory the service builds for its prompt: rows from 16,384 bytes, at most 4,500
  // of them, and up to 20 example names for rows from 8,388,608 bytes. These numbers have to match
  // the service's own or the prompt and token comparisons fail.
  Inventory inventory() {
    const ExclusionIndex exclusions(testing::homeExclusions(), *store);
    const CleanupPlan rules = service->rulesPlan(exclusions);
    return InventoryBuilder::build(*store, rules.claimedWholeDirPrefixes(), 16384, 4500, 20, 8'388'608, exclusions);
  }
  CleanupPlan rules() { return service->rulesPlan(ExclusionIndex(testing::homeExclusions(), *store)); }
};

TEST_F(SingleShotTest, WithoutAClientTheRulesTierIsAllThereIs) {
  const CleanupPlan plan = service->analyze(nullptr);
  ASSERT_FALSE(plan.groups.empty());
  EXPECT_EQ(labels(plan), labels(rules()));
  // Without a client no inventory is sent, so there is neither a token estimate nor any usage.
  EXPECT_EQ(plan.inventoryTokens, 0);
  EXPECT_FALSE(plan.usage.has_value());
  EXPECT_EQ(*loads, 1) << "the exclusions are loaded once per call";
}

TEST_F(SingleShotTest, ThePromptIsTheResidueInventoryUnderTheInstructions) {
  const Inventory expected = inventory();
  ASSERT_GT(expected.rowCount, 0);
  EXPECT_EQ(service->promptText(), ClaudeClient::proposePromptText(expected.text, "/Users/a"));
  // The trailing " |" ties the search to a row for that very folder; a path that merely starts
  // with it would not match.
  EXPECT_EQ(expected.text.find("/Users/a/Library/Caches/Foo |"), std::string::npos)
      << "folders the rules claim whole stay out";
}

TEST_F(SingleShotTest, ALiveRequestCarriesThePromptAndItsReplyJoinsTheRulesTier) {
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(kReply, "application/json");
  });
  const ClaudeClient client("k", std::make_shared<HTTPClient>(), server.origin());
  const CleanupPlan plan = service->analyze(&client);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0].body)["messages"][0]["content"], service->promptText());
  std::vector<std::string> expected = labels(rules());
  // The model's group comes last, after the rules' groups, and the rejected one does not appear.
  expected.push_back("Old images");
  EXPECT_EQ(labels(plan), expected);
  EXPECT_EQ(plan.groups.back().source, GroupSource::llm);
  // The two iso files hold 63,963,136 and 62,914,560 bytes, that is 61 and 60 MiB, which makes 121
  // MiB.
  EXPECT_EQ(plan.groups.back().estBytes, 121 * 1'048'576) << "re-sized from what it resolves to";
  ASSERT_EQ(plan.rejected.size(), 1u);
  EXPECT_EQ(plan.rejected[0].label, "Outside");
  EXPECT_EQ(plan.usage, (ClaudeUsage{40, 9}));
  EXPECT_EQ(plan.inventoryTokens, inventory().estTokens);
}

// The second argument decides whether the token estimate is worked out. It has no influence on the
// groups, as the second call shows.
TEST_F(SingleShotTest, ASavedReplyIsReplayedAsIfItHadSucceeded) {
  const CleanupPlan estimated = service->analyzeSimulated(kReply, true);
  EXPECT_EQ(estimated.inventoryTokens, inventory().estTokens);
  EXPECT_GT(estimated.inventoryTokens, 0);
  EXPECT_EQ(estimated.groups.back().label, "Old images");
  EXPECT_EQ(estimated.usage, (ClaudeUsage{40, 9}));

  const CleanupPlan plain = service->analyzeSimulated(kReply, false);
  EXPECT_EQ(plain.inventoryTokens, 0);
  EXPECT_EQ(labels(plain), labels(estimated));

  struct Case {
    const char* name;
    std::string body;
    ClaudeError error;
  };
  // The last reply contains a well-formed tool call, yet its stop reason wins: a list cut short
  // must not pass for a complete one.
  const Case cases[] = {
      {"not JSON", "oops", ClaudeError::badResponse("oops")},
      {"an error object, read as status 200", R"({"error": {"type": "overloaded_error", "message": "busy"}})",
       ClaudeError::noToolUse()},
      {"cut at the token limit",
       R"({"stop_reason": "max_tokens", "content": [{"type": "tool_use", "name": "propose_groups", "input": {"groups": []}}]})",
       ClaudeError::badResponse("response truncated at max_tokens \u2014 groups list may be incomplete")},
  };
  for (const Case& c : cases) {
    try {
      (void)service->analyzeSimulated(c.body, true);
      // Without this a reply that raises no error would let the case pass unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ClaudeError& e) {
      EXPECT_EQ(e, c.error) << c.name << ": " << e.what();
    }
  }
}

TEST_F(SingleShotTest, AFailingLoaderEndsEveryRoadBeforeAnyRequest) {
  // A request would fail with a transport error, not the loader's.
  const ClaudeClient client("k", std::make_shared<HTTPClient>(),
                            "http://127.0.0.1:" + std::to_string(testing::refusedLoopbackPort()));
  // The exclusions are needed for the rules tier, so the loader's error comes first on each road,
  // with a client or without, and keeps its type.
  GroupProposalService failing(*store, "/Users/a", std::nullopt, testing::kNow,
                               []() -> ExclusionList { throw ExclusionStoreError::corrupt("bad list"); });
  EXPECT_THROW((void)failing.analyze(nullptr), ExclusionStoreError);
  EXPECT_THROW((void)failing.analyze(&client), ExclusionStoreError);
  EXPECT_THROW((void)failing.promptText(), ExclusionStoreError);
  EXPECT_THROW((void)failing.analyzeSimulated(kReply, true), ExclusionStoreError);
}

}  // namespace
}  // namespace tw
