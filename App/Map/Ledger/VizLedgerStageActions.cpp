/*
 * Builds a wrapping row of chips, then lets sync() decide which of them show whenever the flow
 * model reports a change. Clicks go to the model or through the two request functions; they do not
 * touch the row, which follows once the model's signals reach sync(). The strategy chip is the one
 * that sync() itself makes and discards, as its title changes. The row holds the model weakly, so
 * a sync after the model is gone does nothing.
 */
#include "App/Map/Ledger/VizLedgerStageActions.hpp"

#include <QLayout>
#include <QTimer>

#include <utility>

#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/DuplicatesRequest.hpp"
#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Map/Chrome/VizHudChip.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Widgets/VizFlowLayout.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// The roots are compared because the dismissed session may belong to another scan than this row's.
bool hiddenPlanOf(const VizFlowModel& model, const std::string& scanRoot) {
  const std::shared_ptr<VizResultsSession>& hidden = model.dismissedResultsSession();
  return hidden && hidden->scanRoot() == scanRoot;
}

}  // namespace

VizLedgerStageActions::VizLedgerStageActions(VizFlowModel& model, std::string scanRoot, Requests requests,
                                             QWidget* parent)
    : QWidget(parent), model_(&model), scanRoot_(std::move(scanRoot)), requests_(std::move(requests)) {
  // Filled in here so that the click handlers can call both without a test; calling an empty
  // std::function throws.
  if (!requests_.analysis) requests_.analysis = &requestAIAnalysis;
  if (!requests_.duplicates) requests_.duplicates = &requestFindDuplicates;

  // A chip that does not fit on the line moves to the next one: a narrow
  // ledger keeps every chip whole.
  auto* row = new VizFlowLayout(this, 8);
  const QPointer<VizFlowModel> weak = model_;

  back_ = new VizBackToFilesChip([weak] {
    if (weak) weak->exitResults();
  }, this);
  newScan_ = new VizHudChip(QStringLiteral("New Scan"), QStringLiteral("magnifyingglass"), vizAccentBlue(), [weak] {
    if (weak) weak->scanAnother();
  }, this);
  ai_ = new VizAIAnalyzeButton(model, scanRoot_, [this] { aiClicked(); }, this);
  duplicates_ = new VizHudChip(QStringLiteral("Find Duplicates"), QStringLiteral("doc.on.doc"),
                               VizAIAnalyzeButton::systemTeal(), [this, weak] {
                                 // A run that started meanwhile wins; the request itself checks again.
                                 if (!weak || !weak->canFindDuplicates(scanRoot_)) return;
                                 // The posted call carries copies of the root and the request
                                 // instead of this, because the row may be replaced before the
                                 // event loop gets to it. The model is the timer's context object,
                                 // so destroying the model cancels the call.
                                 QTimer::singleShot(0, weak.data(), [weak, root = scanRoot_, request = requests_.duplicates] {
                                   if (weak) request(*weak, root);
                                 });
                               }, this);
  fresh_ = new VizHudChip(QStringLiteral("Fresh analysis"), QStringLiteral("wand.and.stars"),
                          VizAIAnalyzeButton::systemGreen(), [this, weak] {
                            if (weak) requests_.analysis(*weak, scanRoot_);
                          }, this);
  fresh_->setToolTip(QString::fromUtf8(kFreshTooltip));
  for (QWidget* chip : std::initializer_list<QWidget*>{back_, newScan_, ai_, duplicates_, fresh_}) {
    row->addWidget(chip);
  }

  // The braced list deduces a single type, so a signal added here must have the same signature as
  // the others; one that differs needs its own connect().
  for (auto changed : {&VizFlowModel::resultsSessionChanged, &VizFlowModel::analyzeStatusChanged,
                       &VizFlowModel::snapshotReadyForChanged, &VizFlowModel::saveFailureChanged,
                       &VizFlowModel::providerConfiguredChanged, &VizFlowModel::duplicateReviewChanged,
                       &VizFlowModel::phaseChanged}) {
    connect(&model, changed, this, &VizLedgerStageActions::sync);
  }
  // Has to follow the creation of the chips, since it dereferences back_, duplicates_ and fresh_.
  sync();
}

VizLedgerView::ActionsFactory VizLedgerStageActions::factory(VizFlowModel& model, std::string scanRoot,
                                                             Requests requests) {
  QPointer<VizFlowModel> weak(&model);
  // Captures copies and a weak pointer, as the factory may be called again long after this
  // function has returned. A null row means that the model is gone.
  return [weak, scanRoot = std::move(scanRoot), requests = std::move(requests)]() -> QWidget* {
    if (!weak) return nullptr;
    return new VizLedgerStageActions(*weak, scanRoot, requests);
  };
}

void VizLedgerStageActions::aiClicked() {
  if (!model_) return;
  if (!model_->resultsSession() && hiddenPlanOf(*model_, scanRoot_)) {
    model_->reopenResults();
    return;
  }
  requests_.analysis(*model_, scanRoot_);
}

void VizLedgerStageActions::sync() {
  if (!model_) return;
  const VizFlowModel& model = *model_;
  const bool results = model.resultsSession() != nullptr;
  back_->setVisible(results);
  // A map that could not be saved keeps its chip, greyed, to say why no
  // search can run on it.
  const VizSaveFailure* unsaved = model.saveFailureFor(scanRoot_);
  const bool canSearch = model.canFindDuplicates(scanRoot_);
  duplicates_->setVisible(canSearch || (unsaved && !model.analyzeStatus()));
  duplicates_->setEnabled(canSearch);
  // A recorded save failure for this root replaces the usual tooltip.
  duplicates_->setToolTip(unsaved ? QString::fromStdString(unsaved->tooltip()) : QString::fromUtf8(kDuplicatesTooltip));
  fresh_->setVisible(!results && !model.analyzeStatus() && hiddenPlanOf(model, scanRoot_) &&
                     model.canAnalyze(scanRoot_));

  // The strategy chip names the current strategy; a new name is a new chip.
  const std::shared_ptr<const VizFlowModel::DuplicateReview>& review = model.duplicateReview();
  const QString title = results && review ? QString::fromUtf8(std::string(tw::title(review->strategy))) : QString();
  // A sync that leaves the title alone keeps the existing chip. An empty title stands for no chip,
  // so going from a strategy to none removes the old chip and makes no new one.
  if (title != strategyTitle_) {
    if (strategy_) {
      strategy_->hide();
      // Deferred deletion lets a click handler of this chip that is still running return first;
      // hiding it and clearing the pointer take it out of use at once.
      strategy_->deleteLater();
      strategy_ = nullptr;
    }
    strategyTitle_ = title;
    if (!title.isEmpty()) {
      const QPointer<VizFlowModel> weak = model_;
      strategy_ = new VizHudChip(title, QStringLiteral("checkmark.circle"), std::nullopt, [weak] {
        if (weak) weak->setDuplicateChooserOpen(true);
      }, this);
      strategy_->setToolTip(QString::fromUtf8(kStrategyTooltip));
      auto* row = static_cast<VizFlowLayout*>(layout());
      // Inserting at the index of fresh_ pushes that chip one place right, which keeps the
      // strategy between "Find Duplicates" and "Fresh analysis".
      row->insertWidgetAt(row->indexOf(fresh_), strategy_);
      strategy_->show();
    }
  }
}

QStringList VizLedgerStageActions::shownTitles() const {
  QStringList titles;
  const QLayout* row = layout();
  for (int i = 0; i < row->count(); ++i) {
    // Asks isHidden() and not isVisible(), so hiding the pane or window around the row does not
    // empty the list.
    auto* chip = qobject_cast<VizCapsuleControl*>(row->itemAt(i)->widget());
    if (chip && !chip->isHidden()) titles << chip->title();
  }
  return titles;
}

}  // namespace tw
