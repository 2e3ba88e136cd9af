/*
 * Merges the streamed deltas of one answer into running text, stop reason and calls, then hands
 * them out as a turn. A line goes through the prefix test, the end marker, parsing and the error
 * check before anything is merged, and each of these can end its handling. A false result covers
 * ignored and merged lines alike; failures leave as LLMProviderError.
 */
#include "TarnwickCore/Providers/SSETurnAccumulator.hpp"

#include <nlohmann/json.hpp>

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"
#include "TarnwickCore/Text/Graphemes.hpp"

namespace tw {
namespace {

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool SSETurnAccumulator::consume(std::string_view line) {
  static constexpr std::string_view prefix = "data:";
  // On a line shorter than the prefix, substr gives what there is, so the line simply does not
  // match. Past this test, cutting off the prefix is within range.
  if (line.substr(0, prefix.size()) != prefix) return false;
  const std::string_view payload = trimmedBlanks(line.substr(prefix.size()));
  // This must come before parsing: the marker is not valid JSON and would be reported as an
  // unparseable event.
  if (payload == "[DONE]") return true;

  const std::optional<nlohmann::json> chunk = wire::parseObject(payload);
  if (!chunk) {
    throw LLMProviderError::badResponse("unparseable stream event: " + std::string(graphemePrefix(payload, 200)));
  }
  if (const nlohmann::json* error = wire::objectMember(*chunk, "error")) {
    const std::string* message = wire::textMember(*error, "message");
    const int64_t code = wire::integerMember(*error, "code").value_or(0);
    // The range test keeps the narrowing cast from changing the value: 429 is passed on, while
    // 5000000000 becomes 0, as does a code sent as text.
    throw LLMProviderError::http(code >= INT32_MIN && code <= INT32_MAX ? static_cast<int>(code) : 0,
                                 message ? *message : "no message");
  }
  const nlohmann::json* choices = wire::objectArrayMember(*chunk, "choices");
  if (!choices || choices->empty()) return false;
  const nlohmann::json& choice = choices->front();
  // Read before the delta is looked at, since a chunk may carry a finish reason and no delta, and
  // the return below would then lose it.
  if (const std::string* finishReason = wire::textMember(choice, "finish_reason")) stopReason_ = *finishReason;

  const nlohmann::json* delta = wire::objectMember(choice, "delta");
  if (!delta) return false;
  if (const std::string* content = wire::textMember(*delta, "content")) text_ += *content;
  if (const nlohmann::json* toolCalls = wire::objectArrayMember(*delta, "tool_calls")) {
    for (const nlohmann::json& fragment : *toolCalls) {
      // Indexing creates the entry on the first fragment of a call. If one fragment for index 0
      // brings an id, a name and the arguments {"p" and the next only :1}, the entry ends with
      // {"p":1} and keeps its id and name.
      PartialCall& call = calls_[wire::integerMember(fragment, "index").value_or(0)];
      if (const std::string* id = wire::textMember(fragment, "id")) call.id = *id;
      if (const nlohmann::json* function = wire::objectMember(fragment, "function")) {
        if (const std::string* name = wire::textMember(*function, "name")) call.name = *name;
        if (const std::string* arguments = wire::textMember(*function, "arguments")) call.arguments += *arguments;
      }
    }
  }
  return false;
}

LLMTurn SSETurnAccumulator::finish() const {
  LLMTurn turn{text_, {}, stopReason_};
  for (const auto& [index, call] : calls_) {
    // Completeness can be judged only here, because id and name may arrive in different fragments.
    // The arguments are not checked to be JSON.
    if (!call.id || !call.name) throw LLMProviderError::badResponse("streamed tool_call missing id/name");
    turn.toolCalls.push_back(LLMToolCall{*call.id, *call.name, call.arguments});
  }
  return turn;
}

}  // namespace tw
