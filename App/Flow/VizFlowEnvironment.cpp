/*
 * Builds a working environment from a partly set one: whatever the caller supplied is kept, and
 * the gaps tested here get defaults. The defaults fall into two groups: closures that share the
 * chosen preferences and build provider settings from them on each call, and closures that reach
 * for process-wide shared objects only when invoked. Filling the gaps therefore asks neither the
 * provider nor the keyring anything.
 */
#include "App/Flow/VizFlowEnvironment.hpp"

#include "App/Stage/VizUndoCenter.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/PreflightCache.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

VizFlowEnvironment VizFlowEnvironment::completed() const {
  VizFlowEnvironment filled = *this;
  // Must come before the closures below: each copies this pointer when it is created, so one made
  // earlier would keep a null. The copy also shares ownership, so the closures may outlive the
  // environment.
  if (!filled.preferences) filled.preferences = platform::Preferences::standard();
  if (filled.snapshotPath.empty()) filled.snapshotPath = SnapshotStore::defaultPath();
  if (!filled.providerReadiness) {
    filled.providerReadiness = [preferences = filled.preferences] {
      return ProviderSettings(preferences).activeReadiness();
    };
  }
  if (!filled.unlockProvider) {
    // The return type is spelled out because the two returns differ, nullopt for success and text
    // for failure, and could not be deduced.
    filled.unlockProvider = [preferences = filled.preferences]() -> std::optional<std::string> {
      if (ProviderSettings(preferences).unlockActiveCredential()) return std::nullopt;
      // The fixed text covers a failed unlock for which the keyring reports no problem, so failure
      // never looks like nullopt.
      return KeychainStore::keyringProblem().value_or("the keyring is locked");
    };
  }
  if (!filled.prewarmPreflight) {
    filled.prewarmPreflight = [](const std::string& path) { PreflightCache::shared().prewarm(path); };
  }
  if (!filled.cancelPreflight) filled.cancelPreflight = [] { PreflightCache::shared().cancel(); };
  if (!filled.clearUndo) filled.clearUndo = [] { VizUndoCenter::shared().clear(); };
  if (filled.privacyHome.empty()) filled.privacyHome = UserHome::path();
  if (!filled.hasAIConsent) {
    filled.hasAIConsent = [preferences = filled.preferences] {
      return ProviderSettings(preferences).hasAIConsentForActiveProvider();
    };
  }
  if (!filled.makeProvider) {
    filled.makeProvider = [preferences = filled.preferences](std::optional<AIReasoningEffort> effort) {
      return ProviderSettings(preferences).makeActiveProvider(effort, std::make_shared<const HTTPClient>());
    };
  }
  if (!filled.providerLabel) {
    filled.providerLabel = [preferences = filled.preferences] {
      // One settings object serves both lookups, and the model is asked for by the kind just read,
      // so the label pairs the two.
      const ProviderSettings settings(preferences);
      const ProviderKind kind = settings.activeKind();
      return std::string(rawValue(kind)) + " (" + settings.model(kind) + ")";
    };
  }
  if (!filled.preflightReports) {
    filled.preflightReports = [](const std::string& path) { return PreflightCache::shared().reports(path); };
  }
  if (!filled.runAgent) {
    // The preloads arrive by value and are moved on, while service, provider and toolbox are only
    // borrowed for the call.
    filled.runAgent = [](const GroupProposalService& service, LLMProvider& provider, const AnalysisToolbox& toolbox,
                         std::optional<AnalysisPreloads> preloads, const std::string& label,
                         const std::function<void(const AnalysisEvent&)>& events, std::stop_token stop) {
      return service.analyzeAgentic(provider, toolbox, std::move(preloads), label, events, std::move(stop));
    };
  }
  if (!filled.now) filled.now = [] { return std::chrono::system_clock::now(); };
  return filled;
}

}  // namespace tw
