/*
 * Reads a model's reply from the outside in: parseProposal() checks the body, the status and the
 * content blocks, then gives the tool input to groups(), which builds each group and its
 * selectors. The small readers at the top return nothing both for a missing member and for one of
 * the wrong type, so their callers alone decide between a default and an error. Nothing is kept
 * between calls.
 */
#include "TarnwickCore/Analysis/ProposalParsing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "TarnwickCore/Analysis/ClaudeError.hpp"
#include "TarnwickCore/Analysis/ModelNumbers.hpp"
#include "TarnwickCore/Analysis/ProposeGroupsSchema.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

namespace tw::ProposalParsing {
namespace {

using nlohmann::json;

constexpr size_t kShownPrefixBytes = 200;

// The pointer leads into the given object and is valid only as long as that object lives and is
// not changed.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

// Only a JSON true counts: the string "true" and the number 1 both read as false.
bool flag(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// With a fraction allowed, 10.9 reads as 10; without, it reads as if the member were missing.
std::optional<int64_t> number(const json& object, const char* key, bool fractionAllowed) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  return fractionAllowed ? truncatedNumber(*value) : integralNumber(*value);
}

// The array when it is one and every element is an object.
const json* arrayOfObjects(const json* value) {
  // An empty array passes, so an empty "groups" gives an empty result and an empty "selectors"
  // gives a group without selectors; neither is an error here.
  if (!value || !value->is_array()) return nullptr;
  for (const json& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

SafetyTier tier(const json& group) {
  // A missing or non-text tier compares unequal to both names and so falls through to check-first.
  const std::optional<std::string> raw = text(group, "safety_tier");
  if (raw == "safe") return SafetyTier::safe;
  if (raw == "regenerable") return SafetyTier::regenerable;
  return SafetyTier::checkFirst;
}

GroupSelector selector(const json& object) {
  std::optional<std::string> prefix = text(object, "path_prefix");
  if (!prefix) throw ClaudeError::badResponse("selector missing path_prefix");
  return GroupSelector(std::move(*prefix), flag(object, "whole_dir"), text(object, "ext"),
                       number(object, "min_age_days", false), number(object, "min_bytes", true),
                       text(object, "name_contains"));
}

CleanupGroup group(const json& object) {
  std::optional<std::string> label = text(object, "label");
  std::optional<std::string> rationale = text(object, "rationale");
  const json* selectorObjects = arrayOfObjects(member(object, "selectors"));
  // Tests presence and type only; an empty label or rationale is let through.
  if (!label || !rationale || !selectorObjects) {
    throw ClaudeError::badResponse("group missing label/rationale/selectors");
  }
  std::vector<GroupSelector> selectors;
  selectors.reserve(selectorObjects->size());
  for (const json& s : *selectorObjects) selectors.push_back(selector(s));
  // The estimate is optional here and counts as 0 when it is missing or not a number.
  return CleanupGroup(std::move(*label), std::move(*rationale), std::move(selectors),
                      number(object, "est_bytes", true).value_or(0), tier(object), flag(object, "needs_detail"),
                      GroupSource::llm);
}

int64_t tokenCount(const json* usage, const char* key) {
  const json* value = usage ? member(*usage, key) : nullptr;
  return value ? integralNumber(*value).value_or(0) : 0;
}

}  // namespace

std::vector<CleanupGroup> groups(const json& toolInput) {
  const json* groupObjects = arrayOfObjects(member(toolInput, "groups"));
  if (!groupObjects) throw ClaudeError::badResponse("tool_use input has no groups array");
  std::vector<CleanupGroup> result;
  result.reserve(groupObjects->size());
  for (const json& g : *groupObjects) result.push_back(group(g));
  return result;
}

ProposalResponse parseProposal(std::string_view data, int64_t httpStatus) {
  // With exceptions switched off, malformed text yields a discarded value. That is no object, so
  // it takes the same path as valid JSON of another kind, such as a bare array.
  const json reply = json::parse(data, nullptr, false);
  if (!reply.is_object()) {
    // The cut may fall inside a multi-byte character; the lossy decoding turns the broken piece
    // into a replacement character, so the message stays valid text.
    throw ClaudeError::badResponse(decodeUtf8Lossy(data.substr(0, kShownPrefixBytes)));
  }
  // Comes after the body check, so a 503 with an HTML page is reported as a bad response, while a
  // 503 with a JSON object keeps its status.
  if (httpStatus != 200) {
    const json* error = member(reply, "error");
    // An "error" that is not an object yields no members, so the message becomes "unknown: no
    // message".
    const std::string type = error ? text(*error, "type").value_or("unknown") : "unknown";
    const std::string message = error ? text(*error, "message").value_or("no message") : "no message";
    throw ClaudeError::http(httpStatus, type + ": " + message);
  }
  const json* content = arrayOfObjects(member(reply, "content"));
  if (!content) throw ClaudeError::noToolUse();
  const json* input = nullptr;
  bool found = false;
  for (const json& block : *content) {
    // The first matching block decides, even if its input turns out to be unusable; text blocks
    // before it are skipped and later calls are ignored.
    if (text(block, "type") == "tool_use" && text(block, "name") == ProposeGroupsSchema::toolName) {
      input = member(block, "input");
      found = true;
      break;
    }
  }
  if (!found || !input || !input->is_object()) throw ClaudeError::noToolUse();
  // Tested before the groups are read, so a cut-off reply is reported as truncated and not as
  // whatever fault the cut left in its list.
  if (text(reply, "stop_reason") == "max_tokens") {
    throw ClaudeError::badResponse("response truncated at max_tokens \u2014 groups list may be incomplete");
  }
  const json* usage = member(reply, "usage");
  ClaudeUsage counts{tokenCount(usage, "input_tokens"), tokenCount(usage, "output_tokens")};
  return ProposalResponse{groups(*input), counts};
}

}  // namespace tw::ProposalParsing
