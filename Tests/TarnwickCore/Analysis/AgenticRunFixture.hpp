// What the agentic-run tests share: the home snapshot with the transcript
// redirected into the test's scratch folder, the events a run reports, the
// transcript read back, and small builders of model turns.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ReportFixture.hpp"
#include "Support/FileText.hpp"
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Providers/Conversation.hpp"

namespace tw::testing {

struct TranscriptLine {
  std::string kind;
  std::optional<std::string> name;
  std::string text;
};

inline std::vector<TranscriptLine> transcriptLines(const std::string& path) {
  std::vector<TranscriptLine> lines;
  if (!entryExists(path)) return lines;
  std::istringstream in(readText(path));
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    TranscriptLine parsed{object.at("kind").get<std::string>(), std::nullopt, object.at("text").get<std::string>()};
    if (object.contains("name")) parsed.name = object.at("name").get<std::string>();
    lines.push_back(std::move(parsed));
  }
  return lines;
}

inline std::vector<std::string> kindsOf(const std::vector<TranscriptLine>& lines) {
  std::vector<std::string> kinds;
  for (const TranscriptLine& line : lines) kinds.push_back(line.kind);
  return kinds;
}

// An event as "<kind>[ <name>]: <text>", the transcript's own words, so
// that event lists compare as plain text.
inline std::string eventLine(const AnalysisEvent& event) {
  if (const auto* e = std::get_if<UserTextEvent>(&event)) return "user: " + e->text;
  if (const auto* e = std::get_if<AssistantTextEvent>(&event)) return "assistant: " + e->text;
  if (const auto* e = std::get_if<ToolCallEvent>(&event)) return "tool_call " + e->name + ": " + e->args;
  if (const auto* e = std::get_if<ToolResultEvent>(&event)) return "tool_result " + e->name + ": " + e->content;
  const auto& p = std::get<ProposalEvent>(event);
  return "proposal: groups=" + std::to_string(p.groups) + " rejected=" + std::to_string(p.rejected);
}

// The reminders a run sends: after the call budget, after a prose answer.
inline const std::string kBudgetNudge =
    "Investigation budget reached \u2014 call propose_groups now with your best groups.";
inline const std::string kProseNudge =
    "Do not answer in prose. You MUST finish by calling the `propose_groups` function. If there is nothing worth "
    "cleaning, call it with an empty `groups` array \u2014 that is a valid, expected result. Call `propose_groups` "
    "now.";

inline LLMToolCall toolCall(std::string id, std::string name, std::string arguments) {
  return LLMToolCall{std::move(id), std::move(name), std::move(arguments)};
}

inline LLMTurn modelTurn(std::string text, std::vector<LLMToolCall> calls = {}) {
  return LLMTurn{std::move(text), std::move(calls), ""};
}

// A turn whose one call proposes `groups` (the JSON text of the array).
inline LLMTurn proposing(const std::string& groups, std::string text = "") {
  return modelTurn(std::move(text), {toolCall("p", "propose_groups", R"({"groups":)" + groups + "}")});
}

// The home snapshot, a transcript in the scratch folder and the events
// of the run, each also kept as its line.
class AgenticRunTest : public HomeSnapshotTest {
 protected:
  void SetUp() override {
    HomeSnapshotTest::SetUp();
    AnalysisTranscriptLog::setOverridePath(transcriptPath);
  }
  void TearDown() override { AnalysisTranscriptLog::setOverridePath(std::nullopt); }

  GroupProposalService::AnalysisEventSink sink() {
    return [this](const AnalysisEvent& event) { events.push_back(eventLine(event)); };
  }
  std::vector<TranscriptLine> transcript() const { return transcriptLines(transcriptPath); }

  std::string transcriptPath = tmp / "transcript.jsonl";
  std::vector<std::string> events;
};

}  // namespace tw::testing
