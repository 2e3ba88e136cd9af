/*
 * Covers the translation between the shared conversation types and Gemini's generateContent call.
 * requestBody and parseTurn are static and work on JSON alone, while the URL test sends real
 * requests through complete to a server that records them. Gemini puts the model name in the URL
 * and its function calls carry no ids here, so the tests centre on encoding the name and on making
 * up ids for the calls.
 */
#include <gtest/gtest.h>

#include "ConversationFixtures.hpp"
#include "StandInServer.hpp"
#include "TarnwickCore/Providers/GeminiProvider.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw {
namespace {

using nlohmann::json;

TEST(GeminiProvider, MapsEachMessageShapeOntoOneContent) {
  const json body = GeminiProvider::requestBody("SYS", testing::fixtureTools(), testing::fixtureConversation());
  // The assistant's role is called "model", and results are matched to calls by function name,
  // since the ids c1 and c2 are not sent. Arguments that are not an object become {} and an empty
  // assistant turn becomes "(no reply)".
  const json expected = json::parse(R"j({
    "system_instruction": {"parts": [{"text": "SYS"}]},
    "tools": [{"function_declarations": [
      {"name": "dirs", "description": "Biggest directories.",
       "parameters": {"type": "object", "properties": {"under": {"type": "string"}}}},
      {"name": "stat", "description": "One path.", "parameters": {"type": "object", "properties": {}}}]}],
    "contents": [
      {"role": "user", "parts": [{"text": "Scan root: /"}]},
      {"role": "model", "parts": [
        {"text": "Looking."},
        {"functionCall": {"name": "dirs", "args": {"under": "/Users"}}},
        {"functionCall": {"name": "stat", "args": {}}}]},
      {"role": "user", "parts": [
        {"functionResponse": {"name": "dirs", "response": {"result": "/Users | 10"}}},
        {"functionResponse": {"name": "stat", "response": {"result": "error: x"}}}]},
      {"role": "model", "parts": [{"text": "(no reply)"}]},
      {"role": "user", "parts": [{"text": ""}]}]})j");
  EXPECT_EQ(body, expected) << body.dump(2);
  // Without tools the list still holds one entry, with no declarations in it.
  EXPECT_EQ(GeminiProvider::requestBody("", {}, {})["tools"], json::parse(R"([{"function_declarations": []}])"));
}

TEST(GeminiProvider, PutsThePercentEncodedModelIntoOnePathSegment) {
  // Reserved characters in the model name must be encoded, or a "/" would add a path segment and a
  // "?" or "#" would end the path early. The colon is encoded too, so the only literal one is the
  // one before generateContent. Encoding works on UTF-8 bytes: the accented letter becomes %C3%A9.
  const struct {
    std::string model;
    std::string path;
  } cases[] = {
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"tuned/../x?key=1#f", "/v1beta/models/tuned%2F..%2Fx%3Fkey%3D1%23f:generateContent"},
      {"a b:c%", "/v1beta/models/a%20b%3Ac%25:generateContent"},
      {"caf\u00e9", "/v1beta/models/caf%C3%A9:generateContent"},
  };
  // The smallest reply that parseTurn accepts, so complete returns normally and the test can look
  // at the request.
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"candidates": [{"content": {"parts": []}}]})", "application/json");
  });
  for (const auto& c : cases) {
    GeminiProvider provider("g-key", c.model, std::make_shared<HTTPClient>(), server.origin());
    EXPECT_EQ(provider.generateURL(), server.origin() + c.path);
    provider.complete("S", {}, {testing::userText("hi")}, {});
    // complete has returned by now, so the last recorded request belongs to this case.
    const testing::RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.header("x-goog-api-key"), "g-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(json::parse(request.body), GeminiProvider::requestBody("S", {}, {testing::userText("hi")}));
  }
}

TEST(GeminiProvider, NumbersCallsByPartIndexAndLetTextWin) {
  // Ids come from a part's position among all parts, not from a count of calls: the calls at
  // positions 1 and 3 become call_1 and call_3, with the inlineData part using up number 2. The
  // last part has both text and a call; its text is kept and its call dropped. Only the first
  // candidate is read.
  const LLMTurn turn =
      GeminiProvider::parseTurn(R"({"candidates": [{"finishReason": "MAX_TOKENS", "content": {"parts": [
      {"text": "a"},
      {"functionCall": {"name": "dirs", "args": {"under": "/x"}}},
      {"inlineData": {}},
      {"functionCall": {"name": "top"}},
      {"text": "b", "functionCall": {"name": "ignored"}}]}},
      {"content": {"parts": [{"text": "second candidate"}]}}]})",
                                200);
  EXPECT_EQ(turn.text, "ab");
  ASSERT_EQ(turn.toolCalls.size(), 2u);
  EXPECT_EQ(turn.toolCalls[0].id, "call_1");
  EXPECT_EQ(json::parse(turn.toolCalls[0].arguments), json({{"under", "/x"}}));
  EXPECT_EQ(turn.toolCalls[1].id, "call_3");
  EXPECT_EQ(turn.toolCalls[1].name, "top");
  // A call without args still gets an empty object, so its arguments can be parsed like any other.
  EXPECT_EQ(turn.toolCalls[1].arguments, "{}");
  EXPECT_EQ(turn.stopReason, "MAX_TOKENS") << "a cut reply is returned normally";
  EXPECT_EQ(GeminiProvider::parseTurn(R"({"candidates": [{"content": {"parts": []}}]})", 200).stopReason, "");
}

TEST(GeminiProvider, RefusesUnusableReplies) {
  const std::string noParts = "response has no candidates[0].content.parts";
  // As the rows show, a body that is not JSON gives badResponse even with status 503, and an error
  // status comes before any look at the candidates. A candidate stopped without content, an empty
  // candidate list and a part that is not an object share one message.
  const struct {
    std::string body;
    int status;
    LLMProviderError error;
  } cases[] = {
      {"Service Unavailable", 503, LLMProviderError::badResponse("Service Unavailable")},
      {R"({"error": {"code": 400, "message": "API key not valid"}})", 400,
       LLMProviderError::http(400, "API key not valid")},
      {R"({"error": {"code": 400}})", 400, LLMProviderError::http(400, "no message")},
      {R"({"candidates": []})", 200, LLMProviderError::badResponse(noParts)},
      {R"({"candidates": [{"finishReason": "SAFETY"}]})", 200, LLMProviderError::badResponse(noParts)},
      {R"({"candidates": [{"content": {"parts": [1]}}]})", 200, LLMProviderError::badResponse(noParts)},
      {R"({"candidates": [{"content": {"parts": [{"functionCall": {"args": {}}}]}}]})", 200,
       LLMProviderError::badResponse("functionCall missing name")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::thrownProviderError([&] { GeminiProvider::parseTurn(c.body, c.status); }), c.error) << c.body;
  }
}

}  // namespace
}  // namespace tw
