/*
 * Feeds single stream lines to the accumulator without any network. consume takes one line at a
 * time and returns true at the end marker; finish then builds the turn from what was gathered.
 * Text is joined in order of arrival, and tool call fragments are collected by their index. Errors
 * surface as LLMProviderError, and the failure helper runs both steps so that one thrown by either
 * is caught.
 */
#include <gtest/gtest.h>

#include "ConversationFixtures.hpp"
#include "TarnwickCore/Providers/SSETurnAccumulator.hpp"

namespace tw {
namespace {

// Plays the part of the reading loop: it stops at the first line that consume reports as the end,
// so later lines never reach the accumulator. finish is called even when no end marker came.
// ended, if given, is overwritten with whether the marker was seen.
LLMTurn accumulate(const std::vector<std::string>& lines, bool* ended = nullptr) {
  SSETurnAccumulator accumulator;
  bool done = false;
  for (const std::string& line : lines) {
    if ((done = accumulator.consume(line))) break;
  }
  if (ended) *ended = done;
  return accumulator.finish();
}

LLMProviderError failure(const std::vector<std::string>& lines) {
  return testing::thrownProviderError([&] { accumulate(lines); });
}

TEST(SSETurnAccumulator, RecognisesTheEndMarkerAndIgnoresOtherLines) {
  // The blank after the colon is optional, and white space around the marker is ignored.
  for (const std::string marker : {"data:[DONE]", "data: [DONE]", "data: \t[DONE]  "}) {
    SSETurnAccumulator accumulator;
    EXPECT_TRUE(accumulator.consume(marker)) << marker;
  }
  SSETurnAccumulator accumulator;
  // Only lines that start with exactly "data:" count; upper case or a leading blank makes the line
  // an ignored one. One accumulator takes them all, so skipping a line must not stop it from
  // taking the next.
  for (const std::string ignored : {"", ": keep-alive", "event: message", "DATA: [DONE]", " data: [DONE]", "id: 7"}) {
    EXPECT_FALSE(accumulator.consume(ignored)) << ignored;
  }
  // The marker respects letter case, so "[done]" is taken for a payload and fails as JSON.
  EXPECT_EQ(failure({"data: [done]"}), LLMProviderError::badResponse("unparseable stream event: [done]"));
  const std::string longPayload(300, 'z');
  // The quoted payload is cut at 200 characters, so 200 of the 300 letters remain and a long line
  // cannot flood the message.
  EXPECT_EQ(failure({"data: " + longPayload}),
            LLMProviderError::badResponse("unparseable stream event: " + longPayload.substr(0, 200)));
  // This is valid JSON, but a chunk has to be an object, so an array gets the same error.
  EXPECT_EQ(failure({"data: [1,2]"}), LLMProviderError::badResponse("unparseable stream event: [1,2]"));
}

TEST(SSETurnAccumulator, JoinsTextAndKeepsTheLastFinishReason) {
  bool ended = false;
  // "Hel" and "lo" join across chunks with null content, without choices and without a delta, none
  // of which add text or fail. The line behind the marker would add more text if it were read.
  const LLMTurn turn = accumulate({R"(data: {"choices":[{"delta":{"role":"assistant","content":"Hel"}}]})",
                                   R"(data: {"choices":[{"delta":{"content":null}}]})", R"(data: {"choices":[]})",
                                   R"(data: {"choices":[{"finish_reason":"length"}]})",
                                   R"(data: {"choices":[{"delta":{"content":"lo"},"finish_reason":null}]})",
                                   R"(data: {"usage":{"total_tokens":3}})", "data: [DONE]",
                                   R"(data: {"choices":[{"delta":{"content":"after the end"}}]})"},
                                  &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(turn.text, "Hello");
  EXPECT_EQ(turn.stopReason, "length") << "null leaves the reason; a choice without delta still sets it";
  EXPECT_TRUE(turn.toolCalls.empty());

  const LLMTurn unfinished = accumulate({R"(data: {"choices":[{"delta":{"content":"cut"}}]})"}, &ended);
  EXPECT_FALSE(ended);
  EXPECT_EQ(unfinished.text, "cut");
  EXPECT_EQ(unfinished.stopReason, "") << "a stream without [DONE] or reason still finishes";
}

TEST(SSETurnAccumulator, ReassemblesToolCallFragmentsInIndexOrder) {
  // Call 1 opens before call 0 and their fragments alternate, so they must be collected by index.
  // For index 1, {"fi and les":3} join to {"files":3}; for index 0, an empty start, {"under": and
  // "/x"} join to {"under":"/x"}.
  const LLMTurn turn = accumulate(
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"top","arguments":"{\"fi"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"dirs","arguments":""}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"les\":3}"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"under\":"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"/x\"}"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c","function":{"name":"stat"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c2"}]},"finish_reason":"tool_calls"}]})",
       "data: [DONE]"});
  ASSERT_EQ(turn.toolCalls.size(), 3u);
  EXPECT_EQ(turn.toolCalls[0].id, "a");
  EXPECT_EQ(turn.toolCalls[0].name, "dirs");
  EXPECT_EQ(turn.toolCalls[0].arguments, R"({"under":"/x"})");
  EXPECT_EQ(turn.toolCalls[1].id, "b");
  EXPECT_EQ(turn.toolCalls[1].arguments, R"({"files":3})");
  EXPECT_EQ(turn.toolCalls[2].id, "c2") << "a later id replaces the earlier";
  EXPECT_EQ(turn.toolCalls[2].arguments, "") << "no fragment, empty arguments";
  EXPECT_EQ(turn.stopReason, "tool_calls");

  // A missing index and an index sent as a string land in the same call, so {"pa and th":"/"} join
  // to {"path":"/"} instead of making two calls.
  const LLMTurn unindexed = accumulate(
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"x","function":{"name":"ls","arguments":"{\"pa"}}]}}]})",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":"0","function":{"arguments":"th\":\"/\"}"}}]}}]})"});
  ASSERT_EQ(unindexed.toolCalls.size(), 1u);
  EXPECT_EQ(unindexed.toolCalls[0].arguments, R"({"path":"/"})");
}

TEST(SSETurnAccumulator, FailsOnErrorChunksAndIncompleteCalls) {
  // A numeric code becomes the status; a code that is text cannot, so the status is 0 and only the
  // message is kept.
  EXPECT_EQ(failure({R"(data: {"error":{"code":429,"message":"Rate limit"}})"}),
            LLMProviderError::http(429, "Rate limit"));
  EXPECT_EQ(failure({R"(data: {"error":{"code":"rate_limited","message":"Slow"}})"}),
            LLMProviderError::http(0, "Slow"));
  EXPECT_EQ(failure({R"(data: {"error":{"code":500}})"}), LLMProviderError::http(500, "no message"));
  // Text that arrived completely does not save the turn: a call without an id could not be
  // answered later, so the whole turn fails.
  EXPECT_EQ(
      failure({R"(data: {"choices":[{"delta":{"content":"all there","tool_calls":[{"function":{"name":"ls"}}]}}]})",
               "data: [DONE]"}),
      LLMProviderError::badResponse("streamed tool_call missing id/name"));
  // Only an object under "error" counts as a failure; a string there is passed over and the chunk
  // is handled as usual.
  EXPECT_NO_THROW(accumulate({R"(data: {"error":"a text is no error object","choices":[]})"}));
  // What counts is whether id and name ever arrived, not whether they hold any text.
  const LLMTurn emptyNames =
      accumulate({R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"","function":{"name":""}}]}}]})"});
  EXPECT_EQ(emptyNames.toolCalls.size(), 1u) << "empty id and name count as present";
}

}  // namespace
}  // namespace tw
