/*
 * Drives the ChatGPT and Grok providers against a local HTTP server, and calls the OpenAI
 * provider's static request builder and reply parser directly. The token fakes number their calls,
 * so the Authorization header shows which fetch supplied a token, and a counter shows how many
 * were forced. Backend scripts the status codes and the streamed reply, while its server keeps the
 * requests for checking after complete() returns. DumpFiles supplies marker and log paths in a
 * scratch directory. The last test goes through the factory instead, with stores over an empty
 * keyring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "../Providers/ConversationFixtures.hpp"
#include "../Providers/StandInServer.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"
#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/AccountProviderFactory.hpp"
#include "TarnwickCore/Accounts/GrokResponsesProvider.hpp"
#include "TarnwickCore/Accounts/OpenAIResponsesProvider.hpp"

namespace tw {
namespace {

using nlohmann::json;

// Count the calls and hand out "tok-<n>" (or "xtok-<n>"), n counting every
// call.
struct CountingTokens final : OpenAITokenProviding {
  // The counter is raised before use, so the first token is tok-1. Forced calls take a number too:
  // a refused request followed by one forced fetch shows up as tok-2 with forced at 1. The stop
  // token is ignored.
  OpenAIAccountToken accessToken(bool force, std::stop_token) override {
    if (force) ++forced;
    return {"tok-" + std::to_string(++calls), "acct-9"};
  }
  int calls = 0;
  int forced = 0;
};
struct CountingXAITokens final : XAITokenProviding {
  // Returns a bare string, with no account id beside it; the xtok- prefix tells these tokens from
  // the ones above.
  std::string accessToken(bool force, std::stop_token) override {
    if (force) ++forced;
    return "xtok-" + std::to_string(++calls);
  }
  int calls = 0;
  int forced = 0;
};

// Frames one server-sent event: a name line, one data line and the blank line that ends it. dump()
// without an indent escapes newlines inside strings, so the payload fits on its single data line.
std::string event(const std::string& name, const json& payload) {
  return "event: " + name + "\ndata: " + payload.dump() + "\n\n";
}

// One output item of each of three kinds. Tests using it expect the text "Hi" and a single call,
// so the reasoning item must add nothing to either.
const json kCompletedWithCall = {
    {"response",
     {{"output", json::array({{{"type", "reasoning"}},
                              {{"type", "message"}, {"content", json::array({{{"type", "output_text"}, {"text", "Hi"}}})}},
                              {{"type", "function_call"}, {"call_id", "c1"}, {"name", "dirs"}, {"arguments", "{}"}}})}}}};

// Answers with the scripted statuses in turn (200 once they run out),
// 200 replies carrying `stream`; records everything.
struct Backend {
  // Each request takes its own index from served++, so {401} refuses the first request and answers
  // 200 from the second on. The handler holds this; the atomic member makes the struct neither
  // copyable nor movable, so that pointer stays good for the server's lifetime.
  explicit Backend(std::vector<int> statuses, std::string stream = event("response.completed", kCompletedWithCall))
      : server([this, statuses, stream](const httplib::Request&, httplib::Response& response) {
          const size_t n = served++;
          response.status = n < statuses.size() ? statuses[n] : 200;
          response.set_content(response.status == 200 ? stream : R"({"error":{"message":"nope"}})",
                               response.status == 200 ? "text/event-stream" : "application/json");
        }) {}
  // Must stay declared before server: members are built in order and destroyed in reverse, so the
  // counter exists before the handler can run and outlives it.
  std::atomic<size_t> served{0};
  testing::StandInServer server;
};

struct DumpFiles {
  testing::ScratchDir dir;
  // Only names the two paths. The marker is not created here, so a test that wants a log must
  // write the marker itself before calling complete().
  ResponsesDebugDump dump() const {
    return {dir.path() + "/marker", dir.path() + "/log"};
  }
};

TEST(ResponsesProviders, BuildTheRequestBodyAndInputItems) {
  std::vector<LLMMessage> conversation = testing::fixtureConversation();
  // An assistant turn with empty text and no calls must leave no input item: the expected list
  // goes straight from the empty user message to call c3.
  conversation.push_back(testing::assistantTurn("", {}));
  // The byte 0xff is not valid UTF-8. It must arrive as U+FFFD instead of making serialization
  // fail, which is why the comparison below goes through wire::compact() and back.
  conversation.push_back(testing::assistantTurn(std::nullopt, {{"c3", "ls", "{\"path\":\"\xff\"}"}}));
  // A user turn that carries tool results yields just the function_call_output item; its text does
  // not appear in the expected input.
  conversation.push_back(LLMMessage{LLMRole::user, "ignored", {}, {{"c3", "ls", "out"}}});
  const json body =
      OpenAIResponsesProvider::requestBody("Sys", testing::fixtureTools(), conversation, "gpt-5.6-luna", "max");
  // Key order in these objects does not matter to json equality, but arguments is a string, so its
  // spacing and order must match exactly.
  const json expected = json::parse(R"j({
    "model": "gpt-5.6-luna", "instructions": "Sys", "tool_choice": "auto", "parallel_tool_calls": true,
    "store": false, "stream": true, "reasoning": {"effort": "max"}, "include": [],
    "tools": [
      {"type": "function", "name": "dirs", "description": "Biggest directories.", "strict": false,
       "parameters": {"type": "object", "properties": {"under": {"type": "string"}}}},
      {"type": "function", "name": "stat", "description": "One path.", "strict": false,
       "parameters": {"type": "object", "properties": {}}}],
    "input": [
      {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Scan root: /"}]},
      {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Looking."}]},
      {"type": "function_call", "call_id": "c1", "name": "dirs", "arguments": "{\"under\":\"/Users\"}"},
      {"type": "function_call", "call_id": "c2", "name": "stat", "arguments": "[1,2]"},
      {"type": "function_call_output", "call_id": "c1", "output": "/Users | 10"},
      {"type": "function_call_output", "call_id": "c2", "output": "error: x"},
      {"type": "message", "role": "user", "content": [{"type": "input_text", "text": ""}]},
      {"type": "function_call", "call_id": "c3", "name": "ls", "arguments": "{\"path\":\"\uFFFD\"}"},
      {"type": "function_call_output", "call_id": "c3", "output": "out"}]})j");
  // Through the writer, as it goes on the wire.
  EXPECT_EQ(json::parse(wire::compact(body)), expected) << body.dump(2);
  // With no tools the key must still hold an empty array; a missing key would read as null here
  // and fail the comparison.
  EXPECT_EQ(OpenAIResponsesProvider::requestBody("", {}, {}, "m", "low")["tools"], json::array());
}

TEST(ResponsesProviders, AssembleTurnsFromTheEventStream) {
  const json doneCall = {{"item", {{"type", "function_call"}, {"call_id", "c9"}, {"name", "ls"}, {"arguments", "{}"}}}};
  const json doneMessage = {
      {"item", {{"type", "message"}, {"content", json::array({{{"type", "output_text"}, {"text", "whole"}}})}}}};
  // An empty output array makes the parser fall back on what the earlier events carried.
  const json emptyCompleted = {{"response", {{"output", json::array()}}}};
  const std::string delta = event("response.output_text.delta", {{"delta", "par"}}) +
                            event("response.output_text.delta", {{"delta", "tial"}});
  // The rows fix which source wins. A filled output in the completed event replaces everything
  // earlier, giving "Hi" and one call rather than "partial" and two. With an empty output,
  // finished items count, and the deltas supply the text only when no message item came, so
  // "whole" does not become "partialwhole".
  const struct {
    const char* name;
    std::string stream;
    std::string text;
    size_t calls;
    // Follows the calls that were kept: one kept call gives tool_calls and none gives stop, also
    // when the only call was dropped for lacking a call_id.
    std::string stop;
  } cases[] = {
      {"completed output wins over earlier items", delta + event("response.output_item.done", doneCall) +
                                                       event("response.completed", kCompletedWithCall),
       "Hi", 1, "tool_calls"},
      {"empty completed: items plus deltas as text",
       event("response.output_item.done", doneCall) + delta + event("response.completed", emptyCompleted), "partial",
       1, "tool_calls"},
      {"message item seen: deltas are not counted twice",
       delta + event("response.output_item.done", doneMessage) + event("response.completed", emptyCompleted),
       "whole", 0, "stop"},
      {"deltas only, CRLF lines, stray data and [DONE]",
       "data: {\"delta\":\"x\"}\r\n\r\n: comment\r\nevent: response.output_text.delta\r\ndata: {\"delta\":\"ok\"}\r\n\r\n"
       "event: response.completed\ndata: [DONE]\n\n",
       "ok", 0, "stop"},
      {"empty completed alone", event("response.completed", emptyCompleted), "", 0, "stop"},
      {"a call without call_id is skipped",
       event("response.output_item.done", {{"item", {{"type", "function_call"}, {"name", "ls"}, {"arguments", "{}"}}}}),
       "", 0, "stop"},
  };
  for (const auto& c : cases) {
    // In the CRLF row the first data line has no event name, so its "x" stays out of the text, and
    // [DONE], which is not JSON, must not make the parse throw; what remains is "ok".
    const LLMTurn turn = OpenAIResponsesProvider::parseTurn(c.stream, 200);
    EXPECT_EQ(turn.text, c.text) << c.name;
    EXPECT_EQ(turn.toolCalls.size(), c.calls) << c.name;
    EXPECT_EQ(turn.stopReason, c.stop) << c.name;
  }
  // The same function must also read a plain JSON body with no event framing, where output sits at
  // the top level. The size assertion guards the index after it.
  const LLMTurn plain = OpenAIResponsesProvider::parseTurn(kCompletedWithCall["response"].dump(), 200);
  ASSERT_EQ(plain.toolCalls.size(), 1u);
  EXPECT_EQ(plain.toolCalls[0].id, "c1");
}

TEST(ResponsesProviders, MapFailedRepliesToErrors) {
  // This is 6 + 300 = 306 characters, longer than the 200 that the 502 row expects to be kept: the
  // tag and 194 of the x's.
  const std::string html = "<html>" + std::string(300, 'x');
  const struct {
    const char* name;
    std::string body;
    int status;
    // With status 200 the trouble lies in the body, so badResponse is expected; other statuses
    // give http with the code. Its text is the JSON error message where there is one, otherwise
    // the start of the raw body.
    LLMProviderError expected;
  } cases[] = {
      {"error event", event("error", {{"error", {{"message", "rate limited"}}}}), 200,
       LLMProviderError::badResponse("rate limited")},
      {"failed without error member", event("response.failed", {{"response", json::object()}}), 200,
       LLMProviderError::badResponse("response.failed")},
      {"object without output", R"({"id":"r"})", 200, LLMProviderError::badResponse("response has no output[]")},
      {"not JSON", "garbage", 200, LLMProviderError::badResponse("garbage")},
      {"500 with message", R"({"error":{"message":"boom"}})", 500, LLMProviderError::http(500, "boom")},
      {"502 page", html, 502, LLMProviderError::http(502, html.substr(0, 200))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::thrownProviderError([&] { OpenAIResponsesProvider::parseTurn(c.body, c.status); }), c.expected)
        << c.name;
  }
}

TEST(ResponsesProviders, ChatGPTSendsItsHeadersAndRetriesOnceAfter401) {
  DumpFiles files;
  // The marker has to exist before complete() runs, or the log checks at the end would find
  // nothing.
  std::ofstream(files.dir.path() + "/marker").put('x');
  Backend backend({401});
  auto tokens = std::make_shared<CountingTokens>();
  OpenAIResponsesProvider provider("gpt-5.6-terra", tokens, AIReasoningEffort::high,
                                   std::make_shared<const HTTPClient>(), backend.server.origin() + "/codex",
                                   files.dump());
  const LLMTurn turn = provider.complete("S", testing::fixtureTools(), {testing::userText("hi")}, {});
  EXPECT_EQ(turn.text, "Hi");
  EXPECT_EQ(turn.stopReason, "tool_calls");
  // Two tokens were fetched but one was forced: the first request uses an ordinary fetch, and the
  // 401 triggers the forced one.
  EXPECT_EQ(tokens->forced, 1);
  const auto requests = backend.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/codex");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"chatgpt-account-id", "acct-9"},
           {"OpenAI-Beta", "responses=experimental"},
           {"originator", "codex_cli_rs"},
           {"session_id", provider.sessionId()},
           {"Content-Type", "application/json"},
           {"Accept", "text/event-stream"},
           {"User-Agent", "Quillmoor (codex_cli_rs)"}}) {
    // Checked on the second request, which shows that the retry carries the full set of headers
    // and not just a new token.
    EXPECT_EQ(requests[1].header(name), value) << name;
  }
  EXPECT_EQ(provider.sessionId().size(), 36u);
  // Together with the length of 36, the size of a hyphenated UUID, this requires any hex letters
  // to be upper case.
  EXPECT_EQ(provider.sessionId().find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(json::parse(requests[0].body)["reasoning"]["effort"], "high");
  // The retry resends the same body; between the two requests the token is what changes.
  EXPECT_EQ(requests[0].body, requests[1].body);
  // Both replies are in the log, the token is not.
  std::ifstream log(files.dir.path() + "/log");
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(logged.find("tok-"), std::string::npos);
  // rfind() with position 0 can match only at the very start, so this also proves that the 401
  // reply was logged first.
  EXPECT_EQ(logged.rfind("\n===== response model=gpt-5.6-terra status=401 bytes=", 0), 0u) << logged;
  EXPECT_NE(logged.find("===== response model=gpt-5.6-terra status=200 bytes="), std::string::npos);
}

TEST(ResponsesProviders, Two401sMeanTheSessionExpired) {
  // The third 401 is a spare: a provider that kept retrying would be refused again and show up as
  // three requests instead of the two expected below.
  Backend chatGPT({401, 401, 401});
  auto tokens = std::make_shared<CountingTokens>();
  // The temporary DumpFiles is destroyed at the end of this declaration, before complete() runs;
  // no marker was ever written there.
  OpenAIResponsesProvider openAI("gpt-5.6-terra", tokens, AIReasoningEffort::low, std::make_shared<const HTTPClient>(),
                                 chatGPT.server.origin() + "/r", DumpFiles().dump());
  const LLMProviderError openAIError =
      testing::thrownProviderError([&] { openAI.complete("S", {}, {testing::userText("hi")}, {}); });
  // The server's own message was "nope"; after the second 401 the sign-in text must take its
  // place.
  EXPECT_EQ(openAIError.description(),
            "HTTP 401 from the model endpoint: OpenAI ChatGPT session expired — please sign in again.");
  EXPECT_EQ(chatGPT.server.requests().size(), 2u);
  EXPECT_EQ(tokens->forced, 1);

  Backend xai({401, 401, 401});
  auto xaiTokens = std::make_shared<CountingXAITokens>();
  // Unlike the OpenAI constructor, this one takes no reasoning effort.
  GrokResponsesProvider grok("grok-4.3", xaiTokens, std::make_shared<const HTTPClient>(), xai.server.origin() + "/r",
                             DumpFiles().dump());
  const LLMProviderError grokError =
      testing::thrownProviderError([&] { grok.complete("S", {}, {testing::userText("hi")}, {}); });
  EXPECT_EQ(grokError.description(),
            "HTTP 401 from the model endpoint: xAI Grok session expired — please sign in again.");
  EXPECT_EQ(xai.server.requests().size(), 2u);
  EXPECT_EQ(xaiTokens->forced, 1);
}

TEST(ResponsesProviders, GrokSendsItsOwnHeadersAndMediumEffort) {
  Backend backend({401});
  auto tokens = std::make_shared<CountingXAITokens>();
  GrokResponsesProvider first("grok-4.3", tokens, std::make_shared<const HTTPClient>(),
                              backend.server.origin() + "/v1/responses", DumpFiles().dump());
  GrokResponsesProvider second("grok-4.3", tokens, std::make_shared<const HTTPClient>(),
                               backend.server.origin() + "/v1/responses", DumpFiles().dump());
  // This turn makes two requests, the 401 and its retry, and the next two turns make one each. So
  // requests 0 to 2 belong to first and request 3 to second.
  EXPECT_EQ(first.complete("S", {}, {testing::userText("a")}, {}).text, "Hi");
  first.complete("S", {}, {testing::userText("b")}, {});
  second.complete("S", {}, {testing::userText("c")}, {});
  // Once across three turns: after the retry succeeds, later turns go back to ordinary fetches.
  EXPECT_EQ(tokens->forced, 1);
  const auto requests = backend.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer xtok-2");
  EXPECT_EQ(requests[0].header("x-grok-conv-id"), first.conversationId());
  EXPECT_EQ(requests[2].header("x-grok-conv-id"), first.conversationId());
  // The conversation id belongs to the provider instance: it holds through a retry and across
  // turns, while another instance gets a different one.
  EXPECT_NE(requests[3].header("x-grok-conv-id"), first.conversationId());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    for (const char* absent : {"chatgpt-account-id", "OpenAI-Beta", "originator", "session_id"}) {
      EXPECT_EQ(request.header(absent), "") << absent;
    }
    // The whole object is compared, so an extra key beside effort would fail too.
    EXPECT_EQ(json::parse(request.body)["reasoning"], json({{"effort", "medium"}}));
  }
}

TEST(ResponsesProviders, TheBuildersKeepAllowedModelsAndMakeFreshIdentifiers) {
  // Nothing is ever put in this keyring, and both stores read from it, which is what makes the
  // last check fail as not signed in.
  auto keyring = std::make_shared<testing::MemoryKeyring>();
  const OpenAIOAuthStore openAIStore{"svc", keyring};
  const XAIOAuthStore xaiStore{"svc", keyring};
  auto session = std::make_shared<const HTTPClient>();
  const auto chatGPT = [&](const std::string& model) {
    auto provider = AccountProviderFactory::makeOpenAIResponses(model, openAIStore, AIReasoningEffort::high, session);
    // release() passes ownership to the new pointer of the concrete type, which gives access to
    // model() and sessionId(). A provider of another type would come out null and stop the test at
    // the ASSERT_TRUE below.
    return std::unique_ptr<OpenAIResponsesProvider>(dynamic_cast<OpenAIResponsesProvider*>(provider.release()));
  };
  const auto luna = chatGPT("gpt-5.6-luna");
  // A model this provider does not accept is replaced by its default instead of raising an error:
  // grok-4.3 turns into gpt-5.6-terra. The Grok builder does the same in reverse further down.
  const auto fallback = chatGPT("grok-4.3");
  ASSERT_TRUE(luna && fallback);
  EXPECT_EQ(luna->model(), "gpt-5.6-luna");
  EXPECT_EQ(fallback->model(), "gpt-5.6-terra");
  EXPECT_NE(luna->sessionId(), fallback->sessionId());
  auto grok = AccountProviderFactory::makeGrokResponses("gpt-5.6-luna", xaiStore, session);
  // The pointer cast is asserted first, so the reference cast on the next line cannot throw.
  ASSERT_TRUE(dynamic_cast<GrokResponsesProvider*>(grok.get()));
  EXPECT_EQ(dynamic_cast<GrokResponsesProvider&>(*grok).model(), "grok-4.3");
  // Nobody is signed in: the first call fails before any request.
  EXPECT_EQ(testing::thrownProviderError([&] { luna->complete("S", {}, {testing::userText("hi")}, {}); }),
            LLMProviderError::badResponse("not signed in"));
}

}  // namespace
}  // namespace tw
