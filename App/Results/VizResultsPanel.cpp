/*
 * Shows the cleanup plan as heading, filter chips, stage links and a list of group rows, and
 * brings them up to date from the session and its view model. The change signals connected in the
 * constructor all lead to refresh(), which redoes heading, chips, rows, footers and alert in that
 * order. The footers come after the rows because they depend on how many of the listed groups have
 * a row by then. Afterwards fillViewport() checks whether the built rows reach far enough below
 * the visible part; if not, it raises wanted_ and refreshes again. Controls change the session or
 * the model, not the panel, and their effect comes back through the signals.
 */
#include "App/Results/VizResultsPanel.hpp"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizRejectedFooter.hpp"
#include "App/Results/VizResultGroupRow.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizFlowLayout.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// Rows still to come are built while the list's end is this close.
constexpr int kBuildAhead = 400;

// The switch has no default, so compilers that check enum switches can point here when a tier is
// added. A value outside the enum gives an empty label.
QString tierLabel(SafetyTier tier) {
  switch (tier) {
    case SafetyTier::safe:
      return QStringLiteral("safe");
    case SafetyTier::regenerable:
      return QStringLiteral("regenerable");
    case SafetyTier::checkFirst:
      return QStringLiteral("check first");
  }
  return {};
}

// `inner` padded on the given sides.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  inner->setParent(box);
  layout->addWidget(inner);
  return box;
}

}  // namespace

// vm_ is a reference taken from session.vm(), which must not be null here. The session itself is
// held in a QPointer, and refresh() tests that before it reads either of them.
VizResultsPanel::VizResultsPanel(VizResultsSession& session, VizStageBridge* bridge, VizResultRowEnvironment environment,
                                 QWidget* parent)
    : QWidget(parent), session_(&session), vm_(*session.vm()), bridge_(bridge), env_(environment.completed()) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Heading.
  auto* header = new QWidget(this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(2);
  QLabel* caption = vizResultsLabel(QStringLiteral("CLEANUP PLAN"), 11, QFont::DemiBold, VizResultsInk::slate(), false, header);
  QFont captionFont = caption->font();
  captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
  caption->setFont(captionFont);
  headerColumn->addWidget(caption);
  total_ = new RollingNumberText(QString(), 0, header);
  total_->setFont(vizFont(*total_, 13, QFont::Normal, total_->font()));
  QPalette totalPalette = total_->palette();
  totalPalette.setColor(QPalette::WindowText, VizResultsInk::softLavenderGrey());
  total_->setPalette(totalPalette);
  headerColumn->addWidget(total_);
  date_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::slate(), false, header);
  headerColumn->addWidget(date_);
  column->addWidget(header);

  // Tier chips, 10 above and 6 below; a chip the column's width cannot
  // hold beside the others takes the next line.
  chipsRow_ = new QWidget(this);
  chipsLayout_ = new VizFlowLayout(chipsRow_, 4);
  chipsLayout_->setContentsMargins(0, 10, 0, 6);
  column->addWidget(chipsRow_);

  // "stage all" · "none".
  auto* links = new QWidget(this);
  auto* linksRow = new QHBoxLayout(links);
  linksRow->setContentsMargins(8, 0, 0, 6);
  linksRow->setSpacing(5);
  VizResultsButton::Look link;
  link.textPoints = 10.5;
  link.textWeight = QFont::DemiBold;
  link.ink = VizResultsInk::linkBlue();
  stageAll_ = new VizResultsButton(QStringLiteral("stage all"), link, [this] {
    if (session_) session_->stageAll();
  }, links);
  stageAll_->setToolTip(QStringLiteral("Stage every group listed below"));
  unstageAll_ = new VizResultsButton(QStringLiteral("none"), link, [this] {
    if (session_) session_->unstageAll();
  }, links);
  unstageAll_->setToolTip(QStringLiteral("Unstage every group listed below"));
  linksRow->addWidget(stageAll_);
  linksRow->addWidget(vizResultsLabel(QStringLiteral("\u00B7"), 10.5, QFont::DemiBold, VizResultsInk::linkBlue(), false, links));
  linksRow->addWidget(unstageAll_);
  linksRow->addStretch(1);
  column->addWidget(links);

  // The list, 8 below.
  list_ = new QWidget();
  auto* listColumn = new QVBoxLayout(list_);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* rowsBox = new QWidget(list_);
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(2);
  listColumn->addWidget(rowsBox);
  unmapped_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::slate(), true);
  unmappedBox_ = padded(unmapped_, 8, 10, 8, 0, list_);
  listColumn->addWidget(unmappedBox_);
  // Stays an empty box until refreshFooter() puts a footer into it; its place below the unmapped
  // note is fixed here.
  rejectedBox_ = new QWidget(list_);
  auto* rejectedColumn = new QVBoxLayout(rejectedBox_);
  rejectedColumn->setContentsMargins(8, 8, 8, 0);
  rejectedColumn->setSpacing(0);
  listColumn->addWidget(rejectedBox_);
  // Takes up the spare height, so a short list stays at the top instead of being spread over the
  // viewport.
  listColumn->addStretch(1);
  scroll_ = vizListScrollArea(list_, this);
  // Resizing can uncover more of the list without moving the scroll bar, so eventFilter() watches
  // the viewport as well.
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillViewport(); });
  // New rows lengthen the list and so change the range, which leads back to fillViewport(); it
  // then measures again with the new layout.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillViewport(); });
  auto* listBox = new QWidget(this);
  auto* listBoxColumn = new QVBoxLayout(listBox);
  listBoxColumn->setContentsMargins(0, 0, 0, 8);
  listBoxColumn->addWidget(scroll_);
  column->addWidget(listBox, 1);

  // Each signal runs a complete refresh of its own. One that arrives while a refresh is running is
  // turned away by refreshing_.
  const auto redo = [this] { refresh(); };
  connect(&session, &VizResultsSession::selectedGroupChanged, this, redo);
  connect(&session, &VizResultsSession::expandedGroupsChanged, this, redo);
  connect(&session, &VizResultsSession::stagedGroupsChanged, this, redo);
  connect(&session, &VizResultsSession::tierFilterChanged, this, redo);
  connect(&session, &VizResultsSession::unmappedBytesChanged, this, redo);
  connect(&session, &VizResultsSession::nodesForGroupChanged, this, redo);
  connect(&vm_, &CleanupViewModel::groupsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::resolutionsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::rejectedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::excludedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::approvedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::analysisDateChanged, this, redo);
  connect(&vm_, &CleanupViewModel::exclusionErrorChanged, this, redo);

  // Fills the widgets for the first time, so it has to come after all of them exist.
  refresh();
}

VizResultsPanel::~VizResultsPanel() = default;

QString VizResultsPanel::unmappedNote(int64_t bytes) {
  return vizBytesText(bytes) + QStringLiteral(" of the plan lies in ") +
         QStringLiteral("folders too small to appear on the map \u2014 it is still ") +
         QStringLiteral("cleaned with its group.");
}

// Converts to whole seconds and shows local time. The order of the date parts is fixed, while
// month names and the short time format follow the system's locale.
QString VizResultsPanel::analyzedText(std::chrono::system_clock::time_point date) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
  const QLocale locale = QLocale::system();
  return QStringLiteral("analyzed ") + locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) +
         QStringLiteral(", ") + locale.toString(when.time(), QLocale::ShortFormat);
}

// Sums of 300, 1200 and 50 ticked bytes give a scale of 1200. The value 1 is for an empty list
// only: a list of groups with nothing ticked gives 0, so a row can be handed a scale of zero.
int64_t VizResultsPanel::maxBytes(const std::vector<CleanupGroup>& listed, const CleanupViewModel& vm) {
  if (listed.empty()) return 1;
  int64_t largest = 0;
  for (const CleanupGroup& group : listed) largest = std::max(largest, vm.includedBytes(group));
  return largest;
}

void VizResultsPanel::refresh() {
  // The refreshing_ flag keeps signals raised during a refresh from starting another one inside
  // it, which would rebuild rows_ and chips_ while they are being walked.
  if (!session_ || refreshing_) return;
  refreshing_ = true;
  refreshHeader();
  refreshChips();
  refreshRows();
  refreshFooter();
  refreshAlert();
  refreshing_ = false;
  // Comes after refreshing_ is cleared, since fillViewport() does nothing while it is set. It may
  // call refresh() again; each round adds up to kRowBatch rows, and the rounds end when the list
  // is complete or reaches far enough down.
  fillViewport();
}

void VizResultsPanel::refreshHeader() {
  const int64_t total = vm_.totalIncludedBytes();
  // shown_ is still false on the first call, so the last argument is true for that one and false
  // for later updates.
  vizShowNumber(*total_, vizBytesText(total) + QStringLiteral(" reclaimable"), static_cast<double>(total), !shown_);
  shown_ = true;
  if (vm_.analysisDate()) {
    date_->setText(analyzedText(*vm_.analysisDate()));
    date_->show();
  } else {
    date_->hide();
  }
}

// Describes the wanted chips as keys first and rebuilds the buttons only if a key differs from
// last time. Refreshes that change neither counts nor filter leave the existing buttons in place.
// chipKeys_ and chips_ run in parallel, entry i of one describing entry i of the other, and chip()
// relies on that.
void VizResultsPanel::refreshChips() {
  const std::optional<SafetyTier>& filter = session_->tierFilter();
  std::vector<ChipKey> keys;
  // The "all" chip has no tier and is active when no filter is set. Its count comes from the
  // visible groups, not from the filtered list.
  keys.push_back({std::nullopt, static_cast<int>(vm_.visibleGroups().size()), !filter.has_value()});
  for (const CleanupViewModel::TierCount& entry : vm_.tierCounts()) {
    keys.push_back({entry.tier, entry.count, filter == entry.tier});
  }
  if (keys == chipKeys_) return;
  chipKeys_ = keys;
  // Later: the chip that changed the filter may still be on the stack.
  for (VizResultsButton* chip : chips_) {
    chipsLayout_->removeWidget(chip);
    // Hidden at once, because deletion waits for the event loop and the old chip would otherwise
    // stay on screen beside the new ones.
    chip->hide();
    chip->deleteLater();
  }
  chips_.clear();
  for (const ChipKey& key : keys) {
    VizResultsButton::Look look;
    look.textPoints = 10.5;
    look.textWeight = QFont::DemiBold;
    look.ink = key.active ? VizResultsInk::chipLavender() : VizResultsInk::mutedGrey();
    look.spacing = 4;
    look.padX = 8;
    look.padY = 4;
    look.capsule = key.active ? VizResultsInk::chipViolet() : vizWhite(0.05);
    if (key.tier) {
      look.dot = vizTierColor(*key.tier);
      look.dotSide = 6;
    }
    const QString label = key.tier ? tierLabel(*key.tier) : QStringLiteral("all");
    const std::optional<SafetyTier> tier = key.tier;
    const bool active = key.active;
    auto* chip = new VizResultsButton(label + QStringLiteral(" ") + QString::number(key.count), look, [this, tier, active] {
      // A click on the active chip clears the filter, a click on another one sets its tier: "safe"
      // sends safe when inactive and nullopt when active. "all" sends nullopt either way, its own
      // tier being nullopt.
      if (session_) session_->setTierFilter(active ? std::nullopt : tier);
    }, chipsRow_);
    chipsLayout_->insertWidgetAt(static_cast<int>(chips_.size()), chip);
    chips_.push_back(chip);
  }
}

// The key's position is also the button's position in chips_, so the index found in one is used in
// the other.
VizResultsButton* VizResultsPanel::chip(std::optional<SafetyTier> tier) const {
  for (size_t i = 0; i < chipKeys_.size(); ++i) {
    if (chipKeys_[i].tier == tier) return chips_[i];
  }
  return nullptr;
}

bool VizResultsPanel::chipActive(std::optional<SafetyTier> tier) const {
  for (const ChipKey& key : chipKeys_) {
    if (key.tier == tier) return key.active;
  }
  return false;
}

// Reuses the row of each group that is still listed, matched by group id, and makes rows only for
// groups that have none. A reused row is the same widget, so whatever it holds itself survives a
// new order or filter.
void VizResultsPanel::refreshRows() {
  const std::vector<CleanupGroup> listed = session_->filteredGroups();
  const int64_t scale = maxBytes(listed, vm_);
  listed_ = listed.size();
  // Rows already built are not given up while the list is long enough for them. With 100 groups
  // listed, 24 wanted and 48 built, 48 stay; if a filter leaves 10 groups, the count is 10.
  const size_t count = std::min(listed.size(), std::max(wanted_, rows_.size()));

  // All rows leave the layout first, because they are added again below in the new list order.
  // Whatever is still in byId after the loop has no place among the first `count` groups.
  std::map<std::string, VizResultGroupRow*> byId;
  for (VizResultGroupRow* row : rows_) {
    rowsLayout_->removeWidget(row);
    byId[row->group().id()] = row;
  }
  rows_.clear();
  // Labels that share a beginning keep in sight where they differ.
  QStringList labels;
  for (const CleanupGroup& group : listed) labels.push_back(QString::fromStdString(group.label));
  // Computed over all listed groups, not just those with a row, so a label's starting point does
  // not shift when a further batch is built. The result is indexed by list position.
  const std::vector<qsizetype> telling = VizElidedText::tellingStarts(labels);
  for (size_t i = 0; i < count; ++i) {
    const CleanupGroup& group = listed[i];
    VizResultGroupRow* row = nullptr;
    if (const auto kept = byId.find(group.id()); kept != byId.end()) {
      row = kept->second;
      byId.erase(kept);
      row->refresh(group, scale);
    } else {
      row = new VizResultGroupRow(group, *session_, vm_, bridge_, scale, env_, list_);
    }
    row->setTellingFrom(telling[i]);
    rowsLayout_->addWidget(row);
    rows_.push_back(row);
  }
  // Later: a click in a row may have started this refresh.
  for (auto& [id, row] : byId) {
    // The row is out of the layout but still a child of the list, so it would be painted at its
    // old place until it is deleted.
    row->hide();
    row->deleteLater();
  }
}

// Null also for a listed group whose row has not been built yet; buildRows() can be called first
// to reach it.
VizResultGroupRow* VizResultsPanel::row(const std::string& groupId) const {
  for (VizResultGroupRow* row : rows_) {
    if (row->group().id() == groupId) return row;
  }
  return nullptr;
}

void VizResultsPanel::refreshFooter() {
  // Both footers wait for the last row, so they don't sit under a partial list and move down with
  // each batch. listed_ was set by refreshRows() just before.
  const bool complete = rows_.size() >= listed_;
  const int64_t unmapped = session_->unmappedBytes();
  unmapped_->setText(unmappedNote(unmapped));
  unmappedBox_->setVisible(complete && unmapped > 0);

  if (vm_.rejected().empty()) {
    if (rejected_) {
      rejected_->hide();
      rejected_->deleteLater();
      // Cleared now although the widget is deleted later, so a refresh in between makes a new
      // footer instead of using the one on its way out.
      rejected_ = nullptr;
    }
  } else if (!rejected_) {
    rejected_ = new VizRejectedFooter(vm_.rejected(), rejectedBox_);
    rejectedBox_->layout()->addWidget(rejected_);
  } else {
    rejected_->setRejected(vm_.rejected());
  }
  rejectedBox_->setVisible(complete && rejected_ != nullptr);
}

// Asks isHidden() rather than isVisible(), which would be false for both boxes as long as the
// panel itself is not on screen.
bool VizResultsPanel::footerShown() const { return !unmappedBox_->isHidden() || !rejectedBox_->isHidden(); }

// Brings the alert in line with the model's error: no error closes an open alert, a new text goes
// into the open one, and only an error without an alert opens a window. Repeated refreshes
// therefore don't stack up alerts.
void VizResultsPanel::refreshAlert() {
  const std::optional<std::string>& error = vm_.exclusionError();
  if (!error) {
    if (alert_) {
      QMessageBox* alert = alert_;
      // Forgotten before close(), so code that runs during the closing finds no open alert.
      alert_ = nullptr;
      alert->close();  // it deletes itself
    }
    return;
  }
  const QString text = QString::fromStdString(*error);
  if (alert_) {
    alert_->setInformativeText(text);
    return;
  }
  // Every way of dismissing the alert clears the error.
  QPointer<VizResultsPanel> self(this);
  alert_ = vizOpenAlert(this, QStringLiteral("Exclusion not saved"), text, [self] {
    if (!self) return;
    // Cleared before the error is, because clearing the error can signal a refresh, and
    // refreshAlert() would then try to close the alert that is just being dismissed.
    self->alert_ = nullptr;
    self->vm_.setExclusionError(std::nullopt);
  });
}

// wanted_ only grows here, and refreshRows() cuts it to the list's length: with 24 rows built, a
// count of 30 gives 30 rows, and a count of 500 in a list of 100 gives 100. The refresh ends in
// fillViewport(), which may build more than was asked for.
void VizResultsPanel::buildRows(size_t count) {
  if (count <= rows_.size()) return;
  wanted_ = std::max(wanted_, count);
  refresh();
}

void VizResultsPanel::fillViewport() {
  if (refreshing_ || !session_ || rows_.size() >= listed_) return;
  // Heights from the rows' size hints: the layout may not have run yet.
  const int shownBottom = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height();
  // Measures the box that holds only the rows, so the footers below don't count as built list.
  const int builtBottom = rowsLayout_->parentWidget()->sizeHint().height();
  // With a viewport 600 high at the top of the list, rows 900 high reach 300 past the visible end,
  // so another batch is built; at 1100 they reach 500 past it and building stops.
  if (builtBottom - shownBottom > kBuildAhead) return;
  wanted_ = rows_.size() + kRowBatch;
  refresh();
}

bool VizResultsPanel::eventFilter(QObject* watched, QEvent* event) {
  // A resize event is delivered after the viewport has its new size, so fillViewport() already
  // measures with the new height. The event is only observed and goes on to the viewport as usual.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fillViewport();
  return QWidget::eventFilter(watched, event);
}

}  // namespace tw
