/*
 * Builds the row of one group and keeps it in step with the session and the review model. Clicks
 * change only those two; the row shows the result when refresh() is called and reads them again.
 * refresh() also creates the expanded body when the group opens and drops it when the group
 * closes, and while there is a body it goes on through refreshBody() to refreshItems(). Item rows
 * whose item is unchanged are reused across refreshes. Apart from that, a resize decides whether
 * the figures stand beside the label or under it.
 */
#include "App/Results/VizResultGroupRow.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "App/Platform/ReduceMotion.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizPlanCheckbox.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

constexpr double kRowCorner = 6;

}  // namespace

// The expand button: "chevron.down", pointing right while collapsed,
// turning with the row's ease-out.
class VizResultGroupRow::Chevron final : public QAbstractButton {
 public:
  // `timeline_` is declared before `turn_` and so is initialized first; `turn_` is built on it and
  // needs it to exist.
  explicit Chevron(QWidget* parent) : QAbstractButton(parent), timeline_(new VizFrameTimeline(this)), turn_(*timeline_, kExpandSeconds) {
    timeline_->setWanted(false);
    setFixedSize(16, 16);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Expand"));
    turn_.setReduceMotion([] { return ReduceMotion::current(); });
  }

  // The first call takes effect at once: a row is built in its state.
  void setExpanded(bool expanded) {
    if (!placed_) {
      placed_ = true;
      // Reduced motion is claimed for this one set(), which makes the level jump to its end. The
      // real setting is put back right after, so later turns animate unless the user has asked for
      // less motion.
      turn_.setReduceMotion([] { return true; });
      turn_.set(expanded);
      turn_.setReduceMotion([] { return ReduceMotion::current(); });
      update();
      return;
    }
    if (turn_.set(expanded)) update();
  }
  double level() const { return turn_.level(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    turn_.drawn();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double side = VizSymbols::symbolSide(8.5);
    painter.translate(QRectF(rect()).center());
    // The origin was moved to the centre first, so the symbol turns on the spot. Level 0 gives -90
    // degrees, which points the down chevron right; level 0.5 gives -45, and level 1 gives 0,
    // pointing down.
    painter.rotate(-90 * (1 - turn_.level()));
    VizSymbols::paint(painter, u"chevron.down", QRectF(-side / 2, -side / 2, side, side), VizResultsInk::mutedGrey(),
                      QFont::Bold);
  }

 private:
  VizFrameTimeline* timeline_;
  VizHoverFade turn_;
  bool placed_ = false;
};

// The bar under the line: a track and the ticked share in the tier colour.
class VizResultGroupRow::Bar final : public QWidget {
 public:
  explicit Bar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(double fraction, const QColor& tint) {
    // refresh() calls this every time, so equal values must not cost a repaint.
    if (fraction == fraction_ && tint == tint_) return;
    fraction_ = fraction;
    tint_ = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    painter.setBrush(vizWhite(0.09));
    painter.drawRoundedRect(track, 2, 2);
    if (fraction_ <= 0) return;
    QColor fill = tint_;
    fill.setAlphaF(0.75f);
    painter.setBrush(fill);
    // The filled part is a share of the whole track: a fraction of 0.25 on a track 200 wide fills
    // 50. At 0 the early return leaves the bare track.
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction_, track.height()), 2, 2);
  }

 private:
  double fraction_ = 0;
  QColor tint_;
};

// The usage badge: a clock symbol and a compact age on a gold capsule,
// always at its natural size.
class VizResultGroupRow::Badge final : public QWidget {
 public:
  explicit Badge(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The size hint depends on the text, and with a fixed size policy the hint is the badge's
    // size, so the layout has to ask for it again.
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(textFont());
    const double width = kPadX * 2 + VizSymbols::symbolSide(8.5) + kSpacing + metrics.horizontalAdvance(text_);
    const double height = kPadY * 2 + std::max(VizSymbols::symbolSide(8.5), metrics.height());
    // Rounded up, since rounding down could cut the last character: a width of 41.2 becomes 42.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(VizResultsInk::usageGold(0.14));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    const double side = VizSymbols::symbolSide(8.5);
    VizSymbols::paint(painter, u"clock.arrow.circlepath", QRectF(kPadX, area.center().y() - side / 2, side, side),
                      VizResultsInk::usageGold(), QFont::DemiBold);
    painter.setFont(textFont());
    painter.setPen(VizResultsInk::usageGold());
    // The same sum of paddings, symbol and gap as in sizeHint(). The two must change together, or
    // the text no longer fits the size the badge asked for.
    const double x = kPadX + side + kSpacing;
    painter.drawText(QRectF(x, 0, area.width() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  static constexpr double kPadX = 4.5;
  static constexpr double kPadY = 1.5;
  static constexpr double kSpacing = 3;
  QFont textFont() const { return vizFont(*this, 9.5, QFont::DemiBold, font()); }
  QString text_;
};

// ---- Pure parts ---------------------------------------------------------------------------------

std::optional<VizResultGroupRow::UsageBadge> VizResultGroupRow::usageBadge(const CleanupGroup& group, int64_t now) {
  const AppUsageEvidence* chosen = nullptr;
  int64_t chosenKey = 0;
  for (const AppUsageEvidence& evidence : group.appEvidence) {
    // An evidence's time is its last sign, or its floor when there is no sign. One with neither
    // cannot be chosen, but its summary still goes into the help below.
    const std::optional<int64_t> key = evidence.lastSignSec() ? evidence.lastSignSec() : evidence.floorSec;
    if (!key) continue;
    // Strictly later only: the first of equal keys stays.
    if (!chosen || *key > chosenKey) {
      // With keys 100, 300 and 300 the first is taken, the second replaces it and the third does
      // not, being equal. The test on `chosen` rather than on the key lets a first key of 0 or
      // less be taken too.
      chosen = &evidence;
      chosenKey = *key;
    }
  }
  if (!chosen) return std::nullopt;
  UsageBadge badge;
  badge.text = chosen->badge(now).value_or(std::string());
  for (size_t i = 0; i < group.appEvidence.size(); ++i) {
    if (i > 0) badge.help += "\n";
    badge.help += group.appEvidence[i].summary(now);
  }
  return badge;
}

double VizResultGroupRow::barFraction(int64_t tickedBytes, int64_t maxBytes) {
  // The lower bound of 1 avoids a division by zero when no listed group has any bytes. 250 of 1000
  // gives 0.25; 0 of 0 becomes 0 / 1 and gives 0; 50 of 0 becomes 50 / 1 and is clamped to 1.
  const double scale = static_cast<double>(std::max<int64_t>(maxBytes, 1));
  return std::clamp(static_cast<double>(tickedBytes) / scale, 0.0, 1.0);
}

QString VizResultGroupRow::stagingTooltip(SafetyTier tier) {
  if (tier == SafetyTier::checkFirst) return QStringLiteral("Check-first group \u2014 stage it only once you've looked inside");
  return QStringLiteral("Staged for cleaning");
}

QString VizResultGroupRow::guardNotice(int64_t count) {
  // Both verbs follow the count: 1 reads "matched item is" and "was left out", 3 reads "matched
  // items are" and "were left out".
  return QString::fromStdString(countText(count, "matched item is", "matched items are")) +
         QStringLiteral(" protected by the system and ") + QString::fromUtf8(countNoun(count, "was", "were")) +
         QStringLiteral(" left out");
}

QString VizResultGroupRow::rulesNotice(int64_t count) {
  return QString::fromStdString(countText(count, "item", "items")) + QStringLiteral(" hidden by your exclusion rules");
}

// ---- The row ------------------------------------------------------------------------------------

VizResultGroupRow::VizResultGroupRow(CleanupGroup group, VizResultsSession& session, CleanupViewModel& vm,
                                     VizStageBridge* bridge, int64_t maxBytes, VizResultRowEnvironment environment,
                                     QWidget* parent)
    : QWidget(parent),
      group_(std::move(group)),
      session_(&session),
      vm_(vm),
      bridge_(bridge),
      env_(environment.completed()),
      maxBytes_(maxBytes) {
  // `group` has been moved from by now, so everything below reads `group_`. The session is held by
  // a QPointer and may go away before the row, which is why the click handlers test it; `vm_` is a
  // plain reference and must outlive the row.
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(8, 7, 8, 7);
  stack_->setSpacing(5);

  line_ = new QHBoxLayout();
  line_->setContentsMargins(0, 0, 0, 0);
  line_->setSpacing(0);
  const QColor tint = vizTierColor(group_.safetyTier);
  // The starting value false is a placeholder that refresh() corrects at the end of the
  // constructor. The handler reads `group_` when clicked, so it uses the id of the latest group
  // passed to refresh().
  checkbox_ = new VizPlanCheckbox(false, tint, [this] {
    if (session_) session_->toggleStaged(group_.id());
  }, this);
  dot_ = new VizDot(7, tint, this);
  label_ = new VizElidedText(QString::fromStdString(group_.label), 12.5, QFont::DemiBold, vizWhite(0.91), Qt::ElideMiddle,
                             this);
  label_->setMaxLines(2);
  label_->setTipWhenCut(true);
  // The checkbox, the dot and the chevron stand by the label's first line.
  const int firstLine = static_cast<int>(std::ceil(QFontMetricsF(label_->font()).height()));
  const auto byFirstLine = [&](QWidget* widget) {
    auto* box = new QVBoxLayout();
    // Half of the height left over in the first line goes above the widget: a 14-point checkbox in
    // a 17-point line gets (17 - 14) / 2 = 1. A widget taller than the line gets no margin. The
    // stretch below takes up the height of a second label line.
    box->setContentsMargins(0, std::max(0, (firstLine - widget->sizeHint().height()) / 2), 0, 0);
    box->setSpacing(0);
    box->addWidget(widget);
    box->addStretch(1);
    return box;
  };
  line_->addLayout(byFirstLine(checkbox_));
  line_->addSpacing(7);
  line_->addLayout(byFirstLine(dot_));
  line_->addSpacing(7);
  line_->addWidget(label_, 0, Qt::AlignTop);

  // The figures: the usage badge, the item count and the ticked bytes. They
  // follow the label on its line, or take a line of their own under it
  // where the label would keep too little room beside them.
  figures_ = new QWidget(this);
  figures_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  auto* figures = new QHBoxLayout(figures_);
  figures->setContentsMargins(0, 0, 0, 0);
  figures->setSpacing(0);
  badgeView_ = new Badge(figures_);
  figures->addSpacing(7);
  figures->addWidget(badgeView_, 0, Qt::AlignVCenter);
  figures->addSpacing(4);
  // Keeps the badge at the left and pushes the count and the bytes to the right edge, on the
  // label's line as well as on a line of their own.
  figures->addStretch(1);
  count_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::slate(), false, figures_);
  figures->addWidget(count_, 0, Qt::AlignVCenter);
  figures->addSpacing(7);
  bytes_ = new RollingNumberText(QString(), 0, figures_);
  bytes_->setFont(vizFont(*bytes_, 12, QFont::Normal, bytes_->font()));
  bytes_->setAlignment(Qt::AlignRight);
  QPalette palette = bytes_->palette();
  palette.setColor(QPalette::WindowText, VizResultsInk::paleGrey());
  bytes_->setPalette(palette);
  figures->addWidget(bytes_, 0, Qt::AlignVCenter);
  figuresBox_ = new QVBoxLayout();
  figuresBox_->setContentsMargins(0, 0, 0, 0);
  figuresBox_->addWidget(figures_);
  // This box stays in the line for good and is merely empty while the figures stand under the
  // label; stacked() relies on that. Its stretch of 1 hands the line's spare width to the figures
  // rather than to the label.
  line_->addLayout(figuresBox_, 1);
  line_->addSpacing(7);
  chevron_ = new Chevron(this);
  connect(chevron_, &QAbstractButton::clicked, this, [this] {
    if (session_) session_->toggleExpanded(group_.id());
  });
  line_->addLayout(byFirstLine(chevron_));
  stack_->addLayout(line_);
  // The figures' own line, set in from the label's edge.
  under_ = new QHBoxLayout();
  // Stops 7 points short of the label's edge, because `figures_` opens with 7 points of spacing
  // itself. Together they bring the badge in line with the label's left edge.
  under_->setContentsMargins(checkbox_->sizeHint().width() + 7 + dot_->sizeHint().width(), 0,
                             7 + chevron_->sizeHint().width(), 0);
  under_->setSpacing(0);
  stack_->addLayout(under_);

  bar_ = new Bar(this);
  stack_->addWidget(bar_);

  // Has to come last: refresh() writes to every widget made above. It also builds the body at once
  // if the session already has this group expanded.
  refresh(group_, maxBytes_);
}

VizResultGroupRow::~VizResultGroupRow() = default;

// Defined here because Chevron is complete only in this file, and the conversion to its base class
// needs the complete type.
QAbstractButton* VizResultGroupRow::chevron() const { return chevron_; }

// Without a session all three answers are false, so the row shows itself as unselected, collapsed
// and not staged.
bool VizResultGroupRow::selected() const { return session_ && session_->selectedGroupID() == group_.id(); }
bool VizResultGroupRow::expanded() const { return session_ && session_->expandedGroups().count(group_.id()) != 0; }
bool VizResultGroupRow::staged() const { return session_ && session_->stagedGroups().count(group_.id()) != 0; }

void VizResultGroupRow::refresh(const CleanupGroup& group, int64_t maxBytes) {
  // Replaced before anything else, because the staged and expanded states below are looked up by
  // the id of `group_`.
  group_ = group;
  maxBytes_ = maxBytes;
  const QColor tint = vizTierColor(group_.safetyTier);

  // The box does not change by itself when clicked; this is where a new staging state becomes
  // visible.
  checkbox_->setOn(staged());
  checkbox_->setTint(tint);
  checkbox_->setToolTip(stagingTooltip(group_.safetyTier));
  dot_->setColor(tint);
  label_->setText(QString::fromStdString(group_.label));

  badge_ = usageBadge(group_, static_cast<int64_t>(std::trunc(env_.now())));
  if (badge_) {
    badgeView_->setText(QString::fromStdString(badge_->text));
    badgeView_->setToolTip(QString::fromStdString(badge_->help));
  }
  badgeView_->setVisible(badge_.has_value());

  count_->setText(QString::number(vm_.sortedItems(group_).size()));
  const int64_t ticked = vm_.includedBytes(group_);
  // `shown_` is still false during the first refresh only, which tells the number's first
  // appearance from a later change of its value.
  vizShowNumber(*bytes_, vizBytesText(ticked), static_cast<double>(ticked), !shown_);
  shown_ = true;
  barFraction_ = barFraction(ticked, maxBytes_);
  bar_->set(barFraction_, tint);

  const bool open = expanded();
  chevron_->setExpanded(open);
  // The body exists only while the group is expanded. It is created empty here, and refreshBody()
  // below fills it in the same pass.
  if (open && !body_) buildBody();
  if (!open && body_) {
    // Later: the click that collapsed the row may still be on the stack.
    stack_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
    // `body_` is the mark for whether the expanded part exists. The labels and layouts inside it
    // may be used only while it is set, which is why noticeTexts() and evidenceTexts() test it
    // first.
    body_ = nullptr;
    // The item rows live inside the body and go with it, so these pointers must not outlast it.
    itemRows_.clear();
    // Without this, the next expansion would find the evidence equal to what was shown before,
    // skip building its lines, and leave the new body without them.
    evidenceShown_.clear();
  }
  if (body_) refreshBody();
  // Selection is read in paintEvent() and kept nowhere in the row, so a change of it shows only
  // after a repaint.
  update();
}

// Read from the layout itself, so there is no separate flag that could disagree with where the
// figures really are.
bool VizResultGroupRow::stacked() const { return figuresBox_->indexOf(figures_) < 0; }

void VizResultGroupRow::setTellingFrom(qsizetype index) { label_->setTellingFrom(index); }

void VizResultGroupRow::placeFigures() {
  // The room the label keeps beside the figures on one line.
  const QMargins margins = stack_->contentsMargins();
  const int lead = checkbox_->sizeHint().width() + 7 + dot_->sizeHint().width() + 7;
  const int trail = 7 + chevron_->sizeHint().width();
  const int room = width() - margins.left() - margins.right() - lead - trail - figures_->sizeHint().width();
  const int natural = label_->sizeHint().width();
  // Both conditions must hold. A label 200 wide with room for 110 stacks; with room for 150 it
  // stays and is cut or wrapped, as 150 is not under 130; a label 100 wide with room for 110 stays
  // because it fits.
  const bool stack = room < natural && room < kLeastLabelWidth;
  // Moving the figures sets off another layout pass, so it is done only when the arrangement
  // really changes.
  if (stack == stacked()) return;
  if (stack) {
    figuresBox_->removeWidget(figures_);
    under_->addWidget(figures_);
    // The stretch moves along with the figures: the box left behind is empty, so the label now
    // gets the line's whole spare width. The other branch undoes exactly this.
    line_->setStretchFactor(label_, 1);
    line_->setStretchFactor(figuresBox_, 0);
  } else {
    under_->removeWidget(figures_);
    figuresBox_->addWidget(figures_);
    line_->setStretchFactor(label_, 0);
    line_->setStretchFactor(figuresBox_, 1);
  }
}

void VizResultGroupRow::resizeEvent(QResizeEvent* event) {
  // The widget already has its new size when this event arrives, so placeFigures() can work with
  // width().
  QWidget::resizeEvent(event);
  placeFigures();
}

// Only lays out the empty parts; the texts, their visibility and the item rows come from
// refreshBody(). Call it only while `body_` is null.
void VizResultGroupRow::buildBody() {
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);

  rationale_ = vizResultsLabel(QString(), 11, QFont::Normal, VizResultsInk::rationaleGrey(), true, body_);
  column->addWidget(rationale_);
  evidence_ = new QWidget(body_);
  auto* evidenceColumn = new QVBoxLayout(evidence_);
  evidenceColumn->setContentsMargins(0, 0, 0, 0);
  evidenceColumn->setSpacing(4);
  column->addWidget(evidence_);
  guardNotice_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(0.85), true, body_);
  rulesNotice_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(0.85), true, body_);
  column->addWidget(guardNotice_);
  column->addWidget(rulesNotice_);

  VizResultsButton::Look link;
  link.textPoints = 10.5;
  link.textWeight = QFont::DemiBold;
  link.ink = VizResultsInk::linkBlue();
  auto* links = new QHBoxLayout();
  links->setContentsMargins(0, 0, 0, 0);
  links->setSpacing(8);
  // Changes the ticks in the review model and nothing in the row. The ticks, the bytes and the bar
  // follow with the next refresh().
  allLink_ = new VizResultsButton(QStringLiteral("All"), link, [this] {
    if (session_) vm_.setAllIncluded(true, group_);
  }, body_);
  noneLink_ = new VizResultsButton(QStringLiteral("None"), link, [this] {
    if (session_) vm_.setAllIncluded(false, group_);
  }, body_);
  links->addWidget(allLink_);
  links->addWidget(noneLink_);
  links->addStretch(1);
  column->addLayout(links);

  // The item rows get a container and a layout to themselves, so refreshItems() can take them all
  // out and put them back in a new order without touching the links above.
  items_ = new QWidget(body_);
  itemsLayout_ = new QVBoxLayout(items_);
  itemsLayout_->setContentsMargins(0, 0, 0, 0);
  itemsLayout_->setSpacing(0);
  column->addWidget(items_);

  stack_->addWidget(body_);
}

void VizResultGroupRow::refreshBody() {
  rationale_->setText(QString::fromStdString(group_.rationale));
  rationale_->setVisible(!group_.rationale.empty());

  // The lines are built again only when the evidence differs from what they were built for; other
  // refreshes leave the labels in place.
  if (group_.appEvidence != evidenceShown_) {
    evidenceShown_ = group_.appEvidence;
    QLayout* lines = evidence_->layout();
    vizClearLayout(*lines);
    const int64_t now = static_cast<int64_t>(std::trunc(env_.now()));
    for (const AppUsageEvidence& evidence : evidenceShown_) {
      auto* line = new QWidget(evidence_);
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(5);
      row->addWidget(new VizSymbolView(QStringLiteral("clock.arrow.circlepath"), 9, QFont::DemiBold,
                                    VizResultsInk::usageGold(), line),
                     0, Qt::AlignTop);
      QLabel* text = vizResultsLabel(QString::fromStdString(evidence.summary(now)), 10.5, QFont::Normal,
                                     VizResultsInk::usageGold(), true, line);
      // evidenceTexts() finds the labels by this name, so the two strings must stay equal.
      text->setObjectName(QStringLiteral("evidence"));
      row->addWidget(text, 1);
      lines->addWidget(line);
    }
    evidence_->setVisible(!evidenceShown_.empty());
  }

  const auto resolution = vm_.resolutions().find(group_.id());
  // A group without an entry in the resolutions counts as 0 for both figures, which hides both
  // notices.
  const int64_t blocked = resolution == vm_.resolutions().end() ? 0 : resolution->second.blockedByPathGuard;
  const int64_t hidden = resolution == vm_.resolutions().end() ? 0 : resolution->second.excludedByUserRules;
  guardNotice_->setText(guardNotice(blocked));
  guardNotice_->setVisible(blocked > 0);
  rulesNotice_->setText(rulesNotice(hidden));
  rulesNotice_->setVisible(hidden > 0);

  refreshItems();
}

void VizResultGroupRow::refreshItems() {
  const std::vector<ResolvedItem> items = vm_.sortedItems(group_);
  bool same = items.size() == itemRows_.size();
  // `same` is tested before each step, so the loop never starts when the sizes differ and the
  // index stays within `itemRows_`.
  for (size_t i = 0; same && i < items.size(); ++i) same = itemRows_[i]->item() == items[i];
  if (same) {
    // Same items in the same order: no row is moved or created, each just reads its state again.
    for (VizResultItemRow* row : itemRows_) row->refresh(group_);
    return;
  }
  // A namesake that came or went changes what tells the others apart.
  const std::vector<std::string> names = VizResultItemRow::shownNames(items);
  // Keep the rows of items still listed (their hover), in the new order.
  std::map<std::string, VizResultItemRow*> byPath;
  for (VizResultItemRow* row : itemRows_) {
    // Leaves the layout only. The row is still a child of `items_` and stays alive until it is put
    // back or deleted below.
    itemsLayout_->removeWidget(row);
    byPath[row->item().path] = row;
  }
  itemRows_.clear();
  for (const ResolvedItem& item : items) {
    VizResultItemRow* row = nullptr;
    // The path alone is not enough. If anything else in the item changed, a new row is made and
    // the old one stays in `byPath` to be removed.
    if (const auto kept = byPath.find(item.path); kept != byPath.end() && kept->second->item() == item) {
      row = kept->second;
      // Taken out so that what remains in `byPath` after the loop is exactly what to delete. Going
      // from a, b, c to c, a, d reuses c and a, creates d and leaves b.
      byPath.erase(kept);
      row->refresh(group_);
    } else {
      row = new VizResultItemRow(item, group_, vm_, bridge_, env_, items_);
    }
    // The row is not in `itemRows_` yet, so the size is the index of the current item: 2 while the
    // third item is handled.
    row->setShownName(names[itemRows_.size()]);
    itemsLayout_->addWidget(row);
    itemRows_.push_back(row);
  }
  for (auto& [path, row] : byPath) {
    // Hidden right away because the deletion waits for the event loop, and the row is no longer in
    // the layout meanwhile.
    row->hide();
    row->deleteLater();
  }
}

void VizResultGroupRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  update();
}

std::vector<QString> VizResultGroupRow::noticeTexts() const {
  std::vector<QString> out;
  if (!body_) return out;
  // isHidden() reports the label's own setting, so the answer is right even while the window is
  // not on screen, where isVisible() would be false.
  if (!guardNotice_->isHidden()) out.push_back(guardNotice_->text());
  if (!rulesNotice_->isHidden()) out.push_back(rulesNotice_->text());
  return out;
}

std::vector<QString> VizResultGroupRow::evidenceTexts() const {
  std::vector<QString> out;
  if (!body_) return out;
  for (const QLabel* label : evidence_->findChildren<QLabel*>(QStringLiteral("evidence"))) out.push_back(label->text());
  return out;
}

std::vector<VizResultItemRow*> VizResultGroupRow::itemRows() const { return itemRows_; }

void VizResultGroupRow::paintEvent(QPaintEvent*) {
  const bool isSelected = selected();
  // A row neither selected nor under the pointer paints no background at all. When it is both, the
  // selected look wins.
  if (!isSelected && !hovering_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF area(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(vizWhite(isSelected ? 0.09 : 0.05));
  painter.drawRoundedRect(area, kRowCorner, kRowCorner);
  if (isSelected) {
    QColor edge = vizTierColor(group_.safetyTier);
    edge.setAlphaF(0.45f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(edge, 1));
    // A 1-point pen is centred on its path, so the path is set in by half a point to keep the
    // whole line inside the row. The corner shrinks by the same amount, to 5.5, and stays parallel
    // to the filled shape.
    painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kRowCorner - 0.5, kRowCorner - 0.5);
  }
}

void VizResultGroupRow::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void VizResultGroupRow::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

void VizResultGroupRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Ignoring the event passes it on to the parent widget, so other buttons can still be handled
    // there.
    event->ignore();
    return;
  }
  // Selecting the selected group changes nothing (the session says so).
  if (session_) session_->select(group_.id());
  // An accepted press goes no further, so the parent does not see it as a click of its own.
  event->accept();
}

}  // namespace tw
