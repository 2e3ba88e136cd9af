#include "App/Map/Ledger/VizLedgerStageActions.hpp"

#include <QLayout>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/DuplicatesRequest.hpp"
#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Map/Chrome/VizHudChip.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// Chips left to right, centred on their line, 8 apart; a chip that does
// not fit on the line moves to the next one (a narrow ledger keeps every
// chip whole).
class ChipFlow final : public QLayout {
 public:
  explicit ChipFlow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
  }
  ~ChipFlow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.append(item); }
  void insertWidgetAt(int index, QWidget* widget) {
    addChildWidget(widget);
    items_.insert(index, new QWidgetItem(widget));
    invalidate();
  }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      width += (width ? spacing() : 0) + item->sizeHint().width();
      height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
  }
  QSize minimumSize() const override {
    QSize widest;
    for (QLayoutItem* item : items_) widest = widest.expandedTo(item->isEmpty() ? QSize() : item->sizeHint());
    return widest;
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  // Lays the chips out in `rect` (when `place`); answers the height used.
  int arrange(const QRect& rect, bool place) const {
    std::vector<std::vector<QLayoutItem*>> lines(1);
    int lineWidth = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const int w = item->sizeHint().width();
      if (!lines.back().empty() && lineWidth + spacing() + w > rect.width()) {
        lines.emplace_back();
        lineWidth = 0;
      }
      lineWidth += (lines.back().empty() ? 0 : spacing()) + w;
      lines.back().push_back(item);
    }
    int y = rect.y();
    for (const std::vector<QLayoutItem*>& line : lines) {
      int height = 0;
      for (QLayoutItem* item : line) height = std::max(height, item->sizeHint().height());
      int x = rect.x();
      for (QLayoutItem* item : line) {
        const QSize hint = item->sizeHint();
        if (place) item->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
        x += hint.width() + spacing();
      }
      y += height + (line.empty() ? 0 : spacing());
    }
    return y - rect.y() - (lines.back().empty() ? 0 : spacing());
  }

  QList<QLayoutItem*> items_;
};

bool hiddenPlanOf(const VizFlowModel& model, const std::string& scanRoot) {
  const std::shared_ptr<VizResultsSession>& hidden = model.dismissedResultsSession();
  return hidden && hidden->scanRoot() == scanRoot;
}

}  // namespace

VizLedgerStageActions::VizLedgerStageActions(VizFlowModel& model, std::string scanRoot, Requests requests,
                                             QWidget* parent)
    : QWidget(parent), model_(&model), scanRoot_(std::move(scanRoot)), requests_(std::move(requests)) {
  if (!requests_.analysis) requests_.analysis = &requestAIAnalysis;
  if (!requests_.duplicates) requests_.duplicates = &requestFindDuplicates;

  auto* row = new ChipFlow(this);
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
                                 QTimer::singleShot(0, weak.data(), [weak, root = scanRoot_, request = requests_.duplicates] {
                                   if (weak) request(*weak, root);
                                 });
                               }, this);
  duplicates_->setToolTip(QString::fromUtf8(kDuplicatesTooltip));
  fresh_ = new VizHudChip(QStringLiteral("Fresh analysis"), QStringLiteral("wand.and.stars"),
                          VizAIAnalyzeButton::systemGreen(), [this, weak] {
                            if (weak) requests_.analysis(*weak, scanRoot_);
                          }, this);
  fresh_->setToolTip(QString::fromUtf8(kFreshTooltip));
  for (QWidget* chip : std::initializer_list<QWidget*>{back_, newScan_, ai_, duplicates_, fresh_}) {
    row->addWidget(chip);
  }

  for (auto changed : {&VizFlowModel::resultsSessionChanged, &VizFlowModel::analyzeStatusChanged,
                       &VizFlowModel::snapshotReadyForChanged, &VizFlowModel::providerConfiguredChanged,
                       &VizFlowModel::duplicateReviewChanged, &VizFlowModel::phaseChanged}) {
    connect(&model, changed, this, &VizLedgerStageActions::sync);
  }
  sync();
}

VizLedgerView::ActionsFactory VizLedgerStageActions::factory(VizFlowModel& model, std::string scanRoot,
                                                             Requests requests) {
  QPointer<VizFlowModel> weak(&model);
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
  duplicates_->setVisible(model.canFindDuplicates(scanRoot_));
  fresh_->setVisible(!results && !model.analyzeStatus() && hiddenPlanOf(model, scanRoot_) &&
                     model.canAnalyze(scanRoot_));

  // The strategy chip names the current strategy; a new name is a new chip.
  const std::shared_ptr<const VizFlowModel::DuplicateReview>& review = model.duplicateReview();
  const QString title = results && review ? QString::fromUtf8(std::string(tw::title(review->strategy))) : QString();
  if (title != strategyTitle_) {
    if (strategy_) {
      strategy_->hide();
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
      auto* row = static_cast<ChipFlow*>(layout());
      row->insertWidgetAt(row->indexOf(fresh_), strategy_);
      strategy_->show();
    }
  }
}

QStringList VizLedgerStageActions::shownTitles() const {
  QStringList titles;
  const QLayout* row = layout();
  for (int i = 0; i < row->count(); ++i) {
    auto* chip = qobject_cast<VizCapsuleControl*>(row->itemAt(i)->widget());
    if (chip && !chip->isHidden()) titles << chip->title();
  }
  return titles;
}

}  // namespace tw
