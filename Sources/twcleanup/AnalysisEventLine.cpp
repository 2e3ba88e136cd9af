/*
 * Turns one live analysis event into the text shown for it, choosing a branch at compile time by
 * the type the variant holds. Nothing is kept between calls.
 */
#include "twcleanup/AnalysisEventLine.hpp"

#include <type_traits>

#include "TarnwickCore/Text/Graphemes.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw::cli {

std::string analysisEventLine(const AnalysisEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, UserTextEvent>) {
          return ">> " + e.text;
        } else if constexpr (std::is_same_v<Event, AssistantTextEvent>) {
          return "<< " + e.text;
        } else if constexpr (std::is_same_v<Event, ToolCallEvent>) {
          return "-> " + e.name + " " + e.args;
        } else if constexpr (std::is_same_v<Event, ToolResultEvent>) {
          const size_t count = graphemeCount(e.content);
          std::string line = "<- " + e.name + " (" + countText(static_cast<int64_t>(count), "char", "chars") + ") ";
          line += graphemePrefix(e.content, kToolResultShownCharacters);
          // The test is strict: 400 characters show whole, while 401 show the first 400 and the
          // ellipsis.
          if (count > kToolResultShownCharacters) line += "\u2026";
          return line;
        } else {
          // Takes whatever alternative is left, so a new event type without groups and rejected
          // fails to compile here.
          return "== proposed: " + countText(e.groups, "group", "groups") + ", " + std::to_string(e.rejected) +
                 " rejected";
        }
      },
      event);
}

}  // namespace tw::cli
