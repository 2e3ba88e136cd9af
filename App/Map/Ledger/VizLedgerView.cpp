/*
 * Builds the ledger column from a files pane and a results pane, and shows one of them according
 * to whether the flow model has a results session; without a model it stays with the files. In
 * files mode refresh() takes the hovered node, or else the drill root or the root node, and hands
 * one list of rows to the selection strip and the outline, with a note when that list is empty.
 * applyMode() answers a change of session: it switches panes, updates the results content and the
 * action row, then calls refresh(). The trail, actions, results content, feed and bottom row can
 * be replaced through setters.
 */
#include "App/Map/Ledger/VizLedgerView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Chrome/VizHudChip.hpp"
#include "App/Map/Ledger/VizLedgerLayout.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerResultsContent.hpp"
#include "App/Map/Ledger/VizLedgerSelectionStrip.hpp"
#include "App/Map/Ledger/VizLedgerSort.hpp"
#include "App/Map/Ledger/VizLedgerTextButton.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {

namespace {

constexpr int kGap = 8;

QVBoxLayout* column(QWidget* host) { return vizLedgerBox<QVBoxLayout>(host, 0); }

QHBoxLayout* actionRow(QWidget* host) { return vizLedgerBox<QHBoxLayout>(host, 8); }

}  // namespace

// ---- Rules ---------------------------------------------------------------------------------------

VizNodes VizLedgerView::listed(const VizNodePtr& node, const VizNodePtr& base, const VizNodes& children) {
  if (!node) return {};
  if (!children.empty()) return children;
  // A childless node under the pointer is listed as its own single row, so hovering a file still
  // shows something. The base itself, inert space and synthetic nodes give an empty list, and
  // refresh() then shows emptyNote() instead.
  if (node != base && !node->isInert && !node->syntheticKind) return {node};
  return {};
}

// The first match wins, so the order matters: an inert node gets the file system's text even if it
// is also synthetic, and the single-file text is reached only after the collection, child and
// synthetic tests.
std::string VizLedgerView::emptyNote(const VizNode& node) {
  if (node.isInert)
    return "space the file system counts as used that no file walk can open \u2014 its metadata and journal, "
           "snapshots and reserved blocks.";
  if (const std::optional<VizCollectionSummary> summary = VizModel::collectionSummary(node))
    return "click to open " + std::to_string(summary->count) + " " + summary->noun + " in a focused circle.";
  if (!node.children().empty()) return "click to open this folder and show its contents at full size.";
  if (node.syntheticKind)
    return "space this folder accounts for that the file walk could not itemise \u2014 a file that moved or vanished "
           "while the scan was reading.";
  if (node.isFile) return "a single file \u2014 nothing inside to list.";
  return "nothing inside.";
}

std::string VizLedgerView::unreadableText(int64_t count) {
  return countText(count, "folder", "folders") + " couldn't be read \u2014 not counted here";
}

// ---- Column ----------------------------------------------------------------------------------------

VizLedgerView::VizLedgerView(VizStageBridge& bridge, VizNodePtr rootNode, VizFlowModel* model, VizSceneID scene,
                             int width, QWidget* parent)
    : QWidget(parent), bridge_(bridge), rootNode_(std::move(rootNode)), model_(model), scene_(scene) {
  setAttribute(Qt::WA_TranslucentBackground);
  setLedgerWidth(width);

  layout_ = column(this);
  layout_->setContentsMargins(12, 8, 6, 8);

  // Files mode.
  filesPane_ = new QWidget(this);
  filesLayout_ = column(filesPane_);
  actionsHost_ = new QWidget;
  actionsHostLayout_ = actionRow(actionsHost_);
  strip_ = new VizSelectionStrip(bridge_, {}, rootNode_ ? rootNode_->path : std::string(), nullptr);
  trail_ = new VizBreadcrumbTrail(bridge_, rootNode_, scene_ != VizSceneID::treemap, actionsHost_, strip_, filesPane_);
  filesLayout_->addWidget(trail_);
  filesLayout_->addSpacing(kGap);

  VizLedgerTextButton::Look warning;
  warning.points = 11;
  warning.weight = QFont::Normal;
  warning.color = QColor::fromRgbF(0.96f, 0.78f, 0.42f);
  warning.symbol = QStringLiteral("eye.slash");
  warning.symbolPoints = 10;
  warning.spacing = 5;
  warning.maxLines = 2;
  unreadable_ = new VizLedgerTextButton(QString(), warning, filesPane_);
  unreadable_->setToolTip(QStringLiteral("What Quillmoor wasn't allowed to measure, and what to do about it"));
  connect(unreadable_, &QAbstractButton::clicked, this, [this] { bridge_.setRemedyBytes(int64_t{0}); });
  filesLayout_->addWidget(unreadable_);
  filesLayout_->addSpacing(kGap);

  note_ = new QLabel(filesPane_);
  note_->setWordWrap(true);
  note_->setFont(vizFont(*note_, 11.5, QFont::Normal));
  QPalette slate = note_->palette();
  slate.setColor(QPalette::WindowText, QColor::fromRgbF(0.55f, 0.58f, 0.66f));
  note_->setPalette(slate);
  filesLayout_->addWidget(note_);
  filesLayout_->addSpacing(kGap);
  makeOutline();
  layout_->addWidget(filesPane_, 1);

  // Results mode.
  resultsPane_ = new QWidget(this);
  resultsLayout_ = column(resultsPane_);
  resultsHead_ = new QWidget(resultsPane_);
  resultsHeadLayout_ = actionRow(resultsHead_);
  // The stretch stays last: rebuildActions() inserts its row at index 0, which keeps the chips at
  // the left.
  resultsHeadLayout_->addStretch(1);
  resultsLayout_->addWidget(resultsHead_);
  resultsLayout_->addSpacing(10);
  auto* resultsContentHost = new QWidget(resultsPane_);
  resultsContentLayout_ = column(resultsContentHost);
  resultsLayout_->addWidget(resultsContentHost, 1);
  layout_->addWidget(resultsPane_, 1);

  // Both modes.
  auto* feedHost = new QWidget(this);
  feedLayout_ = column(feedHost);
  layout_->addWidget(feedHost);
  auto* bottomHost = new QWidget(this);
  bottomLayout_ = column(bottomHost);
  layout_->addWidget(bottomHost);

  connect(&bridge_, &VizStageBridge::drillRootChanged, this, &VizLedgerView::refresh);
  connect(&bridge_, &VizStageBridge::hoverNodeChanged, this, &VizLedgerView::refresh);
  connect(&bridge_, &VizStageBridge::treeVersionChanged, this, &VizLedgerView::refresh);
  if (model_) {
    connect(model_, &VizFlowModel::unreadableCountChanged, this, &VizLedgerView::refresh);
    connect(model_, &VizFlowModel::resultsSessionChanged, this, &VizLedgerView::applyMode);
  }
  // Comes last because it uses both panes, the outline and the feed's layout, which must exist by
  // then; it also does the first refresh().
  applyMode();
}

VizLedgerView::~VizLedgerView() = default;

void VizLedgerView::makeOutline() {
  // The first outline goes to the end. A rebuild reads the old one's index before deleting it,
  // because Qt drops a deleted widget from its layout.
  const int index = outline_ ? filesLayout_->indexOf(outline_) : filesLayout_->count();
  delete outline_;
  outline_ = new VizLedgerOutline(bridge_, rootNode_ ? rootNode_->path : std::string(), filesPane_);
  outline_->setCapToContent(feedShowing_);
  filesLayout_->insertWidget(index, outline_, 1);
  // True for the first build alone. With six items ahead of it, the outline lands at index 6 of 7,
  // and the gap and stretch make 9. A rebuild lands at 6 of 9 again, and 6 is not 8, so the tail
  // is not added twice.
  if (index == filesLayout_->count() - 1) {
    filesLayout_->addSpacing(kGap);
    filesLayout_->addStretch(0);  // room left over when the outline is capped
  }
}

void VizLedgerView::setScene(VizSceneID scene) {
  scene_ = scene;
  if (auto* crumbs = qobject_cast<VizBreadcrumbTrail*>(trail_.data())) crumbs->setBackPill(scene_ != VizSceneID::treemap);
}

void VizLedgerView::setTrail(QWidget* trail) {
  // Without the identity test, handing in the current trail would delete it and then go on using
  // it.
  if (!trail || trail == trail_) return;
  delete trail_.data();
  trail_ = trail;
  trail->setParent(filesPane_);
  filesLayout_->insertWidget(0, trail);
  trail->show();
}

void VizLedgerView::setLedgerWidth(int width) {
  // Zero or a negative width leaves the current width alone.
  if (width > 0) setFixedWidth(width);
}

// Null when there is neither a drill root nor a root node; listed() and refresh() both accept
// that.
VizNodePtr VizLedgerView::base() const { return bridge_.drillRoot() ? bridge_.drillRoot() : rootNode_; }

VizNodePtr VizLedgerView::focus() const { return bridge_.hoverNode() ? bridge_.hoverNode() : base(); }

void VizLedgerView::refresh() {
  // Changes that arrive in results mode are dropped here; applyMode() calls refresh() on the way
  // back, which reads the bridge anew.
  if (resultsMode_) return;
  const VizNodePtr focusNode = focus();
  const VizNodes children = focusNode ? VizLedgerSort::children(*focusNode, bridge_.treeVersion()) : VizNodes{};
  listed_ = listed(focusNode, base(), children);
  strip_->setKids(listed_);

  // Also beside a "System Data" node: that one speaks of what the file
  // system keeps for itself, and the refused folders' bytes would pass
  // silently into it.
  const int64_t count = model_ ? model_->unreadableCount() : 0;
  const bool warn = count >= 1;
  if (warn) unreadable_->setText(QString::fromStdString(unreadableText(count)));
  unreadable_->setVisible(warn);

  note_->setVisible(listed_.empty() && focusNode);
  if (listed_.empty() && focusNode) note_->setText(QString::fromStdString(emptyNote(*focusNode)));
  // Also called with an empty list, so that the rows of the previous focus do not stay under the
  // note.
  outline_->setTopKids(listed_);
}

void VizLedgerView::applyMode() {
  const bool results = model_ && model_->resultsSession();
  // Kept apart from the session handling below, since one plan can replace another without a
  // change of mode.
  const bool changed = results != resultsMode_;
  resultsMode_ = results;
  filesPane_->setVisible(!results);
  resultsPane_->setVisible(results);
  // Has to precede setFeedShowing() and refresh() below, which give the current outline its cap
  // and its rows.
  if (changed && !results) makeOutline();  // the expansion starts afresh
  // The strip and the plan follow the session the flow model shows.
  // (A session without a review model has nothing to list.)
  std::shared_ptr<VizResultsSession> session = results ? model_->resultsSession() : nullptr;
  if (session && !session->vm()) session = nullptr;
  const auto* content = qobject_cast<VizLedgerResultsContent*>(resultsContent_.data());
  if (!session) {
    // Takes away only content of the type made here; another widget set through
    // setResultsContent() fails the cast and stays.
    if (content) setResultsContent(nullptr);
  } else if (!content || content->session() != session) {
    // Reached when the session differs from the one displayed, so a repeated signal for the same
    // session keeps the panel as it is.
    setResultsContent(new VizLedgerResultsContent(session, bridge_));
  }
  rebuildActions();
  setFeedShowing(feedShowing_);
  refresh();
}

// ---- Slots --------------------------------------------------------------------------------------------

QWidget* VizLedgerView::defaultActions() {
  auto* row = new QWidget;
  auto* layout = actionRow(row);
  // A weak copy: a click after the model is gone, or with no model at all, does nothing.
  QPointer<VizFlowModel> model = model_;
  layout->addWidget(new VizHudChip(QStringLiteral("New Scan"), QStringLiteral("magnifyingglass"), vizAccentBlue(),
                                   [model] {
                                     if (model) model->scanAnother();
                                   }));
  return row;
}

void VizLedgerView::rebuildActions() {
  // A chip's own click may switch the mode: its row goes once that returns.
  if (actions_) {
    actions_->hide();
    actions_->deleteLater();
  }
  QWidget* row = actionsFactory_ ? actionsFactory_() : defaultActions();
  actions_ = row;
  if (!row) return;
  if (resultsMode_) {
    resultsHeadLayout_->insertWidget(0, row, 0, Qt::AlignVCenter);
  } else {
    actionsHostLayout_->addWidget(row, 0, Qt::AlignVCenter);
  }
}

void VizLedgerView::setStageActions(ActionsFactory factory) {
  actionsFactory_ = std::move(factory);
  rebuildActions();
}

void VizLedgerView::replaceSlot(QPointer<QWidget>& slot, QWidget* widget, QVBoxLayout* layout) {
  // Deletes at once, where rebuildActions() defers. The slot is a QPointer, so a widget already
  // destroyed elsewhere reads as null and the delete does nothing.
  delete slot;
  slot = widget;
  if (widget) layout->addWidget(widget);
}

void VizLedgerView::setResultsContent(QWidget* content) { replaceSlot(resultsContent_, content, resultsContentLayout_); }

void VizLedgerView::setFeed(QWidget* feed) { replaceSlot(feed_, feed, feedLayout_); }

void VizLedgerView::setFeedShowing(bool showing) {
  feedShowing_ = showing;
  outline_->setCapToContent(showing);
  // A showing feed takes the room the capped outline leaves, right under
  // its last row.
  // (The results panel keeps the rest in results mode.)
  const bool feedTakes = showing && !resultsMode_;
  // With the feed showing in files mode, the stretch is 0 for the files pane and 1 for the feed.
  // In results mode it is 1 and 0 whatever the flag says, which is why applyMode() calls this
  // again with the stored flag.
  layout_->setStretchFactor(filesPane_, feedTakes ? 0 : 1);
  layout_->setStretchFactor(feedLayout_->parentWidget(), feedTakes ? 1 : 0);
}

void VizLedgerView::setBottomRow(QWidget* row) { replaceSlot(bottomRow_, row, bottomLayout_); }

}  // namespace tw
