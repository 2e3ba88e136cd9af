/*
 * Checks the client from the inside out: first the prompt texts and the JSON body as pure
 * functions, then whole exchanges over HTTP. A local server plays the remote end and records what
 * it receives, and the client is pointed at it through the origin given to its constructor. The
 * exchange test compares the recorded bodies with the output of those same functions, so the exact
 * wording and shape need pinning only once. Failures are checked both as an error status and as a
 * refused connection.
 */
#include "TarnwickCore/Analysis/ClaudeClient.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TarnwickCore/Analysis/ClaudeError.hpp"
#include "TarnwickCore/Analysis/ProposeGroupsSchema.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/StandInServer.hpp"

namespace tw {
namespace {

using nlohmann::json;

// The part of the prompt that comes before the inventory, compared byte for byte. The scan root
// /Users/a is written into it, so a test that uses it must pass that same root.
const std::string kInstructions =
    "You are analyzing a disk-usage snapshot to propose cleanup groups a human will review. Scan root: /Users/a. "
    "Each inventory line is:\n"
    "<directory> | ext=<extension> | n=<file count> | <total bytes> | age=<bucket> [| eg: <example file names>]\n"
    "\n"
    "Propose groups of files/directories that are likely safe to move to Trash together. Rules:\n"
    "- Only propose paths within the scan root shown above.\n"
    "- Prefer fewer, larger, well-justified groups over many tiny ones.\n"
    "- safety_tier: \"safe\" (caches/logs), \"regenerable\" (build products, re-downloadable), \"check-first\" (user "
    "data that merely looks stale).\n"
    "- Set needs_detail=true when you'd want the full file listing of a directory before being confident.\n"
    "- Never propose system directories, application bundles, or anything that looks like documents, photos, mail, "
    "or source code.\n"
    "\n";

TEST(ClaudeClient, PromptTextsCarryTheirInputsUnchanged) {
  // An empty inventory still gets its heading, with a count of 0 and nothing after the line feed.
  // The next row counts 10 bytes of path, 3 of separator and 7 of ext=log, which makes 20.
  EXPECT_EQ(ClaudeClient::proposePromptText("", "/Users/a"), kInstructions + "Inventory (0 bytes):\n");
  EXPECT_EQ(ClaudeClient::proposePromptText("/Users/a/x | ext=log", "/Users/a"),
            kInstructions + "Inventory (20 bytes):\n/Users/a/x | ext=log");
  // The count is of UTF-8 bytes, not characters.
  EXPECT_EQ(ClaudeClient::proposePromptText("\u00e9", "/Users/a"), kInstructions + "Inventory (2 bytes):\n\u00e9");
  EXPECT_EQ(ClaudeClient::drillDownPromptText("Old logs", "/a/b.log | 5 | age=>3yr", "/a"),
            "Earlier you proposed the cleanup group \"Old logs\" for scan root /a and asked for detail. Here is the "
            "full file listing (one path | bytes | age per line). Re-propose one or more refined groups covering "
            "only what is genuinely safe to trash; drop anything doubtful.\n\n/a/b.log | 5 | age=>3yr");
}

TEST(ClaudeClient, RequestBodyForcesTheOneProposalTool) {
  const json body = ClaudeClient::requestBody("hello", "claude-sonnet-5", 1024);
  // Comparing parsed objects ignores the order of keys. json::array keeps the tools and messages
  // as lists of one object, where plain braces could be read as an object.
  const json expected = {
      {"model", "claude-sonnet-5"},
      {"max_tokens", 1024},
      {"tools", json::array({{{"name", "propose_groups"},
                              {"description", "Propose reviewable cleanup groups over the disk inventory."},
                              {"input_schema", ProposeGroupsSchema::inputSchema()}}})},
      {"tool_choice", {{"type", "tool"}, {"name", "propose_groups"}}},
      {"messages", json::array({{{"role", "user"}, {"content", "hello"}}})}};
  EXPECT_EQ(body, expected);
}

const char* const kProposal = R"({"content": [{"type": "tool_use", "name": "propose_groups", "input": {"groups": [
    {"label": "Logs", "rationale": "old", "est_bytes": 5, "safety_tier": "safe",
     "selectors": [{"path_prefix": "/a/logs", "ext": "log"}]}]}}],
  "stop_reason": "tool_use", "usage": {"input_tokens": 12, "output_tokens": 3}})";

TEST(ClaudeClient, SendsOneRequestAndParsesTheReply) {
  // The handler gives the same proposal to any request, so the later drill-down gets a reply it
  // can parse as well.
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(kProposal, "application/json");
  });
  ClaudeClient client("sk-test", std::make_shared<HTTPClient>(), server.origin());
  // Model and token limit are set after construction and must show up in the next body, so the
  // client reads them when it sends.
  client.model = "m-1";
  client.maxTokens = 77;
  const ProposalResponse reply = client.proposeGroups("rows", "/a");
  ASSERT_EQ(reply.groups.size(), 1u);
  EXPECT_EQ(reply.groups[0].label, "Logs");
  EXPECT_EQ(reply.usage, (ClaudeUsage{12, 3}));

  // Set between the two calls, so the first recorded request must lack the header and the second
  // must carry it.
  client.betaHeader = "beta-1";
  (void)client.drillDown("Logs", "listing", "/a");

  const auto requests = server.requests();
  // Two calls must give exactly two requests; the assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.count("anthropic-beta"), 0u) << "no beta header unless one is set";
  EXPECT_EQ(json::parse(requests[0].body),
            ClaudeClient::requestBody(ClaudeClient::proposePromptText("rows", "/a"), "m-1", 77));
  EXPECT_EQ(requests[1].header("anthropic-beta"), "beta-1");
  EXPECT_EQ(json::parse(requests[1].body)["messages"][0]["content"],
            ClaudeClient::drillDownPromptText("Logs", "listing", "/a"));
}

TEST(ClaudeClient, FailuresPassThroughAsTheyCame) {
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.status = 529;
    response.set_content(R"({"error": {"type": "overloaded_error", "message": "busy"}})", "application/json");
  });
  ClaudeClient client("k", std::make_shared<HTTPClient>(), server.origin());
  try {
    (void)client.proposeGroups("", "/a");
    FAIL() << "an error status must throw";
  } catch (const ClaudeError& e) {
    // The error keeps the status, and its text joins the type and message of the JSON body as
    // "type: message".
    EXPECT_EQ(e, ClaudeError::http(529, "overloaded_error: busy"));
  }

  // No server answers on this port, so there is no status to report and the transport's own
  // exception has to reach the caller.
  ClaudeClient nowhere("k", std::make_shared<HTTPClient>(),
                       "http://127.0.0.1:" + std::to_string(testing::refusedLoopbackPort()));
  EXPECT_THROW((void)nowhere.proposeGroups("", "/a"), HTTPTransportError);
}

}  // namespace
}  // namespace tw
