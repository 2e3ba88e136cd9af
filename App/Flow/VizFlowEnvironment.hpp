// VizFlowEnvironment: what the flow model takes from the world around it,
// gathered in one place so that a test can point every file at a scratch
// folder and replace every neighbour that reaches beyond the process.
//
// Each member left empty gets the app's own: the standard preferences, the
// snapshot in the user's data folder, the provider settings' answer and
// unlock, the
// process's analysis preflight cache, the app's undo stack, the user's
// real home for the privacy preflight, a one-second pause before the
// window flips to the map, the provider settings' consent and provider,
// the core's agentic analysis, the wall clock, the desktop's public share
// folder (else ~/Public) for results files, the finder's own hash cache,
// and results sessions over the app's review model.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/Preferences.hpp"
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

namespace tw {

class AnalysisToolbox;
class GroupProposalService;
class LLMProvider;
class PrivilegeBroker;
class VizMetalContext;
class VizNode;
class VizPathIndex;
class VizResultsSession;
class VizUndoCenter;
enum class ProviderReadiness;
struct AnalysisPreloads;
struct CleanupPlan;

struct VizFlowEnvironment {
  std::shared_ptr<platform::Preferences> preferences;
  // Where in-process scans put their snapshot.
  std::string snapshotPath;
  // Whether an LLM provider is ready to use, or saved behind the keyring's
  // lock. It may ask the keyring, so it is called on the keyring thread,
  // never the main one.
  std::function<ProviderReadiness()> providerReadiness;
  // Asks the keyring to unlock the active provider's credential through
  // its own password prompt and waits for the user's answer: nothing once
  // unlocked, else the keyring's words for why it stays locked. Keyring
  // thread.
  std::function<std::optional<std::string>()> unlockProvider;
  // Start precomputing the analysis reports of a snapshot; forget them.
  std::function<void(const std::string& snapshotPath)> prewarmPreflight;
  std::function<void()> cancelPreflight;
  // Empties the app-wide undo stack.
  std::function<void()> clearUndo;
  // The home whose guarded folders the privacy preflight touches.
  std::string privacyHome;
  // From a finished visible scan to the flip.
  std::chrono::milliseconds flipDelay{1000};
  // Administrator rights and the map's GPU context, made by their owners.
  std::shared_ptr<PrivilegeBroker> broker;
  std::shared_ptr<const VizMetalContext> metal;

  // --- Analysis and duplicate runs ---------------------------------------
  // Whether the active provider may receive scan details.
  std::function<bool()> hasAIConsent;
  // The active provider at `effort` (none: the stored effort), or nullptr
  // when it cannot be made. Called on a run's worker thread.
  std::function<std::unique_ptr<LLMProvider>(std::optional<AIReasoningEffort> effort)> makeProvider;
  // "<kind> (<model>)" of the active provider, for the run's transcript.
  std::function<std::string()> providerLabel;
  // The precomputed reports of the snapshot at a path, or nothing.
  std::function<std::optional<AnalysisPreloads>(const std::string& snapshotPath)> preflightReports;
  // One agentic analysis (the service's analyzeAgentic). Worker thread;
  // `events` may be called on it; `stop` asks it to end.
  using AgentRun = std::function<CleanupPlan(
      const GroupProposalService& service, LLMProvider& provider, const AnalysisToolbox& toolbox,
      std::optional<AnalysisPreloads> preloads, const std::string& providerLabel,
      const std::function<void(const AnalysisEvent&)>& events, std::stop_token stop)>;
  AgentRun runAgent;
  // The wall clock of feeds, analysis times and age tests.
  std::function<std::chrono::system_clock::time_point()> now;
  // Where results files are written; empty: CleanupResultsFile::defaultFolder()
  // read anew at each write (the public share folder, else ~/Public).
  std::string resultsFolder;
  // The duplicate finder's digest cache; empty: the finder's own.
  std::string duplicateHashCache;
  // The undo stack strategy changes go on; null: the app's shared one.
  VizUndoCenter* undo = nullptr;
  // A results session for one scan root over its tree and path index;
  // empty: the app's own, made by the flow model with its broker.
  std::function<std::shared_ptr<VizResultsSession>(const std::string& scanRoot, std::shared_ptr<VizNode> root,
                                                   std::shared_ptr<VizPathIndex> index)>
      makeResultsSession;

  // This environment with every empty member but resultsFolder filled in.
  VizFlowEnvironment completed() const;
};

}  // namespace tw
