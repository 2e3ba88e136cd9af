/*
 * Pins the exact texts and the equality of the provider error, and the raw words of the two
 * conversation roles. Errors are built with http, badResponse or timedOut, and description and
 * what must give the same text. Other provider tests compare whole errors with EXPECT_EQ, so they
 * rest on the equality checked here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TarnwickCore/Providers/Conversation.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw {
namespace {

TEST(LLMProviderError, DescribesEachCaseWithItsFixedText) {
  // Seconds are cut, not rounded: 2.9 reads as 2s. A finite value as large as 1e30 reads as infs,
  // just like infinity itself. An empty message leaves the prefix with its trailing blank.
  const struct {
    LLMProviderError error;
    std::string text;
  } cases[] = {
      {LLMProviderError::http(429, "rate_limit_error: slow down"),
       "HTTP 429 from the model endpoint: rate_limit_error: slow down"},
      {LLMProviderError::http(0, "not HTTP"), "HTTP 0 from the model endpoint: not HTTP"},
      {LLMProviderError::badResponse(""), "unexpected model response: "},
      {LLMProviderError::badResponse("response has no content array"),
       "unexpected model response: response has no content array"},
      {LLMProviderError::timedOut(10.0),
       "timed out: no response from the model endpoint within 10s \u2014 check the base URL and your connection"},
      {LLMProviderError::timedOut(2.9),
       "timed out: no response from the model endpoint within 2s \u2014 check the base URL and your connection"},
      {LLMProviderError::timedOut(std::numeric_limits<double>::infinity()),
       "timed out: no response from the model endpoint within infs \u2014 check the base URL and your connection"},
      {LLMProviderError::timedOut(1e30),
       "timed out: no response from the model endpoint within infs \u2014 check the base URL and your connection"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.text);
    EXPECT_STREQ(c.error.what(), c.text.c_str());
  }
  // The unit follows the number directly, so not-a-number reads as "nans".
  EXPECT_NE(LLMProviderError::timedOut(std::nan("")).description().find("within nans \u2014"), std::string::npos);
}

TEST(LLMProviderError, IsEqualOnlyForTheSameCaseWithEqualPayloads) {
  EXPECT_EQ(LLMProviderError::http(500, "a"), LLMProviderError::http(500, "a"));
  EXPECT_NE(LLMProviderError::http(500, "a"), LLMProviderError::http(500, "b"));
  EXPECT_NE(LLMProviderError::http(500, "a"), LLMProviderError::http(502, "a"));
  EXPECT_EQ(LLMProviderError::badResponse("x"), LLMProviderError::badResponse("x"));
  EXPECT_NE(LLMProviderError::badResponse("x"), LLMProviderError::badResponse("y"));
  EXPECT_EQ(LLMProviderError::timedOut(10), LLMProviderError::timedOut(10.0));
  EXPECT_NE(LLMProviderError::timedOut(10), LLMProviderError::timedOut(10.5)) << "same text, other seconds";
  // These pairs carry like payloads, "x" in both or zero and empty, so only the case can tell them
  // apart.
  EXPECT_NE(LLMProviderError::http(0, "x"), LLMProviderError::badResponse("x"));
  EXPECT_NE(LLMProviderError::timedOut(0), LLMProviderError::badResponse(""));
}

TEST(LLMRole, ReadsBackExactlyItsTwoRawValues) {
  EXPECT_EQ(rawValue(LLMRole::user), "user");
  EXPECT_EQ(rawValue(LLMRole::assistant), "assistant");
  EXPECT_EQ(llmRoleFromRaw("user"), LLMRole::user);
  EXPECT_EQ(llmRoleFromRaw("assistant"), LLMRole::assistant);
  // Reading neither trims nor folds letter case. "system" and "tool" do occur as roles in chat
  // requests, but they are not roles of a conversation message.
  for (const char* other : {"User", "system", "tool", "", " user"}) EXPECT_FALSE(llmRoleFromRaw(other)) << other;
}

}  // namespace
}  // namespace tw
