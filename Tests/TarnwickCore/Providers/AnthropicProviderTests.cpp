/*
 * Covers the translation between the shared conversation types and Anthropic's Messages API.
 * requestBody builds the JSON, parseTurn turns a body and status into an LLMTurn or throws
 * LLMProviderError, and complete joins the two over HTTP. The first two are static and are tested
 * without a network; the last two tests run complete with a real HTTPClient against listeners
 * started by the test, to check the headers on the wire and the handling of status codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ConversationFixtures.hpp"
#include "StandInServer.hpp"
#include "TarnwickCore/Providers/AnthropicProvider.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(AnthropicProvider, MapsEachMessageShapeOntoOneWireMessage) {
  const json body = AnthropicProvider::requestBody("SYS", testing::fixtureTools(), testing::fixtureConversation(),
                                                   "claude-sonnet-5", 16384);
  // The fixture's odd inputs show here. The arguments "[1,2]" are valid JSON but not an object, so
  // the input becomes {}. An assistant turn with neither text nor calls becomes "(no reply)",
  // while a user message without text becomes an empty string. Tool results travel in a user
  // message and are tied to their calls by id.
  const json expected = json::parse(R"j({
    "model": "claude-sonnet-5", "max_tokens": 16384, "system": "SYS", "tool_choice": {"type": "auto"},
    "tools": [
      {"name": "dirs", "description": "Biggest directories.",
       "input_schema": {"type": "object", "properties": {"under": {"type": "string"}}}},
      {"name": "stat", "description": "One path.", "input_schema": {"type": "object", "properties": {}}}],
    "messages": [
      {"role": "user", "content": "Scan root: /"},
      {"role": "assistant", "content": [
        {"type": "text", "text": "Looking."},
        {"type": "tool_use", "id": "c1", "name": "dirs", "input": {"under": "/Users"}},
        {"type": "tool_use", "id": "c2", "name": "stat", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "c1", "content": "/Users | 10"},
        {"type": "tool_result", "tool_use_id": "c2", "content": "error: x"}]},
      {"role": "assistant", "content": [{"type": "text", "text": "(no reply)"}]},
      {"role": "user", "content": ""}]})j");
  EXPECT_EQ(body, expected) << body.dump(2);
}

TEST(AnthropicProvider, SendsNoTextBlockForEmptyTextAndAlwaysSendsTools) {
  // Empty arguments and arguments that do not parse both become {}, so one bad call does not stop
  // the request from being built.
  const json body = AnthropicProvider::requestBody(
      "", {}, {testing::assistantTurn("", {{"a", "ls", ""}, {"b", "ls", "not json"}})}, "m", 7);
  EXPECT_EQ(body["tools"], json::array());
  EXPECT_EQ(body["tool_choice"], json({{"type", "auto"}}));
  EXPECT_EQ(body["max_tokens"], 7);
  EXPECT_EQ(body["messages"][0]["content"], json::parse(R"([
      {"type": "tool_use", "id": "a", "name": "ls", "input": {}},
      {"type": "tool_use", "id": "b", "name": "ls", "input": {}}])"));
}

TEST(AnthropicProvider, ParsesTextBlocksAndToolCallsInReplyOrder) {
  // Text blocks are joined with nothing between them. The thinking block and the block without a
  // type are skipped, the latter even though it carries text.
  const LLMTurn turn = AnthropicProvider::parseTurn(R"({"content": [
      {"type": "thinking", "thinking": "hm"},
      {"type": "text", "text": "Let me "},
      {"type": "tool_use", "id": "toolu_1", "name": "dirs", "input": {"under": "/a/b", "top": 5}},
      {"text": "no type"},
      {"type": "text", "text": "look."}], "stop_reason": "tool_use"})",
                                                    200);
  EXPECT_EQ(turn.text, "Let me look.");
  ASSERT_EQ(turn.toolCalls.size(), 1u);
  EXPECT_EQ(turn.toolCalls[0].id, "toolu_1");
  EXPECT_EQ(turn.toolCalls[0].name, "dirs");
  // Arguments are kept as JSON text, so they are parsed before comparing; key order and spacing do
  // not matter.
  EXPECT_EQ(json::parse(turn.toolCalls[0].arguments), json({{"under", "/a/b"}, {"top", 5}}));
  EXPECT_EQ(turn.stopReason, "tool_use");

  EXPECT_EQ(AnthropicProvider::parseTurn(R"({"content": []})", 200).stopReason, "");
  // A reply cut at max_tokens passes here because it holds a tool call. The same stop reason with
  // text alone is refused in RefusesUnusableReplies.
  const LLMTurn cut = AnthropicProvider::parseTurn(
      R"({"content": [{"type": "tool_use", "id": "t", "name": "ls", "input": {}}], "stop_reason": "max_tokens"})", 200);
  EXPECT_EQ(cut.stopReason, "max_tokens") << "a cut reply with a call is kept";
}

TEST(AnthropicProvider, RefusesUnusableReplies) {
  const std::string html = "<html>" + std::string(300, 'x') + "</html>";
  // The rows show the order of the checks. A body that is not a JSON object fails first, whatever
  // the status, and is quoted up to 200 bytes: the HTML page with status 429 gives badResponse,
  // not http. Next, any status other than 200 fails, even 201 with usable content, using the
  // error's type and message or "unknown: no message". Only then are the content blocks examined.
  const struct {
    std::string body;
    int status;
    LLMProviderError error;
  } cases[] = {
      {html, 429, LLMProviderError::badResponse(html.substr(0, 200))},
      {"[1]", 200, LLMProviderError::badResponse("[1]")},
      {R"({"error": {"type": "rate_limit_error", "message": "slow"}})", 429,
       LLMProviderError::http(429, "rate_limit_error: slow")},
      {R"({"type": "error"})", 500, LLMProviderError::http(500, "unknown: no message")},
      {R"({"error": "flat", "content": []})", 401, LLMProviderError::http(401, "unknown: no message")},
      {R"({"content": [{"type": "text", "text": "fine"}]})", 201, LLMProviderError::http(201, "unknown: no message")},
      {R"({"content": "text"})", 200, LLMProviderError::badResponse("response has no content array")},
      {R"({"content": [1]})", 200, LLMProviderError::badResponse("response has no content array")},
      {R"({"content": [{"type": "tool_use", "id": "t", "name": "ls", "input": [1]}]})", 200,
       LLMProviderError::badResponse("malformed tool_use block")},
      {R"({"content": [{"type": "tool_use", "id": 1, "name": "ls", "input": {}}]})", 200,
       LLMProviderError::badResponse("malformed tool_use block")},
      {R"({"content": [{"type": "text", "text": "half"}], "stop_reason": "max_tokens"})", 200,
       LLMProviderError::badResponse("response truncated at max_tokens \u2014 output may be incomplete")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::thrownProviderError([&] { AnthropicProvider::parseTurn(c.body, c.status); }), c.error) << c.body;
  }
  // A cut in the middle of a character still gives valid text.
  EXPECT_EQ(testing::thrownProviderError([] { AnthropicProvider::parseTurn(std::string(199, 'a') + "\u00e9tc", 200); }),
            LLMProviderError::badResponse(std::string(199, 'a') + "\uFFFD"));
}

TEST(AnthropicProvider, SendsHeadersInOrderToTheMessagesPath) {
  testing::SilentListener silent;
  AnthropicProvider provider("sk-test", "claude-sonnet-5", std::make_shared<HTTPClient>(), silent.origin());
  provider.betaHeader = "beta-1";
  std::stop_source stop;
  // complete blocks until it has a reply, so it runs on another thread while this one reads the
  // raw request.
  auto call =
      std::async(std::launch::async, [&] { provider.complete("S", {}, {testing::userText("hi")}, stop.get_token()); });
  const std::optional<std::string> raw = silent.awaitRequest(5s);
  // The stop must come before get(), which waits for the call to end. It also comes before the
  // assertion on raw: returning early would leave the future's destructor waiting for a call that
  // nobody had stopped.
  stop.request_stop();
  EXPECT_THROW(call.get(), HTTPTransportError);
  ASSERT_TRUE(raw);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(raw->rfind("POST /v1/messages HTTP/1.1\r\n", 0), 0u) << *raw;
  const size_t key = raw->find("\r\nx-api-key: sk-test\r\n");
  const size_t version = raw->find("\r\nanthropic-version: 2023-06-01\r\n");
  const size_t type = raw->find("\r\ncontent-type: application/json\r\n");
  const size_t beta = raw->find("\r\nanthropic-beta: beta-1\r\n");
  // Only the last header needs this check. npos is the largest size_t, so a missing earlier header
  // fails one of the comparisons below, but a missing beta header would pass them.
  ASSERT_NE(beta, std::string::npos) << *raw;
  EXPECT_LT(key, version);
  EXPECT_LT(version, type);
  EXPECT_LT(type, beta);
  // The body starts after the blank line, four characters past the match. The 16384 shows the
  // token limit that complete uses by default.
  EXPECT_EQ(json::parse(raw->substr(raw->find("\r\n\r\n") + 4)),
            AnthropicProvider::requestBody("S", {}, {testing::userText("hi")}, "claude-sonnet-5", 16384));
}

TEST(AnthropicProvider, CompletesATurnAndReportsErrorStatuses) {
  // Atomic because the server's handler reads it on another thread while the test changes it. It
  // is declared before the server, so it outlives the handler that refers to it.
  std::atomic<int> status = 200;
  testing::StandInServer server([&](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(status == 200 ? R"({"content": [{"type": "text", "text": "done"}], "stop_reason": "end_turn"})"
                                       : R"({"error": {"type": "overloaded_error", "message": "busy"}})",
                         "application/json");
  });
  AnthropicProvider provider("sk-secret-123", "m", std::make_shared<HTTPClient>(), server.origin());
  const LLMTurn turn = provider.complete("S", testing::fixtureTools(), {testing::userText("hi")}, {});
  EXPECT_EQ(turn.text, "done");
  EXPECT_EQ(turn.stopReason, "end_turn");
  EXPECT_FALSE(server.requests()[0].headers.count("anthropic-beta")) << "absent unless set";

  // The handler now answers with an error body, and the same provider must report it as a status
  // error with the type and message joined.
  status = 529;
  EXPECT_EQ(testing::thrownProviderError([&] { provider.complete("S", {}, {testing::userText("hi")}, {}); }),
            LLMProviderError::http(529, "overloaded_error: busy"));
}

}  // namespace
}  // namespace tw
