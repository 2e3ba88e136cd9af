/*
 * Covers the chat completions client, from its pure functions up to whole exchanges.
 * normalizedBaseURL, requestBody and parseTurn are checked without a network; complete runs
 * against a scripted server or a silent listener. In complete, status and content type choose the
 * path: a successful event stream is read line by line up to its end marker, while other answers
 * are read whole. signsOfLifeTimeout bounds only the wait for the headers, not the body. Bad
 * answers and that timeout surface as LLMProviderError, a refused connection as
 * HTTPTransportError.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ConversationFixtures.hpp"
#include "StandInServer.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Chunk;

// Builds one complete event; the blank line closes it. The payload must stay on one line, because
// a line without the "data:" prefix would be ignored by the reader.
std::string sse(const std::string& payload) { return "data: " + payload + "\n\n"; }

// Sends the smallest request, with no tools and one user message, so that failing cases differ
// only in the provider and in what the server answers.
LLMProviderError providerFailure(OpenAIProvider& provider) {
  return testing::thrownProviderError([&] { provider.complete("S", {}, {testing::userText("hi")}, {}); });
}

TEST(OpenAIProvider, NormalisesTheBaseURL) {
  // Outer white space, trailing slashes and one "/chat/completions" are removed, then the slashes
  // this uncovers. So ".../v1//chat/completions//" loses its end slashes, then the suffix, then
  // the slashes left behind "v1". The suffix is removed once only and must match in letter case,
  // which is why the doubled path keeps one copy and "Chat/Completions" stays whole.
  const struct {
    std::string given;
    std::string base;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {"https://api.example.com/v1/", "https://api.example.com/v1"},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1"},
      {" \thttps://api.example.com/v1/chat/completions/\n", "https://api.example.com/v1"},
      {"https://api.example.com/v1//chat/completions//", "https://api.example.com/v1"},
      {"https://api.example.com/chat/completions/chat/completions", "https://api.example.com/chat/completions"},
      {"https://api.example.com/v1/Chat/Completions", "https://api.example.com/v1/Chat/Completions"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenAIProvider::normalizedBaseURL(c.given), c.base) << c.given;
}

TEST(OpenAIProvider, MapsTheConversationOntoChatMessages) {
  // The added turns cover the three shapes of assistant content: empty text without calls becomes
  // "(no reply)", plain text is kept, and a missing text next to tool calls becomes null.
  std::vector<LLMMessage> conversation = testing::fixtureConversation();
  conversation.push_back(testing::assistantTurn("", {}));
  conversation.push_back(testing::assistantTurn("prose only", {}));
  // The byte 0xff is not valid UTF-8, and the JSON library by default throws when it serialises
  // such a string. It therefore has to become U+FFFD while the body is built.
  conversation.push_back(testing::assistantTurn(std::nullopt, {{"c3", "ls", "{\"path\":\"\xff\"}"}}));
  const json body = OpenAIProvider::requestBody("", testing::fixtureTools(), conversation, "gpt-5.6-terra", 16384);
  // The delimiter j is needed because the text contains "(no reply)", whose closing bracket and
  // quote would end a plain raw string. Key order does not count in the comparison, but the order
  // of tools and messages does. Arguments stay a string inside the JSON, so "[1,2]" is passed on
  // as it came although it is no object.
  const json expected = json::parse(R"j({
    "model": "gpt-5.6-terra", "max_tokens": 16384, "stream": true, "tool_choice": "auto",
    "tools": [
      {"type": "function", "function": {"name": "dirs", "description": "Biggest directories.",
       "parameters": {"type": "object", "properties": {"under": {"type": "string"}}}}},
      {"type": "function", "function": {"name": "stat", "description": "One path.",
       "parameters": {"type": "object", "properties": {}}}}],
    "messages": [
      {"role": "system", "content": ""},
      {"role": "user", "content": "Scan root: /"},
      {"role": "assistant", "content": "Looking.", "tool_calls": [
        {"id": "c1", "type": "function", "function": {"name": "dirs", "arguments": "{\"under\":\"/Users\"}"}},
        {"id": "c2", "type": "function", "function": {"name": "stat", "arguments": "[1,2]"}}]},
      {"role": "tool", "tool_call_id": "c1", "content": "/Users | 10"},
      {"role": "tool", "tool_call_id": "c2", "content": "error: x"},
      {"role": "assistant", "content": "(no reply)"},
      {"role": "user", "content": ""},
      {"role": "assistant", "content": "(no reply)"},
      {"role": "assistant", "content": "prose only"},
      {"role": "assistant", "content": null, "tool_calls": [
        {"id": "c3", "type": "function", "function": {"name": "ls", "arguments": "{\"path\":\"\uFFFD\"}"}}]}]})j");
  EXPECT_EQ(body, expected) << body.dump(2);
  // Without tools the key is still sent, as an empty array. If it were absent, the lookup would
  // give null, which does not equal an empty array.
  EXPECT_EQ(OpenAIProvider::requestBody("s", {}, {}, "m", 1)["tools"], json::array());
}

TEST(OpenAIProvider, ParsesAWholeReply) {
  // The second call has no "type" and has empty arguments; both are accepted, and the empty string
  // is handed on unchanged. Null content becomes empty text.
  const LLMTurn turn = OpenAIProvider::parseTurn(R"({"choices": [{"finish_reason": "tool_calls", "message": {
      "content": null, "tool_calls": [
        {"id": "call_1", "type": "function", "function": {"name": "dirs", "arguments": "{\"top\":3}"}},
        {"id": "call_2", "function": {"name": "ls", "arguments": ""}}]}}], "usage": {"total_tokens": 9}})",
                                                 200);
  EXPECT_EQ(turn.text, "");
  ASSERT_EQ(turn.toolCalls.size(), 2u);
  EXPECT_EQ(turn.toolCalls[0].arguments, "{\"top\":3}");
  EXPECT_EQ(turn.toolCalls[1].id, "call_2");
  EXPECT_EQ(turn.toolCalls[1].arguments, "");
  EXPECT_EQ(turn.stopReason, "tool_calls");
  // Null tool_calls count as no calls, and a missing finish_reason gives an empty stop reason.
  const LLMTurn prose =
      OpenAIProvider::parseTurn(R"({"choices": [{"message": {"content": "Hi", "tool_calls": null}}]})", 200);
  EXPECT_EQ(prose.text, "Hi");
  EXPECT_TRUE(prose.toolCalls.empty());
  EXPECT_EQ(prose.stopReason, "");

  // In a 200 reply the shape decides: a choice without a message is refused, and so is a call
  // whose arguments are an object instead of a string. With an error status the text comes from
  // error.message, or reads "no message" if the JSON has none. A body that is not JSON is reported
  // as badResponse with its own text, even under status 429.
  const struct {
    std::string body;
    int status;
    LLMProviderError error;
  } failures[] = {
      {R"({"choices": []})", 200, LLMProviderError::badResponse("response has no choices[0].message")},
      {R"({"choices": [{"text": "legacy"}]})", 200,
       LLMProviderError::badResponse("response has no choices[0].message")},
      {R"({"choices": [{"message": {"tool_calls": [{"id": "x", "function": {"name": "ls", "arguments": {}}}]}}]})", 200,
       LLMProviderError::badResponse("malformed tool_call")},
      {R"({"error": {"message": "Incorrect API key"}})", 401, LLMProviderError::http(401, "Incorrect API key")},
      {R"({"detail": "nope"})", 404, LLMProviderError::http(404, "no message")},
      {"<html>busy</html>", 429, LLMProviderError::badResponse("<html>busy</html>")},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(testing::thrownProviderError([&] { OpenAIProvider::parseTurn(f.body, f.status); }), f.error) << f.body;
  }
}

TEST(OpenAIProvider, StreamsATurnAndStopsReadingAtDone) {
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    // The call with index 1 arrives before the one with index 0, yet the turn lists them by index.
    // The pieces {"top" and :2} join to {"top":2}, and the text is joined across the calls in
    // between. One event ends in CR LF to mix both line endings. The last line is not JSON, so
    // reading past the end marker would make the turn fail.
    testing::streamChunks(
        response, 200, "text/event-stream; charset=utf-8",
        {{0ms, ": opening comment\n\n"},
         {0ms, sse(R"({"choices":[{"delta":{"content":"Checking "}}]})")},
         {5ms,
          sse(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"t2","function":{"name":"ls","arguments":"{}"}}]}}]})")},
         {5ms,
          sse(R"({"choices":[{"delta":{"content":"two.","tool_calls":[{"index":0,"id":"t1","function":{"name":"dirs","arguments":"{\"top\""}}]}}]})")},
         {5ms,
          "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":2}\"}}]},"
          "\"finish_reason\":\"tool_calls\"}]}\r\n\r\n"},
         {0ms, "data: [DONE]\n\n"},
         {0ms, "data: this line is never read\n\n"}});
  });
  OpenAIProvider provider("sk-o", "gpt-5.6-terra", server.origin() + "/v1/", std::make_shared<HTTPClient>());
  const LLMTurn turn = provider.complete("SYS", testing::fixtureTools(), {testing::userText("hi")}, {});
  EXPECT_EQ(turn.text, "Checking two.");
  ASSERT_EQ(turn.toolCalls.size(), 2u);
  EXPECT_EQ(turn.toolCalls[0].id, "t1");
  EXPECT_EQ(turn.toolCalls[0].arguments, "{\"top\":2}");
  EXPECT_EQ(turn.toolCalls[1].id, "t2");
  EXPECT_EQ(turn.stopReason, "tool_calls");

  const testing::RecordedRequest request = server.requests().at(0);
  // The base was given with a trailing slash; the single slash after "v1" shows that it was
  // normalised before the path was added.
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-o");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("accept"), "text/event-stream");
  // Parsing first makes the comparison independent of key order. 16384 is the token limit that the
  // provider uses when nobody changes it.
  EXPECT_EQ(json::parse(request.body), OpenAIProvider::requestBody("SYS", testing::fixtureTools(),
                                                                   {testing::userText("hi")}, "gpt-5.6-terra", 16384));
}

TEST(OpenAIProvider, ReadsOtherAnswersWholeAndNamesTheRequestInHttpErrors) {
  struct Script {
    int status;
    std::string contentType;
    std::string body;
  };
  // The handler runs on a thread of the server while play runs on the test's, so both take the
  // lock around script. Lock and script are declared before the server and so outlive it, as the
  // handler refers to them.
  std::mutex lock;
  Script script;
  testing::StandInServer server([&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(lock);
    response.status = script.status;
    response.set_content(script.body, script.contentType.c_str());
  });
  // Sets the answer for the requests that follow, until the next call; it has to run before the
  // complete it is meant for.
  const auto play = [&](Script next) {
    std::lock_guard<std::mutex> guard(lock);
    script = std::move(next);
  };
  OpenAIProvider provider("k", "m", server.origin() + "/v1/chat/completions", std::make_shared<HTTPClient>());
  // The base already ends in the endpoint path, which must not be added twice. The same address is
  // expected in the error texts below.
  const std::string url = server.origin() + "/v1/chat/completions";

  play({200, "application/json", R"({"choices":[{"message":{"content":"whole"},"finish_reason":"stop"}]})"});
  const LLMTurn turn = provider.complete("S", {}, {testing::userText("hi")}, {});
  EXPECT_EQ(turn.text, "whole");
  EXPECT_EQ(turn.stopReason, "stop");

  play({429, "application/json", R"({"error":{"message":"Rate limit reached"}})"});
  EXPECT_EQ(providerFailure(provider), LLMProviderError::http(429, "Rate limit reached (POST " + url + ")"));
  // The body's own code does not replace the status of a whole answer: 500 is reported, not 1. The
  // body has no "data:" prefix, so the stream reader would have skipped it and returned an empty
  // turn.
  play({500, "text/event-stream", R"({"error":{"code":1}})"});
  EXPECT_EQ(providerFailure(provider), LLMProviderError::http(500, "no message (POST " + url + ")"))
      << "an error status never goes through the stream reader";
  play({429, "text/html", "<html><body>Too many</body></html>"});
  EXPECT_EQ(providerFailure(provider), LLMProviderError::badResponse("<html><body>Too many</body></html>"));
  // Inside a stream it is the other way round: the status was already 200, so the code of the
  // error chunk, 503, becomes the reported status.
  play({200, "text/event-stream", sse(R"({"error":{"code":503,"message":"overloaded"}})")});
  EXPECT_EQ(providerFailure(provider), LLMProviderError::http(503, "overloaded")) << "no address in stream errors";
}

TEST(OpenAIProvider, RefusesABaseThatFormsNoURLWithoutSending) {
  for (const std::string base : {"not a url", "api.example.com/v1", "file:///tmp", ""}) {
    OpenAIProvider provider("k", "m", base, std::make_shared<HTTPClient>());
    // The error quotes the normalised base, which is why the expected text is built from baseURL()
    // and not from the given string.
    EXPECT_EQ(providerFailure(provider), LLMProviderError::badResponse("invalid base URL: " + provider.baseURL()));
  }
}

TEST(OpenAIProvider, GivesUpWhenNoHeadersArriveWithinTheSignsOfLifeLimit) {
  testing::SilentListener silent;
  OpenAIProvider provider("sk-o", "m", silent.origin() + "/v1", std::make_shared<HTTPClient>());
  // Checks the default before the next line shortens it for the test.
  EXPECT_EQ(provider.signsOfLifeTimeout, 10.0);
  provider.signsOfLifeTimeout = 0.3;
  const auto started = std::chrono::steady_clock::now();
  // The error carries the exact seconds. Equality compares that number and not the text, which
  // cuts fractions off.
  EXPECT_EQ(providerFailure(provider), LLMProviderError::timedOut(0.3));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, testing::kWaitLimit);

  // The listener keeps the request it received, so its bytes can still be read after the client
  // has given up.
  const std::optional<std::string> raw = silent.awaitRequest(testing::kWaitLimit);
  ASSERT_TRUE(raw);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(raw->rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u);
  const size_t auth = raw->find("\r\nAuthorization: Bearer sk-o\r\n");
  const size_t type = raw->find("\r\ncontent-type: application/json\r\n");
  const size_t accept = raw->find("\r\naccept: text/event-stream\r\n");
  // Checking accept alone is enough. A missing header gives npos, the largest value, so a missing
  // auth or type fails one of the two comparisons below, while a missing accept would pass them.
  ASSERT_NE(accept, std::string::npos) << *raw;
  EXPECT_LT(auth, type);
  EXPECT_LT(type, accept);
}

TEST(OpenAIProvider, DoesNotCutOffASlowBodyOnceTheHeadersAreIn) {
  // The headers go out at once; the body's first bytes come only after
  // the whole limit has passed.
  const std::chrono::seconds limit(testing::kSanitizerSlowdown);
  testing::StandInServer server([limit](const httplib::Request&, httplib::Response& response) {
    std::vector<Chunk> chunks;
    // The first event waits 250 ms longer than the limit, so a limit that also covered the body
    // would end the turn before any text arrived. Three more events follow, which makes the four
    // dots expected below.
    chunks.push_back({limit + 250ms, sse(R"({"choices":[{"delta":{"content":"."}}]})")});
    for (int i = 0; i < 3; ++i) chunks.push_back({50ms, sse(R"({"choices":[{"delta":{"content":"."}}]})")});
    chunks.push_back({0ms, "data: [DONE]\n\n"});
    testing::streamChunks(response, 200, "text/event-stream", std::move(chunks));
  });
  OpenAIProvider provider("k", "m", server.origin(), std::make_shared<HTTPClient>());
  provider.signsOfLifeTimeout = static_cast<double>(limit.count());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(provider.complete("S", {}, {testing::userText("hi")}, {}).text, "....");
  // Guards the test itself: if the body had come sooner, the result would say nothing about the
  // limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, limit) << "the body outlived the limit";
}

TEST(OpenAIProvider, FailsAtOnceWhenTheConnectionIsRefused) {
  OpenAIProvider provider("k", "m", "http://127.0.0.1:" + std::to_string(testing::refusedLoopbackPort()) + "/v1",
                          std::make_shared<HTTPClient>());
  // A limit far beyond the wait for the refusal.
  provider.signsOfLifeTimeout = 4 * std::chrono::duration<double>(testing::kWaitLimit).count();
  const auto started = std::chrono::steady_clock::now();
  // The refusal passes through as the transport error of the HTTP client; it is not turned into a
  // provider timeout.
  EXPECT_THROW(provider.complete("S", {}, {testing::userText("hi")}, {}), HTTPTransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kWaitLimit) << "not after the limit";
}

}  // namespace
}  // namespace tw
