/*
 * Paints a dim bulb and a stack of overlapping tips, and decides when one gives way to the next.
 * Two clocks drive it: a single-shot timer starts each change, and the frame timeline is wanted
 * only while fades run. A change goes through present, which retargets every fade and restarts the
 * seven-second count; paintEvent then reads the fades and releases the timeline once they have
 * settled. lay picks font and line breaks for painting and for measuring alike, so the height
 * asked for matches what is drawn.
 */
#include "App/Start/VizScanTipsRow.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Support/VizMainThread.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "Platform/Preferences.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kSymbolPoints = 10.5;
constexpr double kTextPoints = 11.5;
constexpr double kTipSpacing = 7;
constexpr double kSymbolOpacity = 0.3;
constexpr double kTextOpacity = 0.46;
// Against kTextPoints this lets a tip shrink from 11.5 to 9.2 points before it wraps instead.
constexpr double kMinimumScale = 0.8;

}  // namespace

// The undo tip names the key undo is bound to on this desktop (Ctrl+Z).
const QStringList& VizScanTip::all() {
  // The hold tip must stay first, because tip and applies treat position 0 specially. The length
  // of this list also sets the number of fades.
  static const QStringList tips = {
      QStringLiteral("You can hold left click for 2 seconds to delete a file."),
      QStringLiteral("Trashed something by mistake? Press Ctrl+Z to put it straight back."),
      QStringLiteral("Click a folder to go in; Esc backs you out one level."),
      QStringLiteral("Pinch in to zoom out; pinch out over a folder to dive into it."),
  };
  return tips;
}

QString VizScanTip::holdToDelete(double seconds) {
  // Three significant digits without trailing zeros: 2.0 gives "2", 1.5 gives "1.5".
  const QString count = QString::number(seconds, 'g', 3);
  return QStringLiteral("You can hold left click for %1 %2 to delete a file.")
      .arg(count, seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

// One tip's opacity: from `from` at `at` (+ `delay`) to `to` over
// `seconds`, on an ease-out or ease-in curve.
struct VizScanTipsRow::Fade {
  double from = 0;
  double to = 0;
  double at = 0;
  double delay = 0;
  double seconds = 0;
  bool easeOut = false;

  // The clamp holds a tip at `from` through its delay. A tip presented at 10 s with delay 0.3025
  // and length 0.55 starts to appear at 10.3025 and is full at 10.8525. A default Fade has no
  // length and so answers `to`, which is 0: tips not yet shown stay invisible.
  double value(double now) const {
    if (seconds <= 0) return to;
    const double progress = std::clamp((now - at - delay) / seconds, 0.0, 1.0);
    return from + (to - from) * (easeOut ? vizEaseOut(progress) : vizEaseIn(progress));
  }
  // Counts the delay too, so a tip still waiting to appear keeps the timeline wanted.
  bool settled(double now) const { return now - at >= delay + seconds; }
};

VizScanTipsRow::VizScanTipsRow(QWidget* parent) : VizScanTipsRow(VizDebug::shared(), parent) {}

VizScanTipsRow::VizScanTipsRow(VizDebug& tunables, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent),
      tunables_(&tunables),
      preferences_(tunables.store()),
      timeline_(new VizFrameTimeline(this, std::move(clock))) {
  timeline_->setWanted(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  rotation_.setSingleShot(true);
  // The timer is armed again whether or not rotate moved on. Qt's default coarse timer may fire up
  // to 5% early, here as much as 350 ms; rotate then refuses and armTimer waits out the rest.
  connect(&rotation_, &QTimer::timeout, this, [this] {
    rotate();
    armTimer(timeline_->now());
  });
  connect(&tunables, &VizDebug::holdSecondsChanged, this, &VizScanTipsRow::holdChanged);
  if (preferences_) {
    // Observers run on the thread that wrote; the row answers on its own.
    QPointer<VizScanTipsRow> self(this);
    // The callback holds a QPointer, tested only on the main thread, because the row may be gone
    // by the time the call gets there.
    observer_ = preferences_->addObserver([self](const std::string& key) {
      if (key != VizDebugConsoleView::kLongClickDeleteKey) return;
      vizOnMainThread([self] {
        if (self) self->switchChanged();
      })();
    });
  }
  // Must come before the calls below: next, and applies for positions after 0, take the number of
  // tips from fades_.
  fades_.resize(static_cast<size_t>(VizScanTip::all().size()));
  index_ = applies(0) ? 0 : next(0);
  // Both ends at 1 with no length show the first tip at once, without a fade.
  fades_[static_cast<size_t>(index_)].from = fades_[static_cast<size_t>(index_)].to = 1;
  changedAt_ = timeline_->now();
  setAccessibleName("Tip: " + tip(index_));
}

VizScanTipsRow::~VizScanTipsRow() {
  // observer_ is still 0 when there was no store to register with.
  if (preferences_ && observer_ != 0) preferences_->removeObserver(observer_);
}

// Position 0 is worded from the current hold time. Once the tunables are gone it falls back to the
// list's own text, and a position out of range gives an empty string.
QString VizScanTipsRow::tip(int position) const {
  if (position == 0 && tunables_) return VizScanTip::holdToDelete(tunables_->holdSeconds());
  return VizScanTip::all().value(position);
}

// A missing store or an unset switch counts as off.
bool VizScanTipsRow::applies(int position) const {
  if (position != 0) return position > 0 && position < static_cast<int>(fades_.size());
  return preferences_ && preferences_->boolean(VizDebugConsoleView::kLongClickDeleteKey).value_or(false);
}

// The last step comes back to `position` itself, so a tip that is alone in applying follows
// itself. With four tips and the switch off, from 3 the candidate 0 is refused and 1 is returned.
int VizScanTipsRow::next(int position) const {
  const int count = static_cast<int>(fades_.size());
  for (int step = 1; step <= count; ++step) {
    const int candidate = (position + step) % count;
    if (applies(candidate)) return candidate;
  }
  return position;
}

double VizScanTipsRow::layerOpacity(int position) const {
  if (position < 0 || position >= static_cast<int>(fades_.size())) return 0;
  return fades_[static_cast<size_t>(position)].value(timeline_->now());
}

void VizScanTipsRow::switchChanged() {
  // Switching on needs no action here: next asks applies afresh at each change, so the hold tip
  // joins when its turn comes.
  if (index_ == 0 && !applies(0)) {
    present(next(0), timeline_->now());
    // present has just set changedAt_, so this restarts the running timer with a full period.
    armTimer(changedAt_);
  }
}

void VizScanTipsRow::holdChanged() {
  if (index_ == 0) setAccessibleName("Tip: " + tip(0));
  // Stored here so that the next resizeEvent compares against the height of the new wording.
  height_ = heightFor(width());
  updateGeometry();
  update();
}

bool VizScanTipsRow::rotate() {
  const double now = timeline_->now();
  if (now - changedAt_ < kRotateSeconds) return false;
  present(next(index_), now);
  return true;
}

void VizScanTipsRow::present(int position, double now) {
  for (size_t i = 0; i < fades_.size(); ++i) {
    Fade& fade = fades_[i];
    // Read before the fade is replaced, so a change in mid-fade continues from the opacity on
    // screen: a tip caught at 0.4 fades from 0.4 to 0 without a jump.
    const double current = fade.value(now);
    const bool incoming = static_cast<int>(i) == position;
    fade = Fade{current, incoming ? 1.0 : 0.0, now, incoming ? kFadeInDelay : 0.0,
                incoming ? kFadeInSeconds : kFadeOutSeconds, incoming};
  }
  index_ = position;
  changedAt_ = now;
  setAccessibleName("Tip: " + tip(index_));
  timeline_->setWanted(true);
  update();
}

void VizScanTipsRow::armTimer(double now) {
  // Qt marks a widget visible before sending its show event, so the call from showEvent passes
  // this test.
  if (!isVisible()) return;
  // The floor keeps an overdue change from asking for a zero or negative interval. Changed at 100
  // s and armed at 106.75 s, the timer gets 250 ms.
  const double remaining = std::max(0.05, kRotateSeconds - (now - changedAt_));
  rotation_.start(static_cast<int>(std::ceil(remaining * 1000)));
}

void VizScanTipsRow::showEvent(QShowEvent* event) {
  // A row shown again waits its full seven seconds.
  changedAt_ = timeline_->now();
  armTimer(changedAt_);
  QWidget::showEvent(event);
}

void VizScanTipsRow::hideEvent(QHideEvent* event) {
  rotation_.stop();
  QWidget::hideEvent(event);
}

double VizScanTipsRow::textWidth(int rowWidth) const {
  return std::max(0.0, rowWidth - VizSymbols::symbolSide(kSymbolPoints) - kTipSpacing);
}

VizScanTipsRow::Laid VizScanTipsRow::lay(int position, double width) const {
  const QString text = tip(position);
  const QFont base = vizFont(*this, kTextPoints, QFont::Normal, font());
  const double natural = QFontMetricsF(base).horizontalAdvance(text);
  if (natural <= width) return {base, {text}};
  // A 300-wide tip in a 270-wide box has ratio 0.9 and is set at 10.35 points; in a 200-wide box
  // the ratio is 0.67, so it wraps at full size.
  if (natural > 0 && width / natural >= kMinimumScale) {
    return {vizFont(*this, kTextPoints * width / natural, QFont::Normal, font()), {text}};
  }
  // Too long even shrunk: the tip takes more lines at its own size.
  QStringList lines;
  QTextLayout layout(text, base);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The box can be 0 wide, hence the minimum of 1. The width must be set before the line's start
    // and length are read, since it decides where the line ends.
    line.setLineWidth(std::max(1.0, width));
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return {base, lines};
}

QStringList VizScanTipsRow::shownLines(int position) const {
  return lay(position, textWidth(contentsRect().width())).lines;
}

QSize VizScanTipsRow::sizeHint() const {
  const QFontMetricsF metrics(vizFont(*this, kTextPoints, QFont::Normal, font()));
  double widest = 0;
  // Measures every tip, even the hold tip while it is switched off, so flipping the switch does
  // not change the size.
  for (int i = 0; i < static_cast<int>(fades_.size()); ++i) widest = std::max(widest, metrics.horizontalAdvance(tip(i)));
  const double side = VizSymbols::symbolSide(kSymbolPoints);
  const QMargins margins = contentsMargins();
  const int natural = static_cast<int>(std::ceil(side + kTipSpacing + widest)) + margins.left() + margins.right();
  // Before the row has a width, as tall as the tips need on their widest.
  return {natural, heightFor(width() > 0 ? width() : natural)};
}

void VizScanTipsRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int needed = heightFor(width());
  // Without this test each resize would ask for a new layout, which may resize the row again.
  if (needed == height_) return;
  height_ = needed;
  updateGeometry();
}

QSize VizScanTipsRow::minimumSizeHint() const {
  const double side = VizSymbols::symbolSide(kSymbolPoints);
  return {static_cast<int>(std::ceil(side + kTipSpacing)) + 40, sizeHint().height()};
}

int VizScanTipsRow::heightFor(int width) const {
  const QFontMetricsF metrics(vizFont(*this, kTextPoints, QFont::Normal, font()));
  qsizetype lines = 1;
  const QMargins margins = contentsMargins();
  for (int i = 0; i < static_cast<int>(fades_.size()); ++i) {
    lines = std::max(lines, lay(i, textWidth(width - margins.left() - margins.right())).lines.size());
  }
  const double side = VizSymbols::symbolSide(kSymbolPoints);
  // A shrunk tip is a single line in a smaller font, so counting lines at full-size spacing covers
  // it as well. Two lines at a spacing of 18 need 36 plus the margins.
  return static_cast<int>(std::ceil(std::max(side, metrics.lineSpacing() * static_cast<double>(lines)))) +
         margins.top() + margins.bottom();
}

void VizScanTipsRow::paintEvent(QPaintEvent*) {
  const double now = timeline_->now();
  bool settled = true;
  // Uses the same `now` as the drawing below, so the frame that releases the timeline also paints
  // the final opacities.
  for (const Fade& fade : fades_) settled = settled && fade.settled(now);
  if (settled) timeline_->setWanted(false);

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRect area = contentsRect();
  const double side = VizSymbols::symbolSide(kSymbolPoints);
  const double lineHeight = QFontMetricsF(vizFont(*this, kTextPoints, QFont::Normal, font())).lineSpacing();
  // The bulb stands by the first line.
  const double firstMid = area.top() + std::max(side, lineHeight) / 2.0;
  VizSymbols::paint(painter, u"lightbulb", QRectF(area.left(), firstMid - side / 2, side, side), vizWhite(kSymbolOpacity));

  const double left = area.left() + side + kTipSpacing;
  const double width = textWidth(area.width());
  painter.setPen(vizWhite(kTextOpacity));
  for (int i = 0; i < static_cast<int>(fades_.size()); ++i) {
    const double opacity = fades_[static_cast<size_t>(i)].value(now);
    if (opacity <= 0) continue;
    const Laid laid = lay(i, width);
    painter.setOpacity(opacity);
    painter.setFont(laid.font);
    const double spacing = QFontMetricsF(laid.font).lineSpacing();
    // One line sits by the bulb; more start at the top.
    double y = laid.lines.size() == 1 ? firstMid - spacing / 2 : area.top();
    for (const QString& line : laid.lines) {
      painter.drawText(QRectF(left, y, width, spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += spacing;
    }
  }
}

}  // namespace tw
