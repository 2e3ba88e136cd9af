// The map screen's AI preflight sheet: shown window-modal while the flow
// model holds a preflight; closing it by any means clears the preflight,
// and its start button records what the user answered before the run
// starts.
#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>

#include <memory>

#include "App/Analysis/AIAnalysisPreflightView.hpp"
#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Flow/AIAnalysisPreflight.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Support/AppNotifications.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {

QDialog* VizSceneScreen::preflightSheet() const { return preflightSheet_.data(); }

void VizSceneScreen::syncPreflightSheet() {
  const std::shared_ptr<const AIAnalysisPreflight> preflight =
      model_ ? model_->analysisPreflight() : std::shared_ptr<const AIAnalysisPreflight>();
  if (preflightSheet_) {
    if (preflight && shownPreflight_ == preflight) return;
    // Gone or replaced: this sheet closes without touching the model.
    QDialog* old = preflightSheet_.data();
    preflightSheet_.clear();
    shownPreflight_ = nullptr;
    QObject::disconnect(old, &QDialog::finished, this, nullptr);
    old->close();
    old->deleteLater();
  }
  if (!preflight) return;

  auto* sheet = new QDialog(this, Qt::Sheet);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(QStringLiteral("AI Analysis"));
  // The map's black is not the sheet's: it reads in the system's colours.
  sheet->setPalette(QApplication::palette());
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  AIAnalysisPreflightView::Actions actions;
  actions.start = [this](std::optional<AIReasoningEffort> effort, bool alwaysUse) {
    confirmPreflight(effort, alwaysUse);
  };
  actions.cancel = [this, preflight] {
    if (model_ && model_->analysisPreflight() == preflight) model_->setAnalysisPreflight(nullptr);
  };
  std::optional<QString> recipient;
  if (preflight->consentRecipient) recipient = QString::fromStdString(*preflight->consentRecipient);
  layout->addWidget(new AIAnalysisPreflightView(preflight->initialEffort.value_or(defaultAIReasoningEffort),
                                                preflight->initialEffort.has_value(), std::move(recipient),
                                                std::move(actions), sheet));

  // Closed another way (the window's close button, Esc to the dialog):
  // the preflight goes, and nothing starts.
  connect(sheet, &QDialog::finished, this, [this, preflight] {
    if (model_ && model_->analysisPreflight() == preflight) model_->setAnalysisPreflight(nullptr);
  });
  preflightSheet_ = sheet;
  shownPreflight_ = preflight;
  sheet->open();
}

void VizSceneScreen::confirmPreflight(std::optional<AIReasoningEffort> effort, bool alwaysUse) {
  if (!model_) return;
  const std::shared_ptr<const AIAnalysisPreflight> preflight = model_->analysisPreflight();
  if (!preflight) return;
  const std::string scanRoot = preflight->scanRoot;
  ProviderSettings settings(model_->environment().preferences);
  if (preflight->consentRecipient) {
    settings.setAIConsentForActiveProvider(true);
    AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twProviderChanged));
  }
  std::optional<AIReasoningEffort> used;
  if (effort) {
    settings.setAIReasoningEffort(*effort);
    settings.setAlwaysUseAIReasoningEffort(alwaysUse);
    used = effort;
  } else if (settings.activeProviderSupportsReasoningEffort()) {
    used = settings.aiReasoningEffort();
  }
  // The notification above may have reached observers that changed the
  // model; the preflight is cleared only if it is still this one.
  if (model_ && model_->analysisPreflight() == preflight) model_->setAnalysisPreflight(nullptr);
  if (model_) startAIAnalysis(*model_, scanRoot, used);
}

}  // namespace tw
