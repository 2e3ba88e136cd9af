// The one road into an AI analysis from the app.
//
// requestAIAnalysis() is what every start goes through (the AI button, the
// "Fresh analysis" chip, the menu command, the alert's "Try Again"). It
// does nothing while no provider is configured, a run is in flight or the
// snapshot is not ready for `scanRoot`; otherwise it either starts the run
// at once or publishes an AIAnalysisPreflight on the flow model, which the
// map screen shows as the preflight sheet. A provider saved behind the
// keyring's lock is asked for first: the flow model asks the keyring to
// unlock it (the keyring's own password prompt, off the main thread) and,
// once unlocked, the request goes on as above; a prompt that leaves the
// keyring locked becomes the alert's line, in the keyring's words.
//
// startAIAnalysis() re-checks those gates, runs the analysis through the
// flow model and opens the plan it returns on the map; failures become the
// one line the map screen's "Couldn't analyze" alert shows
// (model.analyzeError), except the silent ones (busy, cancelled) and a
// missing consent, which asks again.
//
// A provider that is configured but whose consent cannot be recorded (a
// custom endpoint with no host to name) is treated as not set up: no sheet,
// the provider settings are shown instead, so the consent question cannot
// come back forever.
//
// Main thread only. Neither blocks: the run reports back through the flow
// model.
#pragma once

#include <optional>
#include <string>

#include "App/Flow/VizAnalyzeError.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

namespace tw {

class VizFlowModel;

void requestAIAnalysis(VizFlowModel& model, const std::string& scanRoot);
void startAIAnalysis(VizFlowModel& model, const std::string& scanRoot, std::optional<AIReasoningEffort> reasoningEffort);

// The alert's line for a run's error; nothing for the silent ones (busy,
// cancelled) and for noConsent, which asks again instead.
std::optional<std::string> analyzeErrorMessage(const VizAnalyzeError& error);

}  // namespace tw
