// Whole agentic runs against loopback stand-ins of the three API-key wire
// protocols: the model calls a tool, falls silent once, then proposes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AgenticRunFixture.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Providers/AnthropicProvider.hpp"
#include "TarnwickCore/Providers/GeminiProvider.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"
#include "TarnwickCore/Providers/StandInServer.hpp"

namespace tw {
namespace {

using nlohmann::json;
using testing::kProseNudge;


// The size of 1 byte is deliberately far from the real one: the plan must show the measured
// 20001000. The same groups are used for each protocol, so the outcome must not depend on the wire
// format.
const json kGroups = json::parse(R"([{"label": "Old app", "rationale": "Unused.", "est_bytes": 1,
    "safety_tier": "check-first", "needs_detail": false,
    "selectors": [{"path_prefix": "/Users/a/Applications/Foo.app", "whole_dir": true}]}])");
// A list of one pair whose first part is a string becomes an object in nlohmann::json, here
// {"under": "/Users/a/Library"}.
const json kDirsInput = {{"under", "/Users/a/Library"}};

// Describes one wire format from both ends: the replies the server gives and the JSON that the
// client is expected to send back. The test itself then needs no branch for a protocol.
struct Protocol {
  const char* name;
  std::function<std::unique_ptr<LLMProvider>(const std::string& origin)> provider;
  // The three replies: a tool call with prose, silence, the proposal.
  std::function<void(int turn, httplib::Response&)> reply;
  // The messages of a request body, and where in them the tool result of
  // the second request and the silent turn of the third lie.
  std::function<json(const json& body)> messages;
  // The index counts messages from zero. Where the system prompt travels outside the list, the
  // opening is 0, the assistant turn 1 and the result 2; a system message inside the list moves
  // the result to 3.
  size_t resultAt;
  std::function<json(const std::string& content)> result;
  json silentTurn;
  std::function<json(const std::string& text)> userText;
};

std::vector<Protocol> protocols() {
  // One HTTP client is shared by the providers. The lambdas capture the pointer by value, which
  // keeps it alive after this function returns.
  const auto client = std::make_shared<HTTPClient>();
  return {
      {"anthropic",
       [client](const std::string& origin) {
         return std::make_unique<AnthropicProvider>("k", "m", client, origin);
       },
       [](int turn, httplib::Response& response) {
         // Lists are built with `json::array` because a plain brace list of pairs that start with
         // a string would turn into an object. The empty array in the middle is the silent turn.
         const json content[] = {
             json::array({{{"type", "text"}, {"text", "Looking."}},
                          {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "dirs"}, {"input", kDirsInput}}}),
             json::array(),
             json::array({{{"type", "tool_use"},
                           {"id", "toolu_2"},
                           {"name", "propose_groups"},
                           {"input", {{"groups", kGroups}}}}})};
         // The stop reason is "end_turn" even when the content holds a tool call, so the call must
         // be recognised from the content and not from the reason.
         response.set_content(json{{"content", content[turn]}, {"stop_reason", "end_turn"}}.dump(),
                              "application/json");
       },
       [](const json& body) { return body.at("messages"); },
       2,
       [](const std::string& content) {
         // The answer names the call by the id from the first reply, "toolu_1".
         return json{{"role", "user"},
                     {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_1"},
                                               {"content", content}}})}};
       },
       json{{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "(no reply)"}}})}},
       [](const std::string& text) { return json{{"role", "user"}, {"content", text}}; }},
      {"gemini",
       [client](const std::string& origin) { return std::make_unique<GeminiProvider>("k", "m", client, origin); },
       [](int turn, httplib::Response& response) {
         // Calls carry no id in this format, so the answer below is tied to its call by the
         // function's name alone.
         const json parts[] = {
             json::array({{{"text", "Looking."}}, {{"functionCall", {{"name", "dirs"}, {"args", kDirsInput}}}}}),
             json::array(),
             json::array({{{"functionCall", {{"name", "propose_groups"}, {"args", {{"groups", kGroups}}}}}}})};
         response.set_content(
             json{{"candidates", json::array({{{"content", {{"parts", parts[turn]}}}, {"finishReason", "STOP"}}})}}
                 .dump(),
             "application/json");
       },
       [](const json& body) { return body.at("contents"); },
       2,
       [](const std::string& content) {
         return json{{"role", "user"},
                     {"parts", json::array({{{"functionResponse",
                                              {{"name", "dirs"}, {"response", {{"result", content}}}}}}})}};
       },
       json{{"role", "model"}, {"parts", json::array({{{"text", "(no reply)"}}})}},
       [](const std::string& text) { return json{{"role", "user"}, {"parts", json::array({{{"text", text}}})}}; }},
      {"chat completions",
       [client](const std::string& origin) {
         // The base address comes before the client in this constructor and already includes
         // "/v1", unlike the other two, which take the bare origin last.
         return std::make_unique<OpenAIProvider>("k", "m", origin + "/v1", client);
       },
       [](int turn, httplib::Response& response) {
         // Only the first reply is streamed, as server-sent events closed by "[DONE]"; the later
         // ones are plain JSON. One run thus covers both forms in which the client can receive a
         // reply.
         if (turn == 0) {
           const json delta = {
               {"content", "Looking."},
               {"tool_calls",
                json::array({{{"index", 0},
                              {"id", "call_1"},
                              {"function", {{"name", "dirs"}, {"arguments", kDirsInput.dump()}}}}})}};
           const json event = {{"choices", json::array({{{"delta", delta}, {"finish_reason", "tool_calls"}}})}};
           testing::streamChunks(response, 200, "text/event-stream",
                                 {{{}, "data: " + event.dump() + "\n\n"}, {{}, "data: [DONE]\n\n"}});
           return;
         }
         // Null content without tool calls is the silent turn. The proposal keeps the null and
         // adds its call below.
         json message = {{"content", nullptr}};
         if (turn == 2) {
           message["tool_calls"] = json::array(
               {{{"id", "call_2"},
                 {"type", "function"},
                 {"function", {{"name", "propose_groups"}, {"arguments", json{{"groups", kGroups}}.dump()}}}}});
         }
         const json choice = {{"message", message}, {"finish_reason", "stop"}};
         response.set_content(json{{"choices", json::array({choice})}}.dump(), "application/json");
       },
       [](const json& body) { return body.at("messages"); },
       3,  // after the system message, the user message and the assistant turn
       [](const std::string& content) {
         // A result is a message of its own with the role "tool", not a part of a user message.
         return json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", content}};
       },
       json{{"role", "assistant"}, {"content", "(no reply)"}},
       [](const std::string& text) { return json{{"role", "user"}, {"content", text}}; }},
  };
}

using AgenticWireTest = testing::AgenticRunTest;

TEST_F(AgenticWireTest, RunsAWholeAnalysisOverEachWireProtocol) {
  // Computed once outside the loop, since the snapshot and the arguments are the same for each
  // protocol.
  const std::string dirs =
      GroupProposalService::capToolOutput(service->dirsText("/Users/a/Library", 30, false));
  for (const Protocol& protocol : protocols()) {
    // The handler does not run on the test's thread, so the counter is guarded. Both are declared
    // before the server and so outlive it, as does the protocol that the handler refers to.
    std::mutex lock;
    int served = 0;
    testing::StandInServer server([&](const httplib::Request&, httplib::Response& response) {
      std::lock_guard<std::mutex> guard(lock);
      // The number of earlier requests picks the reply: 0 is the tool call, 1 the silence, 2 the
      // proposal. A repeated request would shift the script, so the exact count of three is
      // checked below.
      protocol.reply(served++, response);
    });
    const std::unique_ptr<LLMProvider> provider = protocol.provider(server.origin());
    events.clear();
    const CleanupPlan plan = service->analyzeAgentic(*provider, AnalysisToolbox(service, "/Users/a"),
                                                     AnalysisPreloads("INV", "RULES", "APPS"), protocol.name, sink());

    ASSERT_FALSE(plan.groups.empty()) << protocol.name;
    // Model groups come after the rules groups, so the accepted one is the last.
    EXPECT_EQ(plan.groups.back().label, "Old app") << protocol.name;
    EXPECT_EQ(plan.groups.back().estBytes, 20'001'000) << protocol.name;
    const std::vector<testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << protocol.name;

    // The tool's output goes back as the answer to its call.
    const json second = protocol.messages(json::parse(requests[1].body));
    // Stops the test when the list is too short, because `operator[]` on a const array does not
    // check its index.
    ASSERT_GT(second.size(), protocol.resultAt) << protocol.name;
    EXPECT_EQ(second[protocol.resultAt], protocol.result(dirs)) << protocol.name << second.dump(2);
    // The silent turn travels as the client's placeholder, never as an
    // empty assistant message, and is followed by the prose nudge alone.
    const json third = protocol.messages(json::parse(requests[2].body));
    // The third request repeats the second one's messages and adds two: the silent turn at index
    // `second.size()` and the nudge right after it.
    ASSERT_EQ(third.size(), second.size() + 2) << protocol.name;
    EXPECT_EQ(third[second.size()], protocol.silentTurn) << protocol.name << third.dump(2);
    EXPECT_EQ(third[second.size() + 1], protocol.userText(kProseNudge)) << protocol.name;

    EXPECT_EQ(events[1], "assistant: Looking.") << protocol.name;
    // Compared as parsed JSON, so that spacing in the arguments does not matter.
    EXPECT_EQ(json::parse(events[2].substr(std::string("tool_call dirs: ").size())), kDirsInput) << protocol.name;
    EXPECT_EQ(events[3], "tool_result dirs: " + dirs) << protocol.name;
    const std::vector<testing::TranscriptLine> lines = transcript();
    // The second "user" is the prose nudge. It follows the tool result directly because the silent
    // turn logs nothing, and the final proposal has no prose and so no "assistant" line either.
    EXPECT_EQ(testing::kindsOf(lines),
              (std::vector<std::string>{"run", "user", "assistant", "tool_call", "tool_result", "user", "tool_call",
                                        "proposal", "end"}))
        << protocol.name;
    EXPECT_EQ(lines.front().text, std::string("analyzeAgentic scanRoot=/Users/a provider=") + protocol.name);
  }
}

}  // namespace
}  // namespace tw
