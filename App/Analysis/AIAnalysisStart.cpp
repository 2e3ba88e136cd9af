#include "App/Analysis/AIAnalysisStart.hpp"

#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

#include "App/Flow/AIAnalysisPreflight.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/Format.hpp"
#include "App/Support/SettingsTab.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

// The gates every start passes: a provider, no run in flight, the landed
// snapshot of this root.
bool mayRun(const VizFlowModel& model, const std::string& scanRoot) {
  if (!model.providerConfigured()) return false;
  if (model.analyzeStatus()) return false;
  return model.snapshotReadyFor() == std::optional<std::string>(scanRoot);
}

ProviderSettings settingsOf(const VizFlowModel& model) { return ProviderSettings(model.environment().preferences); }

// A provider whose consent cannot be stored (a custom endpoint with no
// host to name) could never get past the consent question; it is sent to
// the provider settings instead of being asked.
void showProviderSettings() {
  SettingsTabRequest::pending = SettingsTab::provider;
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twShowSettingsTab),
                                  QString::fromLatin1(settingsTabRawValue(SettingsTab::provider)));
}

}  // namespace

std::optional<std::string> analyzeErrorMessage(const VizAnalyzeError& error) {
  switch (error.kind()) {
    case VizAnalyzeError::Case::noProvider: return "Set up a provider in Settings first.";
    case VizAnalyzeError::Case::noSnapshot: return "No snapshot for this scan \u2014 scan again to analyze.";
    case VizAnalyzeError::Case::failed: return error.text();
    case VizAnalyzeError::Case::noConsent:
    case VizAnalyzeError::Case::busy:
    case VizAnalyzeError::Case::cancelled: return std::nullopt;
  }
  return error.text();
}

void requestAIAnalysis(VizFlowModel& model, const std::string& scanRoot) {
  if (!model.providerConfigured() && model.providerLocked() && model.canAnalyze(scanRoot)) {
    QPointer<VizFlowModel> held(&model);
    model.unlockProvider([held, scanRoot](std::optional<std::string> stillLocked) {
      if (!held) return;
      if (stillLocked) {
        held->setAnalyzeError(Format::sentence(std::move(*stillLocked)));
        return;
      }
      requestAIAnalysis(*held, scanRoot);
    });
    return;
  }
  if (!mayRun(model, scanRoot)) return;
  const ProviderSettings settings = settingsOf(model);
  if (!settings.activeConsentKey()) {
    showProviderSettings();
    return;
  }
  const bool supportsEffort = settings.activeProviderSupportsReasoningEffort();
  const bool always = settings.alwaysUseAIReasoningEffort();
  const bool consent = settings.hasAIConsentForActiveProvider();

  AIAnalysisPreflight preflight{scanRoot, std::nullopt, std::nullopt};
  if (supportsEffort && !always) preflight.initialEffort = settings.aiReasoningEffort();
  if (!consent) preflight.consentRecipient = settings.activeRecipientName();
  if (!preflight.initialEffort && !preflight.consentRecipient) {
    startAIAnalysis(model, scanRoot,
                    supportsEffort ? std::optional<AIReasoningEffort>(settings.aiReasoningEffort()) : std::nullopt);
    return;
  }
  model.setAnalysisPreflight(std::make_shared<const AIAnalysisPreflight>(std::move(preflight)));
}

void startAIAnalysis(VizFlowModel& model, const std::string& scanRoot,
                     std::optional<AIReasoningEffort> reasoningEffort) {
  // A confirmation that arrives after the provider or the snapshot changed
  // does nothing.
  if (!mayRun(model, scanRoot)) return;
  QPointer<VizFlowModel> held(&model);
  model.analyzeWithAI(scanRoot, reasoningEffort, [held, scanRoot](VizRunOutcome outcome) {
    if (!held) return;
    if (outcome.url) {
      held->enterResults(*outcome.url, scanRoot);
      return;
    }
    if (outcome.error) {
      if (outcome.error->kind() == VizAnalyzeError::Case::noConsent) {
        // Consent was withdrawn after the request: ask again, no alert.
        requestAIAnalysis(*held, scanRoot);
        return;
      }
      if (std::optional<std::string> message = analyzeErrorMessage(*outcome.error)) {
        held->setAnalyzeError(std::move(message));
      }
      return;
    }
    // The run succeeded but its results file could not be written.
    held->setAnalyzeError(outcome.writeError.value_or("unknown error"));
  });
}

}  // namespace tw
