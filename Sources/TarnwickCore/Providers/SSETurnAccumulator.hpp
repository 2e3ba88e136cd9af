// Builds one LLMTurn from the server-sent event lines of a streamed Chat
// Completions answer, one line at a time.
//
// consume() takes a line without its terminator. Only lines that begin
// exactly with "data:" count; the rest of such a line, trimmed of spaces and
// tabs, is the payload. "[DONE]" ends the stream (consume() answers true and
// the caller stops reading). Any other payload must be one JSON object:
//   - "error" (an object) fails the call: http(its integer "code" or 0, its
//     "message" or "no message");
//   - of "choices", the first element is read: its "finish_reason" (text)
//     replaces the stop reason; its "delta" adds "content" to the text and
//     merges "tool_calls" fragments by their integer "index" (0 when
//     missing): a text "id" or "function.name" replaces what was there, a
//     "function.arguments" text is appended;
//   - everything else is ignored.
// A payload that is no JSON object fails with "unparseable stream event: "
// and its first 200 characters.
//
// finish() gives the turn without changing the accumulator: the text, the
// calls in ascending index order (each must have had an id and a name, an
// empty one counts, else "streamed tool_call missing id/name") and the last
// finish reason seen. A stream that ended without "[DONE]" finishes the
// same way.
//
// A plain value owned by one call; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/Providers/Conversation.hpp"

namespace tw {

class SSETurnAccumulator final {
 public:
  bool consume(std::string_view line);
  LLMTurn finish() const;

 private:
  struct PartialCall {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string arguments;
  };

  std::string text_;
  std::string stopReason_;
  std::map<int64_t, PartialCall> calls_;
};

}  // namespace tw
