// What an agentic analysis run reports as it goes, and the transcript it
// leaves on disk.
//
// AnalysisEvent is one live event, in order of occurrence: a user message
// the run sent, the prose of a model turn (when not empty), a tool call
// before it is answered (its arguments as UTF-8 text), the text sent back
// for it, and the accepted proposal (groups in the final plan, rules tier
// included, and rejected model groups).
//
// AnalysisTranscriptLog writes one run's transcript as JSON lines: one
// object per line, each ended by a line feed, with the keys "at" (wall-clock
// seconds since 1970, fraction dropped), "kind", "name" (tool lines only,
// otherwise left out) and "text"; "/" is written escaped as "\/". Kinds:
//   run          written on construction: "analyzeAgentic scanRoot=<root>"
//                and " provider=<label>" when the label is not empty
//   user, assistant, tool_call (name, arguments), tool_result (name,
//   content), proposal ("groups=<n> rejected=<m>")   written by append()
//   end          written by finish(): "proposal accepted", "error:
//                noProposal", "error: budgetExhausted" or "provider error:
//                <description>"
// The file is one per user, <data folder>/analysis-transcript.jsonl, or
// the process-wide override path when one is set (tests set it). Each run
// replaces it on construction, so the transcript always holds the latest
// run alone; a run still writing the previous file goes on writing into
// that unlinked file and never into the new one. The file is private to
// the user (mode 0600), and its folder is readied as the data folder
// (Platform/PrivateFolders: made 0700, kept from others).
//
// Writing never affects the run: a folder that cannot be made, a file that
// cannot be opened, a line that cannot be written are all dropped
// silently. Nothing is written after finish(); destruction closes the file.
// One run uses a log from one thread at a time; it has no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw {

struct UserTextEvent {
  std::string text;
};
struct AssistantTextEvent {
  std::string text;
};
struct ToolCallEvent {
  std::string name;
  std::string args;
};
struct ToolResultEvent {
  std::string name;
  std::string content;
};
struct ProposalEvent {
  int64_t groups = 0;
  int64_t rejected = 0;
};

using AnalysisEvent = std::variant<UserTextEvent, AssistantTextEvent, ToolCallEvent, ToolResultEvent, ProposalEvent>;

class AnalysisTranscriptLog final {
 public:
  AnalysisTranscriptLog(std::string_view scanRoot, std::string_view providerLabel);
  ~AnalysisTranscriptLog();
  AnalysisTranscriptLog(const AnalysisTranscriptLog&) = delete;
  AnalysisTranscriptLog& operator=(const AnalysisTranscriptLog&) = delete;

  void append(const AnalysisEvent& event);
  void finish(std::string_view text);

  // Process-wide; absent by default. Thread-safe.
  static void setOverridePath(std::optional<std::string> path);
  static std::optional<std::string> overridePath();
  // The override when set, else the user's data folder's
  // "analysis-transcript.jsonl"; absent when no data folder is known.
  static std::optional<std::string> defaultPath();

 private:
  void writeLine(std::string_view kind, const std::string* name, std::string_view text);

  int fd_ = -1;
};

}  // namespace tw
