/*
 * Checks how a model's reply becomes cleanup groups or a ClaudeError. parseProposal() takes a
 * reply body with its HTTP status, finds the propose_groups call and returns its groups with the
 * token usage; groups() reads the input of such a call alone. In groups(), a required member that
 * is absent or of the wrong type is refused with a fixed message, while an optional one falls back
 * to a default. The helpers build input or hand back the caught error, so that the tests can be
 * tables of input and expected result.
 */
#include "TarnwickCore/Analysis/ProposalParsing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Analysis/ClaudeError.hpp"

namespace tw {
namespace {

using nlohmann::json;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// These are compared word for word with the text of the thrown badResponse, so a new wording in
// the parser has to be made here too.
const char* const kNoGroups = "tool_use input has no groups array";
const char* const kBadGroup = "group missing label/rationale/selectors";
const char* const kBadSelector = "selector missing path_prefix";

// One group holding one selector; `groupExtra` and `selectorExtra` are
// JSON members spliced in, so every key can be tried with any value.
CleanupGroup parseOne(const std::string& groupExtra, const std::string& selectorExtra = "") {
  // A spliced fragment must bring its own leading comma, since it follows a finished member: `,
  // "est_bytes": 7` lands after the selectors array, and a selector fragment lands after "/p".
  const std::string text = R"({"groups": [{"label": "L", "rationale": "R", "selectors": [{"path_prefix": "/p")" +
                           selectorExtra + "}]" + groupExtra + "}]}";
  std::vector<CleanupGroup> groups = ProposalParsing::groups(json::parse(text));
  // ASSERT_EQ cannot be used in a function that returns a value, so at() guards the access below:
  // on an empty result it throws instead of reading past the end.
  EXPECT_EQ(groups.size(), 1u);
  return groups.at(0);
}

ClaudeError groupsError(const std::string& input) {
  try {
    ProposalParsing::groups(json::parse(input));
  } catch (const ClaudeError& error) {
    return error;
  }
  ADD_FAILURE() << "parsed: " << input;
  // ADD_FAILURE does not leave the function, so something must be returned. The table that uses
  // this helper expects a badResponse in each row, so noToolUse makes the comparison fail as well.
  return ClaudeError::noToolUse();
}

ClaudeError replyError(const std::string& body, int64_t status) {
  try {
    ProposalParsing::parseProposal(body, status);
  } catch (const ClaudeError& error) {
    return error;
  }
  ADD_FAILURE() << "parsed: " << body;
  // noToolUse is a real expectation in the table of unusable replies, so the marker here is a
  // status of -1, which no row uses.
  return ClaudeError::http(-1, "");
}

TEST(ProposalParsing, ReadsAGroupAndItsSelectorsAsSent) {
  const std::vector<CleanupGroup> groups = ProposalParsing::groups(json::parse(R"({"groups": [
      {"label": "Old logs", "rationale": "stale", "est_bytes": 1234, "safety_tier": "regenerable",
       "needs_detail": true, "unknown": [1],
       "selectors": [{"path_prefix": "/a", "whole_dir": true},
                     {"path_prefix": " rel/../b ", "ext": "LOG", "min_age_days": 30, "min_bytes": 4096,
                      "name_contains": "  ", "extra": null}]},
      {"label": "", "rationale": "", "selectors": []}]})"));
  // Fatal, since the lines below index both groups.
  ASSERT_EQ(groups.size(), 2u);
  const CleanupGroup& g = groups[0];
  EXPECT_EQ(g.label, "Old logs");
  EXPECT_EQ(g.rationale, "stale");
  EXPECT_EQ(g.estBytes, 1234);
  EXPECT_EQ(g.safetyTier, SafetyTier::regenerable);
  EXPECT_TRUE(g.needsDetail);
  // The input has no key for these three: the parser marks the group as coming from the model and
  // leaves the other two empty.
  EXPECT_EQ(g.source, GroupSource::llm);
  EXPECT_TRUE(g.appEvidence.empty());
  EXPECT_FALSE(g.dedupe.has_value());
  // Prefixes and fragments untouched: validation comes later.
  EXPECT_EQ(g.selectors, (std::vector<GroupSelector>{GroupSelector("/a", true),
                                                     GroupSelector(" rel/../b ", false, "LOG", 30, 4096, "  ")}));
  // Empty label, rationale and selectors are accepted, because the keys must be there with the
  // right type but need not be filled. The optional keys left out give check-first, 0 bytes and no
  // call for detail.
  EXPECT_TRUE(groups[1].selectors.empty());
  EXPECT_EQ(groups[1].safetyTier, SafetyTier::checkFirst);
  EXPECT_EQ(groups[1].estBytes, 0);
  EXPECT_FALSE(groups[1].needsDetail);
  EXPECT_NE(groups[0].id(), groups[1].id());
  EXPECT_NE(parseOne("").id(), parseOne("").id()) << "every parse draws fresh ids";
  EXPECT_TRUE(ProposalParsing::groups(json::parse(R"({"groups": []})")).empty());
}

TEST(ProposalParsing, ReadsTiersAndFlagsCautiously) {
  // Only the exact strings "safe" and "regenerable" lift a group out of check-first. Another
  // letter case, a trailing space, a number or a missing key all leave it there.
  const struct {
    const char* member;
    SafetyTier tier;
  } tiers[] = {
      {R"(, "safety_tier": "safe")", SafetyTier::safe},
      {R"(, "safety_tier": "regenerable")", SafetyTier::regenerable},
      {R"(, "safety_tier": "Safe")", SafetyTier::checkFirst},
      {R"(, "safety_tier": "SAFE")", SafetyTier::checkFirst},
      {R"(, "safety_tier": "safe ")", SafetyTier::checkFirst},
      {R"(, "safety_tier": "check-first")", SafetyTier::checkFirst},
      {R"(, "safety_tier": 1)", SafetyTier::checkFirst},
      {"", SafetyTier::checkFirst},
  };
  for (const auto& c : tiers) EXPECT_EQ(parseOne(c.member).safetyTier, c.tier) << c.member;

  // Only a JSON true sets a flag. It matters most for whole_dir, where the schema defines true as
  // trashing the directory itself, so the string "true" or the number 1 must not switch it on.
  EXPECT_FALSE(parseOne("", R"(, "whole_dir": "true")").selectors[0].wholeDir);
  EXPECT_FALSE(parseOne("", R"(, "whole_dir": 1)").selectors[0].wholeDir);
  EXPECT_FALSE(parseOne(R"(, "needs_detail": "yes")").needsDetail);
  // Optional strings of the wrong type are dropped and the selector is kept, unlike path_prefix,
  // whose wrong type refuses the whole input.
  const GroupSelector odd = parseOne("", R"(, "ext": 5, "name_contains": ["x"])").selectors[0];
  EXPECT_FALSE(odd.ext.has_value());
  EXPECT_FALSE(odd.nameContains.has_value());
}

TEST(ProposalParsing, TruncatesAndClampsTheModelsNumbers) {
  // The rows cover the three ways the JSON library holds a parsed number: negative integers as
  // signed, other integers as unsigned and the rest as double. 18446744073709551615 fits only the
  // unsigned form, and a plain cast to int64_t would turn it into -1; 9.3e18 is a double just
  // beyond the range. Both must clamp to kMax.
  const struct {
    const char* value;
    int64_t estBytes;                  // also min_bytes, when present
    std::optional<int64_t> minAgeDays;  // integral numbers only
  } cases[] = {
      {"7", 7, 7},
      {"2.9", 2, std::nullopt},
      {"-2.9", -2, std::nullopt},
      {"30.0", 30, 30},
      {"1e300", kMax, kMax},
      {"-1e300", kMin, kMin},
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775808", kMax, kMax},
      {"18446744073709551615", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"9.3e18", kMax, kMax},
      {"-9.3e18", kMin, kMin},
  };
  // Byte counts lose their fraction towards zero, so 2.9 gives 2 and -2.9 gives -2, but an age in
  // days that has a fraction is ignored altogether. 30.0 has none and counts as 30. As a double,
  // 1e300 is a whole number too, so as an age it clamps and is not dropped.
  for (const auto& c : cases) {
    const std::string v = c.value;
    const CleanupGroup g = parseOne(", \"est_bytes\": " + v, ", \"min_bytes\": " + v + ", \"min_age_days\": " + v);
    EXPECT_EQ(g.estBytes, c.estBytes) << v;
    EXPECT_EQ(g.selectors[0].minBytes, c.estBytes) << v;
    EXPECT_EQ(g.selectors[0].minAgeDays, c.minAgeDays) << v;
  }
  // With a value that is no number, est_bytes reads 0 because it has no absent state, while the
  // two selector limits stay unset, which is not the same as a limit of 0.
  for (const char* notANumber : {"\"5\"", "true", "null", "[1]", "{}"}) {
    const std::string v = notANumber;
    const CleanupGroup g = parseOne(", \"est_bytes\": " + v, ", \"min_bytes\": " + v + ", \"min_age_days\": " + v);
    EXPECT_EQ(g.estBytes, 0) << v;
    EXPECT_FALSE(g.selectors[0].minBytes.has_value()) << v;
    EXPECT_FALSE(g.selectors[0].minAgeDays.has_value()) << v;
  }
  const GroupSelector absent = parseOne("").selectors[0];
  // An optional tests true whenever it holds a value, so even a limit of 0 or an empty string
  // would fail this check.
  EXPECT_FALSE(absent.minBytes || absent.minAgeDays || absent.ext || absent.nameContains || absent.wholeDir);
}

TEST(ProposalParsing, RefusesMalformedInputWithTheFirstFaultInOrder) {
  // A fault is named by the level that holds it. A non-object among the groups counts as no groups
  // array, even after a sound first group; a non-object among the selectors is the group's fault;
  // only an object without a string path_prefix is the selector's. A group's own members are
  // checked before its selectors, so a group lacking its label reports that although its selector
  // is empty too.
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({})", kNoGroups},
      {R"([])", kNoGroups},
      {R"({"groups": {}})", kNoGroups},
      {R"({"groups": null})", kNoGroups},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": []}, 1]})", kNoGroups},
      {R"({"groups": [{}]})", kBadGroup},
      {R"({"groups": [{"rationale": "b", "selectors": []}]})", kBadGroup},
      {R"({"groups": [{"label": 1, "rationale": "b", "selectors": []}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "selectors": []}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "rationale": "b"}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": {}}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [1]}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [{"path_prefix": "/x"}, 1]}]})", kBadGroup},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [{}]}]})", kBadSelector},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [{"path_prefix": 5}]}]})", kBadSelector},
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [{"path_prefix": "/x"}, {"ext": "x"}]}]})",
       kBadSelector},
      // Strictly in order: the earlier selector fault wins over the later group's.
      {R"({"groups": [{"label": "a", "rationale": "b", "selectors": [{"whole_dir": true}]},
                      {"rationale": "b", "selectors": []}]})",
       kBadSelector},
      {R"({"groups": [{"rationale": "b", "selectors": [{}]}]})", kBadGroup},
  };
  for (const auto& c : cases) EXPECT_EQ(groupsError(c.input), ClaudeError::badResponse(c.message)) << c.input;
}

TEST(ProposalParsing, ReadsAMessagesReply) {
  // The first propose_groups call wins. The thinking, the text and the other tool's call before it
  // are passed over, and the second call, whose empty input would be refused, does no harm. 34.0
  // is a whole number and counts as 34 tokens.
  const ProposalResponse response = ProposalParsing::parseProposal(R"({
      "stop_reason": "tool_use",
      "usage": {"input_tokens": 1200, "output_tokens": 34.0},
      "content": [
        {"type": "thinking", "thinking": "hm"},
        {"type": "text", "text": "Here:"},
        {"type": "tool_use", "name": "other_tool", "input": {}},
        {"type": "tool_use", "name": "propose_groups", "input": {"groups": [
          {"label": "g", "rationale": "r", "selectors": [{"path_prefix": "/x"}]}]}},
        {"type": "tool_use", "name": "propose_groups", "input": {}}]})",
                                                                   200);
  ASSERT_EQ(response.groups.size(), 1u);
  EXPECT_EQ(response.groups[0].label, "g");
  EXPECT_EQ(response.usage, (ClaudeUsage{1200, 34}));

  // Bad usage does not cost the groups. Each count falls back to 0 on its own, so "9" and 2.5 both
  // give 0, while output_tokens is still read when input_tokens is missing.
  const struct {
    const char* usage;
    ClaudeUsage expected;
  } usages[] = {
      {"", {0, 0}},
      {R"(, "usage": 5)", {0, 0}},
      {R"(, "usage": {"input_tokens": "9", "output_tokens": 2.5})", {0, 0}},
      {R"(, "usage": {"output_tokens": 8})", {0, 8}},
  };
  for (const auto& c : usages) {
    const std::string body =
        std::string(R"({"content": [{"type": "tool_use", "name": "propose_groups", "input": {"groups": []}}])") +
        c.usage + "}";
    const ProposalResponse empty = ProposalParsing::parseProposal(body, 200);
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_EQ(empty.usage, c.expected) << body;
  }
}

TEST(ProposalParsing, ExplainsUnusableReplies) {
  const std::string call = R"({"type": "tool_use", "name": "propose_groups", "input": {"groups": []}})";
  // The rows follow the order of the checks: the body must be a JSON object, then the status must
  // be a success, then the content must hold a usable call. The 403 row therefore reports its
  // status although its content has a valid call. One non-object in the content array, or an input
  // that is a string, means no call at all, and a stop at max_tokens refuses even a well-formed
  // one.
  const struct {
    std::string body;
    int64_t status;
    ClaudeError error;
  } cases[] = {
      // Not JSON comes first, whatever the status.
      {"<html>Bad gateway</html>", 500, ClaudeError::badResponse("<html>Bad gateway</html>")},
      {"", 200, ClaudeError::badResponse("")},
      // A number beyond a double makes the whole body unreadable.
      {R"({"usage": {"input_tokens": 1e400}})", 200, ClaudeError::badResponse(R"({"usage": {"input_tokens": 1e400}})")},
      {"[1, 2]", 200, ClaudeError::badResponse("[1, 2]")},
      {R"({"error": {"type": "overloaded_error", "message": "Overloaded"}})", 529,
       ClaudeError::http(529, "overloaded_error: Overloaded")},
      {"{}", 401, ClaudeError::http(401, "unknown: no message")},
      {R"({"error": {"type": 5, "message": null}})", 400, ClaudeError::http(400, "unknown: no message")},
      {R"({"error": "denied", "content": [)" + call + "]}", 403, ClaudeError::http(403, "unknown: no message")},
      {"{}", 200, ClaudeError::noToolUse()},
      {R"({"content": {}})", 200, ClaudeError::noToolUse()},
      {R"({"content": [1, )" + call + "]}", 200, ClaudeError::noToolUse()},
      {R"({"content": [{"type": "text", "text": "no"}, {"type": "tool_use", "name": "ls", "input": {}}]})", 200,
       ClaudeError::noToolUse()},
      {R"({"content": [{"type": "tool_use", "name": "propose_groups", "input": "{}"}]})", 200,
       ClaudeError::noToolUse()},
      {R"({"content": [{"type": "tool_use", "name": "propose_groups"}]})", 200, ClaudeError::noToolUse()},
      {R"({"stop_reason": "max_tokens", "content": [)" + call + "]}", 200,
       ClaudeError::badResponse("response truncated at max_tokens \u2014 groups list may be incomplete")},
      {R"({"content": [{"type": "tool_use", "name": "propose_groups", "input": {}}]})", 200,
       ClaudeError::badResponse(kNoGroups)},
  };
  for (const auto& c : cases) EXPECT_EQ(replyError(c.body, c.status), c.error) << c.body;
}

TEST(ProposalParsing, ShowsAtMostTheFirst200BytesOfABodyThatIsNoJSON) {
  // A two-byte character cut by the limit reads as one replacement character.
  const std::string body = std::string(199, 'x') + "\xC3\xA9" + std::string(100, 'y');
  EXPECT_EQ(replyError(body, 200), ClaudeError::badResponse(std::string(199, 'x') + "\xEF\xBF\xBD"));
  // A byte that is not valid UTF-8 is replaced inside the limit as well, and the readable "{"
  // after it is kept.
  const std::string invalid = "\xFF{";
  EXPECT_EQ(replyError(invalid, 502), ClaudeError::badResponse("\xEF\xBF\xBD{"));
}

TEST(ClaudeError, ShowsItselfByItsTextualFormAndComparesByValue) {
  EXPECT_STREQ(ClaudeError::http(529, "overloaded_error: busy").what(), R"(http(529, "overloaded_error: busy"))");
  // The text is quoted and escaped, so the line break shows as a backslash and an n and the whole
  // form stays on one line.
  EXPECT_STREQ(ClaudeError::badResponse("say \"hi\"\n").what(), R"(badResponse("say \"hi\"\n"))");
  EXPECT_STREQ(ClaudeError::noToolUse().what(), "noToolUse");
  EXPECT_EQ(ClaudeError::http(500, "a"), ClaudeError::http(500, "a"));
  // Kind, status and text all take part in equality. The tables above rely on this when they
  // compare a caught error with the expected one.
  EXPECT_FALSE(ClaudeError::http(500, "a") == ClaudeError::http(500, "b"));
  EXPECT_FALSE(ClaudeError::http(500, "a") == ClaudeError::http(501, "a"));
  EXPECT_FALSE(ClaudeError::http(0, "a") == ClaudeError::badResponse("a"));
  EXPECT_EQ(ClaudeError::noToolUse(), ClaudeError::noToolUse());
  EXPECT_EQ(ClaudeError::http(404, "t").status(), 404);
  EXPECT_EQ(ClaudeError::badResponse("t").kind(), ClaudeError::Case::badResponse);
  EXPECT_EQ((ClaudeUsage{3, 4}), (ClaudeUsage{3, 4}));
  EXPECT_FALSE((ClaudeUsage{3, 4}) == (ClaudeUsage{3, 5}));
}

}  // namespace
}  // namespace tw
