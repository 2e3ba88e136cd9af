/*
 * Builds the strip's four rows once and from then on only rewrites them. Every change signal from
 * the session or its review model ends in refresh(), which derives texts, visibility and the
 * countdown ticker from their current state. Clicks go the other way: a button asks the session
 * for a step and leaves the rows alone, and the session's next signal brings the new picture.
 * StripRow lays out each row, with one routine both measuring and placing it. The session is held
 * weakly, so handlers test it before use.
 */
#include "App/Results/VizCollectorStrip.hpp"

#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizCapsuleControl.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

using Kind = VizResultsSession::CleanState::Kind;

// A plain button on a filled capsule, without a hover look of its own.
class StripCapsule final : public VizCapsuleControl {
 public:
  StripCapsule(const QString& title, Look look, std::function<void()> action, QWidget* parent)
      : VizCapsuleControl(title, QString(), std::move(action), parent, VizFrameTimeline::systemClock()),
        look_(std::move(look)) {}

  // refresh() sets the fill after each change signal; an equal colour returns early and costs no
  // repaint.
  void setFill(const QColor& fill) {
    if (fill == look_.fill) return;
    look_.fill = fill;
    update();
  }

 protected:
  Look look(double) const override { return look_; }

 private:
  Look look_;
};

VizCapsuleControl::Look capsuleLook(double points, QFont::Weight weight, QColor ink, double padX, double padY,
                                    QColor fill) {
  VizCapsuleControl::Look look;
  look.titlePoints = points;
  look.titleWeight = weight;
  look.foreground = std::move(ink);
  look.padX = padX;
  look.padY = padY;
  look.fill = std::move(fill);
  look.border = Qt::transparent;
  look.shadow = Qt::transparent;
  return look;
}

// A small indeterminate progress wheel, turning while shown.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    // 12 degrees every 33 ms is 30 steps a turn, so the wheel goes round in about one second.
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // The remainder keeps the angle below 360: 348 + 12 becomes 0 instead of growing for as long
      // as the wheel is shown.
      angle_ = std::fmod(angle_ + 12, 360);
      update();
    });
  }

 protected:
  // Show and hide events drive the timer, so the wheel starts and stops with the row around it and
  // refresh() has nothing to do for it.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The inset of 2 leaves room for the pen, which reaches 1 beyond the ring's line: in the 16
    // wide widget the ring runs from 2 to 14 and its stroke from 1 to 15.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(vizWhite(0.18), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(vizWhite(0.85), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign therefore
    // makes the wheel turn clockwise, and 100 * 16 is an arc of 100 degrees.
    painter.drawArc(box, static_cast<int>(-angle_ * 16), 100 * 16);
  }

 private:
  QTimer timer_;
  double angle_ = 0;
};

// One content of the strip: its leading parts (a symbol, the texts) left
// to right and its buttons after them, 12 apart, each centred on its line.
// Where the line cannot hold the leading parts at their natural width
// beside the buttons, the buttons take a line of their own below, from
// where the texts start; a text the column still cannot hold wraps.
class StripRow final : public QLayout {
 public:
  static constexpr int kSpacing = 12;
  static constexpr int kBelow = 8;

  explicit StripRow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(kSpacing);
  }
  // The layout owns its items and frees them here; takeAt() answers null once the row is empty,
  // which ends the loop. The widgets themselves belong to their parent widget and are not deleted
  // with the items.
  ~StripRow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  // The share of the room the buttons leave the texts (the last leading
  // part) that the texts take while the buttons stand beside them, down to
  // `keep`, the width that keeps their short lines whole: a warning then
  // wraps onto fewer lines.
  void setTextsShare(double share, std::function<int()> keep) {
    // A share of 0, the default, leaves the texts at their natural width. `keep` is called anew in
    // each layout pass that shares the room, so it may depend on which lines are shown at that
    // moment.
    textsShare_ = share;
    keep_ = std::move(keep);
    invalidate();
  }
  void addLead(QWidget* widget) { add(widget, false); }
  void addButton(QWidget* widget) { add(widget, true); }
  // `to` takes the place of `from`, which leaves the row.
  void swap(QWidget* from, QWidget* to) {
    for (Part& part : parts_) {
      if (part.item->widget() != from) continue;
      // The new widget gets a new item in the same slot and keeps the slot's button flag. The old
      // widget is neither hidden nor deleted here; that is left to the caller. When `from` is not
      // in the row, nothing happens and `to` is not taken in.
      addChildWidget(to);
      delete part.item;
      part.item = new QWidgetItem(to);
      invalidate();
      return;
    }
  }

  // An item that comes in through the general QLayout interface counts as a leading part.
  void addItem(QLayoutItem* item) override { parts_.push_back({item, false}); }
  int count() const override { return static_cast<int>(parts_.size()); }
  QLayoutItem* itemAt(int index) const override {
    // QLayout's users walk the items until they get null, so an index past the end has to answer
    // null.
    return index >= 0 && index < count() ? parts_[static_cast<size_t>(index)].item : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    // Ownership of the item passes to the caller.
    QLayoutItem* item = parts_[static_cast<size_t>(index)].item;
    parts_.erase(parts_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measuring runs the same code as placing, only without moving anything, so the height promised
  // for a width is the height setGeometry() then needs.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override {
    const int leads = natural(false);
    const int buttons = natural(true);
    int height = 0;
    for (const Part& part : parts_) {
      if (!part.item->isEmpty()) height = std::max(height, part.item->sizeHint().height());
    }
    // The gap between the two groups counts only when both have a width: texts of 200 and a button
    // of 80 ask for 200 + 12 + 80 = 292.
    return {leads + (leads && buttons ? spacing() : 0) + buttons, height};
  }
  QSize minimumSize() const override {
    // The texts wrap to what is left; the buttons, on their own line, stay
    // whole.
    int leads = 0;
    QLayoutItem* last = nullptr;
    for (const Part& part : parts_) {
      if (part.button || part.item->isEmpty()) continue;
      // A part is added only once another one follows it, so the last leading part, the texts,
      // never counts. For the spinner row that gives 16 + 12 = 28. The height is answered as 0
      // because it depends on the width and comes from heightForWidth().
      if (last) leads += last->sizeHint().width() + spacing();
      last = part.item;
    }
    return {std::max(leads, natural(true)), 0};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  struct Part {
    QLayoutItem* item;
    bool button;
  };

  void add(QWidget* widget, bool button) {
    addChildWidget(widget);
    parts_.push_back({new QWidgetItem(widget), button});
    invalidate();
  }

  // The width of the shown leading parts, or of the shown buttons, side by side.
  int natural(bool buttons) const {
    // Starting one gap below zero leaves n parts with n - 1 gaps: widths 16 and 100 give -12 + 28
    // + 112 = 128. With no part shown the sum stays at -12, and the maximum turns it into 0.
    int width = -spacing();
    for (const Part& part : parts_) {
      if (part.button == buttons && !part.item->isEmpty()) width += part.item->sizeHint().width() + spacing();
    }
    return std::max(width, 0);
  }

  // Lays the parts out in `rect` (when `place`); answers the height used.
  int arrange(const QRect& rect, bool place) const {
    std::vector<QLayoutItem*> leads;
    std::vector<QLayoutItem*> buttons;
    for (const Part& part : parts_) {
      // A hidden widget makes its item empty, so it takes neither room nor a gap.
      if (!part.item->isEmpty()) (part.button ? buttons : leads).push_back(part.item);
    }
    const int buttonsWidth = natural(true);
    // What is left of the line with every part at its natural width. With texts of 200 and a
    // button of 80, a width of 300 leaves 300 - 200 - 92 = 8 and all stays on one line; a width of
    // 280 leaves -12 and sends the button below.
    const int spare = rect.width() - natural(false) - (buttons.empty() ? 0 : spacing() + buttonsWidth);
    const bool below = !leads.empty() && !buttons.empty() && spare < 0;
    // The right limit for the leading parts: short of the buttons and their gap while those share
    // the line, otherwise the full width.
    const int end = rect.x() + rect.width() - (below || buttons.empty() ? 0 : buttonsWidth + spacing());
    const bool sharing = !below && !buttons.empty();
    struct Placed {
      QLayoutItem* item;
      QRect rect;
    };
    std::vector<Placed> line;
    int x = rect.x();
    int textsX = x;
    for (QLayoutItem* item : leads) {
      // After the loop this holds the left edge of the last leading part, which is where a
      // separate button line begins.
      textsX = x;
      int wanted = item->sizeHint().width();
      if (sharing && textsShare_ > 0 && item == leads.back()) {
        // The room the buttons leave: from the texts to the far end.
        const int room = wanted + spare;
        // With a natural width of 400, 100 to spare and a share of 0.5, the room is 500 and the
        // texts get 250. If `keep` answers 280 they get 280 instead.
        wanted = std::max(keep_ ? keep_() : 0, static_cast<int>(std::lround(room * textsShare_)));
      }
      // The limit keeps texts from running into the buttons or out of the column, and the floor of
      // 0 covers a column too narrow even for the parts before them.
      const int width = std::max(0, std::min(wanted, end - x));
      // The height is asked for the width just settled, because a wrapping text grows taller as it
      // gets narrower.
      const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
      line.push_back({item, QRect(x, 0, width, height)});
      x += width + spacing();
    }
    if (!below) {
      // The buttons follow straight after the texts and are not pushed to the right edge; x
      // already includes the gap.
      for (QLayoutItem* item : buttons) {
        line.push_back({item, QRect(QPoint(x, 0), item->sizeHint())});
        x += item->sizeHint().width() + spacing();
      }
    }
    int height = 0;
    for (const Placed& part : line) height = std::max(height, part.rect.height());
    if (place) {
      for (const Placed& part : line) {
        part.item->setGeometry(part.rect.translated(0, rect.y() + (height - part.rect.height()) / 2));
      }
    }
    if (!below) return height;

    // The buttons' own line, under the texts where it holds them there.
    int buttonsHeight = 0;
    for (QLayoutItem* item : buttons) buttonsHeight = std::max(buttonsHeight, item->sizeHint().height());
    // Buttons that would overrun the column from the texts' edge start at the row's left edge
    // instead: with texts at 28 and buttons 180 wide, a column of 200 is too narrow for 208.
    x = textsX + buttonsWidth <= rect.x() + rect.width() ? textsX : rect.x();
    const int top = rect.y() + height + kBelow;
    for (QLayoutItem* item : buttons) {
      const QSize hint = item->sizeHint();
      if (place) item->setGeometry(QRect(QPoint(x, top + (buttonsHeight - hint.height()) / 2), hint));
      x += hint.width() + spacing();
    }
    // For example a text line of 40 over buttons of 28 uses 40 + 8 + 28 = 76.
    return height + kBelow + buttonsHeight;
  }

  std::vector<Part> parts_;
  double textsShare_ = 0;
  std::function<int()> keep_;
};

// Stacks the parts in a new box and takes them over as its children, so they may be made without a
// parent. A hidden part takes no room in the stack, which lets refresh() switch single lines on
// and off.
QWidget* column(QWidget* parent, std::initializer_list<QWidget*> parts) {
  auto* box = new QWidget(parent);
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(1);
  for (QWidget* part : parts) {
    part->setParent(box);
    stack->addWidget(part);
  }
  return box;
}

}  // namespace

QColor VizCollectorStrip::red() { return VizResultsInk::cleanRed(); }

QString VizCollectorStrip::trashTooltip() {
  return QStringLiteral(
      "Deletes only what the analysis rated safe to remove \u2014 caches, logs and other data your computer makes "
      "again by itself. Anything it flagged as worth checking first is left alone unless you tick it yourself in the "
      "plan. Items go to the Trash wherever the system allows, so you can put them back; a handful of system-owned "
      "ones are removed for good and ask for your administrator password. You see the full list and a 5-second "
      "countdown before anything is touched.");
}

QString VizCollectorStrip::recloneTooltip() {
  return QStringLiteral(
      "Deletes nothing. Each staged copy is verified byte-for-byte against the kept one and then replaced by a "
      "copy-on-write clone of it \u2014 every file keeps its name, dates and permissions, but the identical bytes are "
      "stored on disk only once. Editing a file later takes only the space of what changed. You see the full list "
      "and a 5-second countdown before anything is touched.");
}

QString VizCollectorStrip::failureSummary(const std::vector<VizResultsSession::CleanFailure>& failures) {
  QStringList lines;
  // At most six failures are named; eight give six lines, then "…and 2 more.", then the closing
  // line.
  const size_t listed = std::min(failures.size(), kListedFailures);
  // One line per failure, whatever a name holds.
  for (size_t i = 0; i < listed; ++i) {
    lines << QString::fromStdString(platform::lineSafeText(vizLastComponent(failures[i].path))) +
                 QStringLiteral(" \u2014 ") + QString::fromStdString(failures[i].reason);
  }
  if (failures.size() > kListedFailures) {
    lines << QStringLiteral("\u2026and ") + QString::number(failures.size() - kListedFailures) + QStringLiteral(" more.");
  }
  lines << QStringLiteral("Failed groups stay in the plan.");
  return lines.join(QLatin1Char('\n'));
}

QString VizCollectorStrip::doneHeadline(const VizResultsSession::CleanState& state) {
  const QString freed = vizBytesText(state.freed) + QStringLiteral(" freed");
  const QString trashed = vizBytesText(state.trashed) + QStringLiteral(" moved to Trash");
  // Trash is tested first, so a run that moved nothing at all still gets a headline, with zero
  // bytes freed, and not an empty text.
  if (state.trashed <= 0) return freed;
  if (state.freed <= 0) return trashed;
  return freed + QStringLiteral(" \u00B7 ") + trashed;
}

QString VizCollectorStrip::refusalText(const VizResultsSession::CleanReport& report) {
  if (!report.refusal) return {};
  return QString::fromStdString(report.refusal->sentence() + " \u2014 " +
                                countText(report.refusedItems, "protected item was", "protected items were") +
                                " not removed");
}

QString VizCollectorStrip::failedText(size_t failures) {
  return QString::fromStdString(countText(static_cast<int64_t>(failures), "item", "items")) +
         QStringLiteral(" failed \u2014 groups kept");
}

QString VizCollectorStrip::declinedText(int64_t items) {
  return QString::fromStdString(countText(items, "protected item", "protected items")) +
         QStringLiteral(" left in place");
}

QString VizCollectorStrip::rescanText(int64_t items) {
  // countText() only words the counted noun; the pronoun later in the sentence has to be matched
  // to the number here.
  return QString::fromStdString(countText(items, "protected item", "protected items")) +
         (items == 1 ? QStringLiteral(" left in place \u2014 it can be removed after a fresh scan")
                     : QStringLiteral(" left in place \u2014 they can be removed after a fresh scan"));
}

QString VizCollectorStrip::logText(const std::string& why) {
  return QStringLiteral("The deletion log couldn't be written: ") + QString::fromStdString(why);
}

bool VizCollectorStrip::warns() const {
  if (!session_) return false;
  const VizResultsSession::CleanReport& report = session_->cleanReport();
  // Declined items are left out on purpose of this test's result: a run that only left those in
  // place still shows the green check. An unwritten log is enough for the warning even when every
  // item went well.
  return !session_->cleanFailures().empty() || report.refusal || report.logUnwritten || report.rescanItems > 0;
}

QString VizCollectorStrip::countdownText(double seconds) {
  char text[48];
  // One decimal, rounded: 4.26 reads 4.3. A tick that comes after the end would be negative and
  // reads 0.0.
  std::snprintf(text, sizeof text, "cleaning in %.1f s", std::max(0.0, seconds));
  return QString::fromLatin1(text);
}

// The review model must exist already, since it is bound by reference here. lastState_ starts at
// the session's present state, so a strip made while a run is done sees no change to done and
// opens no alert.
VizCollectorStrip::VizCollectorStrip(VizResultsSession& session, QWidget* parent)
    : QWidget(parent), session_(&session), vm_(*session.vm()), lastState_(session.cleanState()) {
  // One content shows at a time.
  auto* contents = new QVBoxLayout(this);
  contents->setContentsMargins(0, 0, 0, 0);
  contents->setSpacing(0);

  // Idle.
  idle_ = new QWidget(this);
  // refresh() casts this widget's layout back to StripRow to exchange the button, so the idle row
  // has to stay of that type.
  auto* idleRow = new StripRow(idle_);
  total_ = new RollingNumberText(QString(), 0);
  total_->setFont(vizFont(*total_, 16, QFont::Bold, total_->font()));
  QPalette white = total_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  total_->setPalette(white);
  stagedLine_ = vizResultsLineLabel(QString(), 10.5, QFont::Normal, VizResultsInk::mutedGrey());
  idleRow->addLead(column(idle_, {total_, stagedLine_}));
  // The empty title is a placeholder: the refresh() that ends this constructor finds it differs
  // from the wanted one and puts a titled button in its place.
  cleanButton_ = new StripCapsule(QString(), capsuleLook(12.5, QFont::Bold, Qt::white, 14, 7, red()), [this] { clean(); },
                                  idle_);
  idleRow->addButton(cleanButton_);
  contents->addWidget(idle_);

  // Countdown.
  countdownBox_ = new QWidget(this);
  auto* countdownRow = new StripRow(countdownBox_);
  countdown_ = vizResultsLabel(countdownText(0), 15, QFont::Bold, red(), false, countdownBox_);
  countdownRow->addLead(countdown_);
  cancelButton_ = new StripCapsule(QStringLiteral("Cancel"),
                                   capsuleLook(12.5, QFont::DemiBold, Qt::white, 14, 6, vizWhite(0.12)),
                                   [this] {
                                     if (session_) session_->cancelClean();
                                   },
                                   countdownBox_);
  cancelButton_->setToolTip(QStringLiteral("Stop before anything is touched (Esc)"));
  countdownRow->addButton(cancelButton_);
  contents->addWidget(countdownBox_);
  // Two redraws for each tenth of a second shown, so the digit changes close to its time.
  // refresh() starts and stops the ticker.
  ticker_.setInterval(kCountdownRedrawMs);
  connect(&ticker_, &QTimer::timeout, this, &VizCollectorStrip::tick);

  // Running.
  runningBox_ = new QWidget(this);
  auto* runningRow = new StripRow(runningBox_);
  runningRow->addLead(new Spinner(runningBox_));
  running_ = vizResultsLineLabel(QString(), 12.5, QFont::DemiBold, Qt::white);
  runningRow->addLead(
      column(runningBox_, {running_, vizResultsLineLabel(QStringLiteral("approve any administrator prompt that appears"),
                                                         10.5, QFont::Normal, VizResultsInk::mutedGrey())}));
  contents->addWidget(runningBox_);

  // Done.
  doneBox_ = new QWidget(this);
  auto* doneRow = new StripRow(doneBox_);
  check_ = new VizSymbolView(QStringLiteral("checkmark.circle.fill"), 15, QFont::Normal, VizResultsInk::successGreen(),
                             doneBox_);
  warning_ = new VizSymbolView(QStringLiteral("exclamationmark.triangle"), 15, QFont::Normal,
                               VizResultsInk::warningAmber(), doneBox_);
  // Both symbols are in the row, but refresh() shows just one, and the layout passes over the
  // other.
  doneRow->addLead(check_);
  doneRow->addLead(warning_);
  freed_ = vizResultsLineLabel(QString(), 14, QFont::Bold, Qt::white);
  trashHint_ = vizResultsLineLabel(QStringLiteral("empty the Trash to reclaim the space"), 10.5, QFont::Normal,
                                   VizResultsInk::mutedGrey());
  refusal_ = vizResultsLabel(QString(), 10.5, QFont::DemiBold, VizResultsInk::warningAmber(), /*wraps=*/true);
  failed_ = vizResultsLineLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber());
  declined_ = vizResultsLineLabel(QString(), 10.5, QFont::Normal, VizResultsInk::mutedGrey());
  rescan_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(), /*wraps=*/true);
  log_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(), /*wraps=*/true);
  doneRow->addLead(column(doneBox_, {freed_, trashHint_, refusal_, failed_, declined_, rescan_, log_}));
  // Beside the buttons the short lines stay whole and the warnings wrap
  // no narrower than a word of theirs.
  doneRow->setTextsShare(0.5, [this] {
    int keep = 0;
    // isHidden() asks for the label's own state. isVisible() would be false for all of them while
    // the done box is hidden, and a width measured then would come out as 0.
    for (const QLabel* line : {freed_, trashHint_, failed_, declined_}) {
      if (!line->isHidden()) keep = std::max(keep, line->sizeHint().width());
    }
    for (const QLabel* warning : {refusal_, rescan_, log_}) {
      if (!warning->isHidden()) keep = std::max(keep, warning->minimumSizeHint().width());
    }
    return keep;
  });
  rescanButton_ = new StripCapsule(QStringLiteral("Rescan"),
                                   capsuleLook(12, QFont::DemiBold, Qt::white, 12, 6, vizWhite(0.16)),
                                   [this] {
                                     if (session_ && session_->onRescan) session_->onRescan();
                                   },
                                   doneBox_);
  rescanButton_->setToolTip(QStringLiteral("Scan this folder again"));
  doneRow->addButton(rescanButton_);
  doneButton_ = new StripCapsule(QStringLiteral("done"),
                                 capsuleLook(12, QFont::Normal, VizResultsInk::softLavenderGrey(), 12, 6, vizWhite(0.10)),
                                 [this] {
                                   // The row does not change here; it goes when the session
                                   // announces its new state.
                                   if (session_) session_->dismissDone();
                                 },
                                 doneBox_);
  doneRow->addButton(doneButton_);
  contents->addWidget(doneBox_);

  // The state has a handler of its own because it must be compared with the previous one; the
  // other signals only need the rows read again.
  connect(&session, &VizResultsSession::cleanStateChanged, this, &VizCollectorStrip::cleanStateChanged);
  const auto redo = [this] { refresh(); };
  connect(&session, &VizResultsSession::cleanFailuresChanged, this, redo);
  connect(&session, &VizResultsSession::cleanReportChanged, this, redo);
  connect(&session, &VizResultsSession::stagedGroupsChanged, this, redo);
  connect(&session, &VizResultsSession::countdownEndChanged, this, redo);
  connect(&vm_, &CleanupViewModel::groupsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::resolutionsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::excludedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::approvedChanged, this, redo);

  // Signals tell only of later changes, so the first contents are filled in here.
  refresh();
}

VizCollectorStrip::~VizCollectorStrip() = default;

std::vector<CleanupGroup> VizCollectorStrip::stagedVisibleGroups() const {
  std::vector<CleanupGroup> groups = vm_.visibleGroups();
  if (!session_) return {};
  const std::set<std::string>& staged = session_->stagedGroups();
  // Removing from the visible list keeps its order, and a staged id without a visible group
  // matches nothing.
  std::erase_if(groups, [&](const CleanupGroup& group) { return staged.count(group.id()) == 0; });
  return groups;
}

bool VizCollectorStrip::recloneOnly() const {
  const std::vector<CleanupGroup> staged = stagedVisibleGroups();
  // all_of() is true for an empty list, so without the first test an empty plan would offer to
  // reclaim.
  return !staged.empty() && std::all_of(staged.begin(), staged.end(), [](const CleanupGroup& group) {
    return group.dedupe && group.dedupe->reclone;
  });
}

void VizCollectorStrip::cleanStateChanged() {
  if (!session_) return;
  const VizResultsSession::CleanState state = session_->cleanState();
  // An undo lowers the total of a done run; that is no new end of a run.
  const bool becameDone = state.kind == Kind::done && lastState_.kind != Kind::done;
  lastState_ = state;
  refresh();
  // The done row is refreshed first, so it is up to date behind the alert. The failures must be in
  // the session before its state turns done, since a later change of them only refreshes the strip
  // and opens nothing.
  if (becameDone && !session_->cleanFailures().empty()) showFailures();
}

void VizCollectorStrip::showFailures() {
  failuresShown_ = true;
  // An alert still open from an earlier run gets the new list, so two never stand side by side.
  if (alert_) {
    alert_->setInformativeText(failureSummary(session_->cleanFailures()));
    return;
  }
  // The callback holds the strip weakly, so closing the alert after the strip is gone touches
  // nothing.
  QPointer<VizCollectorStrip> self(this);
  alert_ = vizOpenAlert(this, QStringLiteral("Some items couldn't be cleaned"),
                        failureSummary(session_->cleanFailures()), [self] {
                          if (!self) return;
                          self->alert_ = nullptr;
                          self->failuresShown_ = false;
                        });
}

void VizCollectorStrip::clean() {
  if (!session_ || stagedVisibleGroups().empty()) return;
  // From idle or done only; the session refuses every other state.
  session_->beginConfirming();
}

// Rewrites all four rows, hidden ones included, from current state alone. It can therefore run any
// number of times and in any order of signals, and a row is already right when it appears.
void VizCollectorStrip::refresh() {
  if (!session_) return;
  const VizResultsSession::CleanState& state = session_->cleanState();
  switch (state.kind) {
    case Kind::idle:
    case Kind::confirming:
      content_ = Content::idle;
      break;
    case Kind::countdown:
      content_ = Content::countdown;
      break;
    case Kind::running:
      content_ = Content::running;
      break;
    case Kind::done:
      content_ = Content::done;
      break;
  }

  // Idle.
  const bool anyStaged = !stagedVisibleGroups().empty();
  const int64_t stagedBytes = session_->stagedBytes();
  // shown_ is false only during the constructor's call, which lets the total tell its first value
  // from a later change.
  vizShowNumber(*total_, vizBytesText(stagedBytes), static_cast<double>(stagedBytes), !shown_);
  shown_ = true;
  stagedLine_->setText(anyStaged ? QString::fromStdString(countText(session_->stagedItemCount(), "item", "items")) +
                                       QStringLiteral(" staged")
                                 : QStringLiteral("nothing staged \u2014 tick groups in the plan"));
  const bool reclone = recloneOnly();
  // Holds because both places that set cleanButton_ make a StripCapsule.
  auto* button = static_cast<StripCapsule*>(cleanButton_);
  const QString title = reclone ? QStringLiteral("Reclaim \u2014 keep every file") : QStringLiteral("Delete only Safe files");
  if (button->title() != title) {
    // A capsule's title is fixed when it is made: a new title, a new button.
    auto* idleRow = static_cast<StripRow*>(idle_->layout());
    auto* fresh = new StripCapsule(title, capsuleLook(12.5, QFont::Bold, Qt::white, 14, 7, red()), [this] { clean(); }, idle_);
    idleRow->swap(cleanButton_, fresh);
    cleanButton_->hide();
    // Deleted later, not at once: a click on this button can lead through clean() and the
    // session's signal back to here while the button is still handling that click.
    cleanButton_->deleteLater();
    // From here cleanButton() answers another widget, so callers should ask again and not keep the
    // pointer.
    cleanButton_ = fresh;
    button = fresh;
  }
  // Applies to a newly made button as well, which starts out full red whatever is staged.
  button->setFill(VizResultsInk::cleanRed(anyStaged ? 1.0 : 0.35));
  button->setEnabled(anyStaged);
  button->setToolTip(reclone ? recloneTooltip() : trashTooltip());

  // Countdown.
  if (content_ == Content::countdown) {
    // Sets the text at once, or the row would show an old time until the first timeout.
    tick();
    // Starting a running timer again restarts its interval, so frequent refreshes would keep
    // putting off the next redraw.
    if (!ticker_.isActive()) ticker_.start();
  } else {
    ticker_.stop();
  }

  // Running.
  running_->setText(QStringLiteral("cleaning ") + QString::fromStdString(state.label) + QStringLiteral("\u2026"));

  // Done.
  const VizResultsSession::CleanReport& report = session_->cleanReport();
  const size_t failures = session_->cleanFailures().size();
  check_->setVisible(!warns());
  warning_->setVisible(warns());
  freed_->setText(doneHeadline(state));
  trashHint_->setVisible(state.trashed > 0);
  refusal_->setText(refusalText(report));
  refusal_->setVisible(report.refusal.has_value());
  failed_->setText(failedText(failures));
  // Lines that do not apply still get a text, here "0 items failed", so their visibility has to be
  // set along with it.
  failed_->setVisible(failures > 0);
  declined_->setText(declinedText(report.declinedItems));
  declined_->setVisible(report.declinedItems > 0);
  rescan_->setText(rescanText(report.rescanItems));
  rescan_->setVisible(report.rescanItems > 0);
  // Offered only when a fresh scan would help and someone has set the callback to run it.
  rescanButton_->setVisible(report.rescanItems > 0 && session_->onRescan);
  log_->setText(report.logUnwritten ? logText(*report.logUnwritten) : QString());
  log_->setVisible(report.logUnwritten.has_value());

  // content_ holds one value, so exactly one row shows. This comes last, when the texts are
  // already in place.
  idle_->setVisible(content_ == Content::idle);
  countdownBox_->setVisible(content_ == Content::countdown);
  runningBox_->setVisible(content_ == Content::running);
  doneBox_->setVisible(content_ == Content::done);
}

void VizCollectorStrip::tick() {
  if (!session_) return;
  // Worked out from the end time on each tick, not counted down, so late or dropped ticks add no
  // drift. It must use the session's clock, which the end time is measured on.
  const double remaining = std::chrono::duration<double>(session_->countdownEnd() - session_->clock().now()).count();
  countdown_->setText(countdownText(remaining));
}

}  // namespace tw
