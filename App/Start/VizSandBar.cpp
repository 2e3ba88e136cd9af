/*
 * Paints a trough filling with sand, one frame for each paint event. The paint handler first
 * advances the pour clock, then draws the sand, and the drawing ends by adding the stream. Both
 * drawing steps are const and read the eased flow from that clock, which scales the heap, the
 * stream and the landing glow together. Grain positions are recomputed from the time and the
 * grain's index, so frames can be dropped without upsetting anything.
 */
#include "App/Start/VizSandBar.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Start/VizHeroGrain.hpp"
#include "App/Start/VizQColor.hpp"
#include "App/Start/VizSandPalette.hpp"

namespace tw {

namespace {

constexpr double kStopPouringAt = 0.999;
constexpr double kMinimumSand = 3;
constexpr double kHeapPerFlow = 2.6;
constexpr double kFallSeconds = 0.42;
constexpr double kSplashSeconds = 0.34;
constexpr int kFallingGrains = 40;
constexpr int kSplashGrains = 14;
// A long gap between frames counts as this long.
constexpr double kLongestFlowStep = 0.1;
constexpr double kFlowRate = 4;  // per second

// Rounds down rather than towards zero, so a negative value also lands in 0...1: -0.25 gives 0.75.
// hash01() needs this because its sine may be negative.
double fract(double v) { return v - std::floor(v); }

// A fixed pseudo-random 0...1 per grain index: the grains need variety that
// is the same every frame, not a generator.
double hash01(double i) { return fract(std::sin(i * 78.233) * 43758.5453); }

}  // namespace

// ---- PourClock ------------------------------------------------------------------------

void VizSandBar::PourClock::note(double now, bool pouring) {
  double target = 0;
  if (pouring) {
    // Only the latest pour is remembered: reopening replaces the opening time and clears the
    // closing one, and poured() judges grains against that pair alone.
    if (!openedAt || closedAt) {
      openedAt = now;
      closedAt.reset();
    }
    target = 1;
  } else if (isOpen()) {
    closedAt = now;
  }
  const double dt = last ? now - *last : 0;
  last = now;
  // Exponential easing, so the result does not depend on the frame rate: two steps of 0.05 s move
  // the flow exactly as far as one of 0.1 s. The first frame has no predecessor, so its dt is 0
  // and the flow stays put.
  double k = 0;
  if (dt >= kLongestFlowStep) {
    k = 1 - std::exp(-kFlowRate * kLongestFlowStep);
  } else if (dt >= 0) {
    k = 1 - std::exp(-kFlowRate * dt);
  }
  flow += k * (target - flow);
}

// ---- The bar --------------------------------------------------------------------------

VizSandBar::VizSandBar(QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), timeline_(new VizFrameTimeline(this, std::move(clock))) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VizSandBar::setFraction(double fraction) {
  // The value is kept unclamped; draw() limits it. A NaN never equals itself, so setting it again
  // repaints each time.
  if (fraction_ == fraction) return;
  fraction_ = fraction;
  update();
}

void VizSandBar::setFinished(bool finished) {
  if (finished_ == finished) return;
  finished_ = finished;
  update();
}

void VizSandBar::setReduceMotion(std::function<bool()> reduceMotion) {
  reduceMotion_ = std::move(reduceMotion);
  update();
}

QSize VizSandBar::sizeHint() const { return {kPreferredWidth, kHeight}; }

QSize VizSandBar::minimumSizeHint() const { return {static_cast<int>(kMinimumSand), kHeight}; }

void VizSandBar::paintEvent(QPaintEvent*) {
  const double now = timeline_->now();
  // Must precede draw(), which reads the flow of this frame. A NaN fraction compares false here
  // and so pours nothing.
  clock_.note(now, !finished_ && fraction_ < kStopPouringAt);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  draw(painter, QSizeF(width(), height()), now, reduceMotion_ && reduceMotion_());
}

void VizSandBar::draw(QPainter& painter, QSizeF size, double now, bool reduceMotion) const {
  const double w = size.width();
  const double top = size.height() - 8;
  // NaN is tested first because std::clamp would hand it back unchanged and it would spread into
  // the outline.
  const double filled = std::isnan(fraction_) ? 0.0 : std::clamp(fraction_, 0.0, 1.0);
  const double sand = std::max(filled * w, kMinimumSand);

  QPainterPath trough;
  trough.addRoundedRect(QRectF(0, top, w, 7), 2.5, 2.5);
  painter.fillPath(trough, vizQColor(VizSandPalette::trough));
  painter.fillRect(QRectF(0, top, w, 1.5), QColor::fromRgbF(0, 0, 0, 0.55f));

  // The heap under the stream: a mound peaking just behind the sand's head
  // and overhanging it a little, so the pour seems to pile up as it lands.
  const double heap = clock_.flow * kHeapPerFlow;
  QPainterPath outline;
  outline.setFillRule(Qt::WindingFill);
  outline.addRoundedRect(QRectF(0, top + 1, sand, 6), 2, 2);
  if (!reduceMotion && heap > 0.1) {
    outline.moveTo(std::max(0.0, sand - 13), top + 1);
    // A quadratic curve rises to half the height of its control point, hence the factor 2: at full
    // flow the control lies 5.2 above the sand and the mound peaks at 2.6, the height draw()
    // passes to pour() as the landing level.
    outline.quadTo(QPointF(sand - 3, top + 1 - 2 * heap), QPointF(sand + 1.5, top + 1));
    outline.closeSubpath();
  }
  QLinearGradient gradient(QPointF(0, top - heap), QPointF(0, top + 7));
  gradient.setColorAt(0, vizQColor(VizSandPalette::sandTop));
  gradient.setColorAt(1, vizQColor(VizSandPalette::sandBottom));
  painter.fillPath(outline, gradient);

  painter.save();
  // An existing clip is narrowed, not replaced. The save and restore around this keep the clip,
  // blend mode and opacity from reaching the highlight and the stream.
  painter.setClipPath(outline, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  painter.setCompositionMode(QPainter::CompositionMode_Overlay);
  painter.setOpacity(0.6);
  painter.drawImage(QRectF(0, top - 8, VizHeroGrain::kSide, VizHeroGrain::kSide), VizHeroGrain::image());
  painter.restore();

  painter.fillRect(QRectF(1, top + 1, std::max(0.0, sand - 2), 0.75), QColor::fromRgbF(1, 1, 1, 0.16f));

  if (!reduceMotion) pour(painter, sand, top + 1 - heap, now);
}

void VizSandBar::pour(QPainter& painter, double headX, double landY, double now) const {
  const double flow = clock_.flow;
  // Grains still in the air when a pour closes finish their fall (0.42 s)
  // and splash (0.34 s) before the stream goes quiet.
  const bool settling = clock_.closedAt && now - *clock_.closedAt < kFallSeconds + kSplashSeconds;
  // The flow only approaches 0, so a threshold ends the stream; from full flow that takes about
  // ln(1000) / 4 = 1.7 s.
  if (flow <= 0.001 && !clock_.isOpen() && !settling) return;

  // Whether a grain that left the nozzle at `emitted` belongs to a pour.
  auto poured = [&](double emitted) {
    return clock_.openedAt && emitted >= *clock_.openedAt && (!clock_.closedAt || *clock_.closedAt > emitted);
  };

  const double x0 = headX - 2.5;
  QLinearGradient stream(QPointF(0, 0), QPointF(0, landY));
  stream.setColorAt(0, vizQColor(VizSandPalette::amber, 0));
  stream.setColorAt(1, vizQColor(VizSandPalette::amber, 0.32 * flow));
  painter.fillRect(QRectF(x0 - 0.45, 0, 0.9, landY), stream);

  for (int i = 0; i < kFallingGrains; ++i) {
    // Each grain loops through its fall, offset by its index: grain 10 at now = 0.105 has t = 0.25
    // + 0.25 = 0.5 and, as y grows with t squared, a quarter of the drop behind it. Its departure
    // time stays the same during one loop, so it is shown for a whole fall or not at all.
    const double t = fract(static_cast<double>(i) / kFallingGrains + now / kFallSeconds);
    if (!poured(now - kFallSeconds * t)) continue;
    const double side = 0.9 + 0.5 * hash01(i);
    const double dx = std::sin(i * 12.9898) * 0.55 * t;
    const double y = t * t * landY;
    painter.fillRect(QRectF(x0 + dx - side / 2, y - side / 2, side, side),
                     vizQColor(VizSandPalette::grains[i % 4], std::min(t / 0.12, 1.0)));
  }

  for (int i = 0; i < kSplashGrains; ++i) {
    const double t = fract(static_cast<double>(i) / kSplashGrains + now / kSplashSeconds);
    // A splash begins when a grain lands, so the grain left the nozzle one full fall earlier.
    if (!poured(now - kSplashSeconds * t - kFallSeconds)) continue;
    const double reach = (2.5 + 5 * hash01(i + 101)) * (i % 3 == 0 ? 1 : -1);
    const double height = 1.2 + 2.2 * hash01(i + 211);
    // The term 4t(1 - t) is 0 at both ends and 1 at t = 0.5, so the arc peaks at exactly `height`.
    const QPointF at(x0 + reach * t, landY - 4 * height * t * (1 - t));
    painter.fillRect(QRectF(at.x() - 0.5, at.y() - 0.5, 1, 1),
                     vizQColor(VizSandPalette::grains[(i + 1) % 4], 0.85 * (1 - t)));
  }

  const QRectF glow(x0 - 7, landY - 6, 14, 9);
  QRadialGradient light(glow.center(), 7);
  light.setColorAt(0, vizQColor(VizSandPalette::sandTop, 0.22 * flow));
  light.setColorAt(1, vizQColor(VizSandPalette::sandTop, 0));
  painter.setBrush(light);
  painter.drawEllipse(glow);
  painter.setBrush(Qt::NoBrush);
}

}  // namespace tw
