// The provider-neutral conversation with a language model.
//
// The analysis loop keeps the whole conversation as a list of LLMMessage and
// sends all of it on every turn; each provider client maps it onto its own
// wire protocol and keeps nothing between calls. Three shapes of message are
// used, and every client is built for exactly these:
//   - a user text message: role user, text present, no calls, no results;
//   - an assistant turn: role assistant, the turn's text (maybe absent or
//     empty) and its tool calls (maybe none), in the model's order;
//   - a tool-result message: role user, no text, one LLMToolResult per call
//     of the assistant turn just before it, in the order of those calls.
//
// LLMToolCall::arguments holds the call's input as the bytes of one JSON
// object. Clients that receive the input as a JSON value store it compactly;
// the Chat Completions client stores the model's text as it arrived, which
// may be empty or malformed, so consumers read empty bytes as {} and refuse
// anything else that is not an object.
//
// Plain values, copied freely and safe to hand between threads. Only the
// role compares; nothing here needs the records to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

enum class LLMRole { user, assistant };

// "user" or "assistant".
std::string_view rawValue(LLMRole role) noexcept;
// Exactly "user" or "assistant"; anything else is no role.
std::optional<LLMRole> llmRoleFromRaw(std::string_view raw) noexcept;

struct LLMToolCall {
  std::string id;         // echoed by the LLMToolResult that answers it
  std::string name;       // the tool's name as offered
  std::string arguments;  // UTF-8 JSON text, meant to be one object
};

struct LLMToolResult {
  std::string id;       // the id of the call it answers
  std::string name;     // the tool's name
  std::string content;  // the tool's output, shown to the model
};

struct LLMMessage {
  LLMRole role = LLMRole::user;
  std::optional<std::string> text;
  std::vector<LLMToolCall> toolCalls;
  std::vector<LLMToolResult> toolResults;
};

// One reply of the model. `text` joins every text part in reply order
// without separator (empty when there is none); `stopReason` is the
// service's own word for why the reply ended, empty when it gave none. The
// stop reason is informational: callers decide by the tool calls alone.
struct LLMTurn {
  std::string text;
  std::vector<LLMToolCall> toolCalls;
  std::string stopReason;
};

// What the clients send in place of an assistant turn that has neither
// prose nor tool calls. The Messages and Gemini services refuse an empty
// assistant message, and Chat Completions services refuse one without
// content, so a silent turn would otherwise fail the next request.
inline constexpr std::string_view emptyAssistantText = "(no reply)";

}  // namespace tw
