/*
 * Paints a round, clickable disk gauge and animates it on one clock. Setters store what is shown
 * and call update(); changes of hover, scanning and first showing aim an Ease, which paintEvent
 * reads at the timeline's current time, so no animation state is stepped from frame to frame. Each
 * paint draws the rings or the sand under a rotation, then the hub's disc and gauge, then the
 * text. reconsiderFrames follows whatever may start or end motion, paint included, and tells the
 * timeline whether frames are wanted and how densely. The spin is stored as a base angle plus a
 * start time, not as a running angle.
 */
#include "App/Start/VizHeroDisk.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "App/Start/VizHeroSandstorm.hpp"
#include "App/Start/VizQColor.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Support/Format.hpp"

namespace tw {

namespace {

constexpr double kStartScale = 0.93;
constexpr double kHoverScale = 1.015;
constexpr double kHubGap = 4;  // between the gauge and ring 1's hole
// As a share of a turn this is 1.44 degrees, so an empty volume still shows a mark at 12 o'clock.
constexpr double kSmallestArc = 0.004;
constexpr double kNumberPixels = 40;
constexpr double kCaptionPixels = 10.5;
constexpr double kShortestNumber = 0.6;  // of its size, when it must shrink to fit
constexpr VizRGB kHubCentre{0.055f, 0.06f, 0.085f};
constexpr VizRGB kHubEdge{0.02f, 0.022f, 0.032f};
constexpr VizRGB kRed{0.94f, 0.42f, 0.40f};
constexpr VizRGB kAmber{0.96f, 0.78f, 0.42f};
constexpr VizRGB kGreen{0.42f, 0.83f, 0.55f};
const QString kLabel = QStringLiteral("Scan this disk");

// Fast first, slow at the end: half the time gives 0.75 of the way. The clamp keeps a time before
// the start or past the end from leaving 0...1.
double easeOut(double progress) {
  static const QEasingCurve curve(QEasingCurve::OutQuad);
  return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

QFont pixelFont(double pixels, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setWeight(weight);
  return font;
}

// Format::freeSpace split at its space: the number and the unit.
std::pair<QString, QString> freeParts(int64_t freeBytes) {
  // value() yields an empty string for a missing part, so a text without a space, or with nothing
  // in it, needs no check here. hubNumber and hubCaption handle the empty parts.
  const QStringList parts = QString::fromStdString(Format::freeSpace(freeBytes)).split(' ', Qt::SkipEmptyParts);
  return {parts.value(0), parts.value(1)};
}

}  // namespace

// Aiming again at the current target leaves a running ease alone instead of restarting it.
// Otherwise the value reached so far becomes the new start, so a reversal midway does not jump;
// at(now) must therefore be read before any of the other fields change.
void VizHeroDisk::Ease::aim(double value, double now, double duration) {
  if (value == to) return;
  from = at(now);
  to = value;
  startedAt = now;
  seconds = duration;
}

// A fresh Ease has zero seconds and simply rests at its target, which also avoids the division by
// zero below.
double VizHeroDisk::Ease::at(double now) const {
  if (seconds <= 0 || now >= startedAt + seconds) return to;
  return from + (to - from) * easeOut((now - startedAt) / seconds);
}

VizHeroDisk::VizHeroDisk(std::shared_ptr<const VizScanFractionTap> tap, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), timeline_(new VizFrameTimeline(this, std::move(clock))), tap_(std::move(tap)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(kLabel);
  setDiskSize(kDefaultSize);
  setFraction(0);
  reconsiderFrames();
}

void VizHeroDisk::setFraction(double fraction) {
  fraction_ = fraction;
  setAccessibleDescription(accessibleValue(freeBytes_, fraction_));
  update();
}

void VizHeroDisk::setFreeBytes(int64_t bytes) {
  freeBytes_ = bytes;
  setAccessibleDescription(accessibleValue(freeBytes_, fraction_));
  update();
}

// The rings' cache does not know which wedges it was drawn from, so it must be dropped here. The
// sand gets the same list to stay in step. Only a change between empty and not empty affects
// spinAllowed, so other changes leave the spin running untouched.
void VizHeroDisk::setWedges(std::vector<VizHeroWedge> wedges) {
  if (wedges_ == wedges) return;
  const bool wasEmpty = wedges_.empty();
  wedges_ = std::move(wedges);
  ringsLayer_ = QImage();
  if (sandstorm_) sandstorm_->setWedges(wedges_);
  if (wasEmpty != wedges_.empty()) restartSpin();
  update();
}

void VizHeroDisk::setScanning(bool scanning) {
  if (scanning_ == scanning) return;
  scanning_ = scanning;
  const double now = timeline_->now();
  if (scanning_) {
    // Each scan gets sand of its own, timed from its first frame.
    if (sandstorm_) sandstorm_->deleteLater();
    // The sand reads the disk's own timeline as its clock, so its times and the `now` that
    // paintEvent passes to drawFrame agree. It also starts from the current landed_, which may
    // have been set before the scan.
    sandstorm_ = new VizHeroSandstorm(wedges_, tap_, landed_, this, [timeline = timeline_] { return timeline->now(); });
    sandstorm_->setReduceMotion(reduceMotion_);
    sandstorm_->hide();  // drawn into the disk's own layer
  }
  scanMix_.aim(scanning_ ? 1 : 0, now, kScanFadeSeconds);
  // A scan suppresses the hover look but not hovering_ itself, so when the scan ends with the
  // pointer still on the disk, the hover look fades back in without a mouse move.
  hover_.aim(hovering_ && !scanning_ ? 1 : 0, now, kScanFadeSeconds);
  setToolTip(scanning_ ? QString() : kLabel);
  reconsiderFrames();
  update();
}

void VizHeroDisk::setLanded(bool landed) {
  landed_ = landed;
  if (sandstorm_) sandstorm_->setLanded(landed);
  update();
}

// The widget's side is rounded up to whole points while size_ keeps its fraction; painting and hit
// testing work from size_ around the widget's centre.
void VizHeroDisk::setDiskSize(double size) {
  size_ = std::max(size, 0.0);
  ringsLayer_ = QImage();
  const int side = static_cast<int>(std::ceil(size_));
  setFixedSize(side, side);
  update();
}

void VizHeroDisk::setAction(std::function<void()> action) { action_ = std::move(action); }

void VizHeroDisk::setReduceMotion(std::function<bool()> reduceMotion) {
  reduceMotion_ = std::move(reduceMotion);
  if (sandstorm_) sandstorm_->setReduceMotion(reduceMotion_);
  restartSpin();
}

void VizHeroDisk::setActiveProbe(std::function<bool()> active) {
  active_ = std::move(active);
  restartSpin();
}

bool VizHeroDisk::spinAllowed() const {
  const bool active = active_ ? active_() : isActiveWindow();
  return !reduceMotion() && active && !wedges_.empty();
}

// A turn of 240 seconds is 1.5 degrees a second: 60 seconds after a start at base 30 the angle is
// 120.
double VizHeroDisk::spin() const {
  if (!spinStartedAt_) return spinBase_;
  return spinBase_ + 360 * (timeline_->now() - *spinStartedAt_) / kSpinSeconds;
}

// Rebases the spin at the angle shown now, so starting, freezing or calling this while already
// spinning causes no jump. spin() has to be read before spinStartedAt_ changes. Until the first
// show it does nothing; showEvent sets appeared_ before calling it.
void VizHeroDisk::restartSpin() {
  if (!appeared_) return;
  spinBase_ = std::fmod(spin(), 360.0);
  if (spinAllowed()) {
    spinStartedAt_ = timeline_->now();
  } else {
    spinStartedAt_.reset();  // frozen where it is
  }
  reconsiderFrames();
  update();
}

QString VizHeroDisk::hubNumber(int64_t freeBytes) {
  const QString number = freeParts(freeBytes).first;
  return number.isEmpty() ? QStringLiteral("—") : number;
}

QString VizHeroDisk::hubCaption(int64_t freeBytes) {
  const QString unit = freeParts(freeBytes).second;
  return unit.isEmpty() ? QStringLiteral(" FREE") : unit + QStringLiteral(" FREE");
}

// A NaN fraction fails both comparisons and comes out green, matching the smallest arc that
// drawGauge gives it.
QColor VizHeroDisk::gaugeTint(double fraction) {
  if (fraction >= 0.9) return vizQColor(kRed);
  if (fraction >= 0.7) return vizQColor(kAmber);
  return vizQColor(kGreen);
}

// A non-finite fraction is read out as 0 percent, since lround has no defined result for it. A
// finite one is rounded but not clamped.
QString VizHeroDisk::accessibleValue(int64_t freeBytes, double fraction) {
  const double percent = std::isfinite(fraction) ? fraction * 100 : 0;
  return QString::fromStdString(Format::freeSpace(freeBytes)) + QStringLiteral(" free, ") +
         QString::number(std::lround(percent)) + QStringLiteral(" percent full");
}

QSize VizHeroDisk::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

// The circle is that of the unscaled disk: the growth on hover does not widen it, and the corners
// of the widget's square are outside it.
bool VizHeroDisk::onDisk(QPointF point) const {
  const QPointF centre = QRectF(rect()).center();
  return std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= size_ / 2;
}

void VizHeroDisk::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  hover_.aim(hovering_ && !scanning_ ? 1 : 0, timeline_->now(), kHoverSeconds);
  reconsiderFrames();
  update();
}

void VizHeroDisk::mouseMoveEvent(QMouseEvent* event) { setHovering(onDisk(event->position())); }

void VizHeroDisk::leaveEvent(QEvent*) { setHovering(false); }

// A press outside the circle, or with another button, is ignored so that Qt offers it to the
// parent widget.
void VizHeroDisk::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton && onDisk(event->position());
  if (!pressed_) event->ignore();
}

void VizHeroDisk::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs both press and release on the disk, so dragging off before letting go cancels
  // it. pressed_ is read first and cleared before the action runs.
  const bool click = pressed_ && event->button() == Qt::LeftButton && onDisk(event->position());
  pressed_ = false;
  if (click && !scanning_ && action_) action_();
}

void VizHeroDisk::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The fade-in belongs to the first show only; hiding and showing the disk again does not replay
  // it.
  if (appeared_) return;
  appeared_ = true;
  appear_.aim(1, timeline_->now(), kAppearSeconds);
  restartSpin();
}

void VizHeroDisk::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // With a probe set, the window's own activation does not decide the spin, so it is not a reason
  // to restart it here.
  if (event->type() == QEvent::ActivationChange && !active_) restartSpin();
}

void VizHeroDisk::reconsiderFrames() {
  const double now = timeline_->now();
  // Sand counts as motion for as long as the object exists, even after its fade has ended. That
  // guarantees the further paint in which paintEvent removes it.
  const bool eased = appear_.running(now) || hover_.running(now) || scanMix_.running(now) || sandstorm_ != nullptr;
  // Turning alone, the disk needs a frame only when its rim has moved by a
  // device pixel, the least step its layer, drawn to the nearest pixel,
  // shows all along the rim: on the start screen's disk of 440 points that
  // is between five and six a second, where each frame also costs the
  // window's whole composition once a map's stage has made the window an
  // OpenGL one.
  timeline_->setPace(eased ? 0 : turnPace());
  timeline_->setWanted(eased || spinStartedAt_.has_value());
}

// One pixel along the rim is 1 / rim radians, and a full turn of 2 pi takes kSpinSeconds. For 440
// points at ratio 1 the rim is 210 pixels, giving about 0.18 seconds; at ratio 2 it is half that.
// A disk too small to have a rim returns 0 rather than dividing by it.
double VizHeroDisk::turnPace() const {
  const double rim = (size_ / 2 - kRingInset) * devicePixelRatioF();
  if (!(rim > 0)) return 0;
  return 1 / rim * kSpinSeconds / (2 * std::numbers::pi);
}

const QImage& VizHeroDisk::ringsLayer(QSizeF size, double scale) {
  const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale)));
  // Compares pixel size and ratio only: a 220-point canvas at ratio 2 needs 440 by 440 pixels. A
  // cleared layer has size 0 by 0 and so fails the test, which is how setWedges and setDiskSize
  // force a redraw.
  if (ringsLayer_.size() != pixels || ringsLayer_.devicePixelRatio() != scale) {
    ringsLayer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    ringsLayer_.setDevicePixelRatio(scale);
    ringsLayer_.fill(Qt::transparent);
    QPainter painter(&ringsLayer_);
    VizHeroRings::drawRings(painter, size, wedges_);
  }
  return ringsLayer_;
}

double VizHeroDisk::hubRadius() const { return (size_ / 2 - kGaugeWidth - kHubGap) * VizHeroRings::kHubShare; }

const QImage& VizHeroDisk::faceLayer(double scale, double hoverMix) {
  const double ratio = devicePixelRatioF();
  // The key must hold everything drawHubDisc and drawGauge depend on; a new input to either has to
  // join FaceKey or the old picture stays. The free space is absent because drawHubText draws
  // outside this layer. While the hover eases, scale and hoverMix differ from frame to frame and
  // the layer is redrawn.
  const FaceKey key{size(), ratio, size_, scale, hoverMix, fraction_};
  if (faceLayer_.isNull() || !(faceKey_ == key)) {
    faceKey_ = key;
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    faceLayer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    faceLayer_.setDevicePixelRatio(ratio);
    faceLayer_.fill(Qt::transparent);
    QPainter painter(&faceLayer_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    drawHubDisc(painter, centre, hoverMix);
    drawGauge(painter, QRectF(centre.x() - size_ / 2, centre.y() - size_ / 2, size_, size_), hoverMix);
  }
  return faceLayer_;
}

void VizHeroDisk::drawHubDisc(QPainter& painter, QPointF centre, double hoverMix) const {
  const double c = hubRadius();
  if (c <= 0) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  // Shadow: black 0.55 at the hub's edge, gone 14 points out.
  const double shadow = 14;
  // The gradient spans the hub plus the shadow, so the hub's edge lies at c / (c + 14); for a hub
  // of radius 44 that is about 0.76. Black holds its strength up to there and fades out beyond.
  QRadialGradient shade(centre, c + shadow);
  shade.setColorAt(0, QColor(0, 0, 0, 140));
  shade.setColorAt(c / (c + shadow), QColor(0, 0, 0, 140));
  shade.setColorAt(1, QColor(0, 0, 0, 0));
  painter.setBrush(shade);
  painter.drawEllipse(centre, c + shadow, c + shadow);

  QRadialGradient fill(centre, c);
  fill.setColorAt(0, vizQColor(kHubCentre));
  fill.setColorAt(1, vizQColor(kHubEdge));
  painter.setBrush(fill);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(0.08 + 0.08 * hoverMix)), 1));
  painter.drawEllipse(centre, c, c);
  painter.restore();
}

void VizHeroDisk::drawHubText(QPainter& painter, QPointF centre) const {
  const double c = hubRadius();
  if (c <= 0) return;
  painter.save();
  // The number shrinks (to 0.6 at most) rather than leave the hub.
  const QString number = hubNumber(freeBytes_);
  QFont numberFont = pixelFont(kNumberPixels, QFont::DemiBold);
  // The text may take 86 percent of the hub's diameter. With a radius of 44 that is about 75
  // points, so a number 100 wide drops from 40 to 30 pixels; the size never falls below 24, even
  // if the number is then still too wide.
  const double room = 2 * c * 0.86;
  const double wide = QFontMetricsF(numberFont).horizontalAdvance(number);
  if (wide > room) numberFont.setPixelSize(static_cast<int>(kNumberPixels * std::max(room / wide, kShortestNumber)));
  QFont captionFont = pixelFont(kCaptionPixels, QFont::Medium);
  captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
  const QFontMetricsF numberMetrics(numberFont);
  const QFontMetricsF captionMetrics(captionFont);
  const double gap = 1;
  // Number and caption are centred as one block, measured after the shrinking so that a smaller
  // number stays centred with its caption.
  const double block = numberMetrics.height() + gap + captionMetrics.height();
  const double top = centre.y() - block / 2;
  painter.setFont(numberFont);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(centre.x() - c, top, 2 * c, numberMetrics.height()), Qt::AlignCenter, number);
  painter.setFont(captionFont);
  painter.setPen(QColor::fromRgbF(1, 1, 1, 0.55f));
  painter.drawText(QRectF(centre.x() - c, top + numberMetrics.height() + gap, 2 * c, captionMetrics.height()),
                   Qt::AlignCenter, hubCaption(freeBytes_));
  painter.restore();
}

void VizHeroDisk::drawGauge(QPainter& painter, QRectF square, double hoverMix) const {
  // A pen paints half its width to each side of the path, so the path is inset by half the gauge's
  // width to keep the track inside the square.
  const QRectF line = square.adjusted(kGaugeWidth / 2, kGaugeWidth / 2, -kGaugeWidth / 2, -kGaugeWidth / 2);
  painter.save();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.075f), kGaugeWidth));
  painter.drawEllipse(line);

  // Clamps to between the smallest arc and a full turn; a negative or NaN fraction takes the
  // smallest arc. drawArc counts sixteenths of a degree, counter-clockwise when positive, so half
  // full becomes a span of -2880.
  const double used = fraction_ >= 0 ? std::max(std::min(fraction_, 1.0), kSmallestArc) : kSmallestArc;
  const int start = 90 * 16;  // 12 o'clock
  const int span = -static_cast<int>(std::lround(used * 360 * 16));  // clockwise
  QColor tint = gaugeTint(fraction_);
  // A soft glow of the tint, stronger while hovered.
  const double glow = 0.16 + 0.18 * hoverMix;
  // Two wider, fainter strokes under the arc imitate a blur: 16 points at 0.35 of the glow, then
  // 11 at 0.6, overlapping so that the light is strongest next to the arc.
  for (const auto& [width, share] : {std::pair{kGaugeWidth + 10.0, 0.35}, std::pair{kGaugeWidth + 5.0, 0.6}}) {
    QColor halo = tint;
    halo.setAlphaF(static_cast<float>(glow * share));
    painter.setPen(QPen(halo, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(line, start, span);
  }
  tint.setAlphaF(static_cast<float>(0.8 + 0.15 * hoverMix));
  painter.setPen(QPen(tint, kGaugeWidth, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(line, start, span);
  painter.restore();
}

void VizHeroDisk::paintEvent(QPaintEvent*) {
  const double now = timeline_->now();
  // Reduced motion and the active probe are plain functions that announce no change, so each paint
  // compares them with the present state. restartSpin makes the two agree, so the update it
  // requests does not repeat itself.
  if (appeared_ && spinAllowed() != spinning()) restartSpin();
  const double appear = appear_.at(now);
  const double hoverMix = hover_.at(now);
  const double sand = scanMix_.at(now);

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const QRectF square(centre.x() - size_ / 2, centre.y() - size_ / 2, size_, size_);
  painter.setOpacity(appear);
  // The two factors multiply: 0.93 at the start of the fade-in, 1 at rest, 1.015 when fully
  // hovered. The translations around it keep the centre fixed.
  const double scale = (kStartScale + (1 - kStartScale) * appear) * (1 + (kHoverScale - 1) * hoverMix);
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);

  // The rings or the sand, turning together.
  const QRectF canvas = square.adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset);
  if (canvas.width() > 0) {
    painter.save();
    painter.translate(centre);
    painter.rotate(spin());
    painter.translate(-centre);
    // The shares add up to 1: with sand at 0.25 the rings are drawn at 0.75. setOpacity replaces
    // the painter's value rather than multiplying it, so appear is factored in again.
    if (sand < 1 && !wedges_.empty()) {
      painter.setOpacity(appear * (1 - sand));
      // The layer's corners are clear, so its turned edges need no
      // smoothing; without it the raster engine turns the image itself on
      // this thread instead of handing spans to its thread pool.
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.drawImage(canvas, ringsLayer(canvas.size(), devicePixelRatioF()));
      painter.setRenderHint(QPainter::Antialiasing);
    }
    if (sandstorm_ && sand > 0) {
      painter.setOpacity(appear * sand);
      painter.translate(canvas.topLeft());
      sandstorm_->drawFrame(painter, canvas.size(), devicePixelRatioF(), now);
    }
    painter.restore();
  }
  // The sand outlives the scan until its fade-out reaches 0, since it is still being drawn. The
  // !scanning_ test spares the sand of a new scan, whose mix also begins at 0.
  if (sandstorm_ && !scanning_ && sand <= 0) {
    sandstorm_->deleteLater();
    sandstorm_ = nullptr;
  }
  if (appear >= 1) {
    painter.save();
    // The layer already contains the scale about the centre, so it is drawn without the painter's
    // transform; otherwise the scale would apply twice.
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), faceLayer(scale, hoverMix));
    painter.restore();
  } else {
    // Fading in, each part takes the opacity on its own, as a cached layer
    // could not.
    drawHubDisc(painter, centre, hoverMix);
    drawGauge(painter, square, hoverMix);
  }
  // Drawn live under the painter's own scale, so the text grows together with the scaled face
  // beneath it.
  drawHubText(painter, centre);
  // Comes last so that it sees eases that have just ended and sand that has just been removed, and
  // can slow or stop the frames.
  reconsiderFrames();
}

}  // namespace tw
