/*
 * Decides which moment of the sand is drawn and leaves the drawing to the field. paintEvent() and
 * outside callers meet in drawFrame(), which samples the clock, the tap and the landed flag into
 * lastFrame_ and passes that sample on. The setters store their value and ask for a repaint.
 */
#include "App/Start/VizHeroSandstorm.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <utility>

#include "App/Start/VizScanFractionTap.hpp"

namespace tw {

namespace {

// With reduce motion the sand moves at most ten times a second.
constexpr double kReducedInterval = 0.1;

}  // namespace

// field_ reads the clock through timeline_ in its initialiser, so timeline_ must stay declared
// before it.
VizHeroSandstorm::VizHeroSandstorm(std::vector<VizHeroWedge> wedges, std::shared_ptr<const VizScanFractionTap> tap,
                                   bool landed, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      tap_(std::move(tap)),
      wedges_(std::move(wedges)),
      landed_(landed),
      field_(timeline_->now()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Decoration only: the disk speaks for it.
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void VizHeroSandstorm::setWedges(std::vector<VizHeroWedge> wedges) {
  if (wedges_ == wedges) return;
  wedges_ = std::move(wedges);
  update();
}

void VizHeroSandstorm::setLanded(bool landed) {
  if (landed_ == landed) return;
  landed_ = landed;
  update();
}

void VizHeroSandstorm::setReduceMotion(std::function<bool()> reduceMotion) {
  reduceMotion_ = std::move(reduceMotion);
  update();
}

void VizHeroSandstorm::drawFrame(QPainter& painter, QSizeF size, double scale, double now) {
  const bool reduced = reduceMotion();
  // A paint between the reduced frames shows the last frame again.
  const bool held = reduced && lastFrame_ && now - lastFrame_->now < kReducedInterval;
  // With reduced motion, a frame taken at 5.00 is reused at 5.04 and replaced at 5.11. Time,
  // fraction and landed are held together so they always belong to one moment; the wedges are not
  // held, and new ones show at once.
  if (!held) lastFrame_ = Frame{now, tap_ ? tap_->value : 0, landed_};
  field_.draw(painter, size, scale, lastFrame_->now, lastFrame_->fraction, wedges_, lastFrame_->landed, reduced);
}

QSize VizHeroSandstorm::sizeHint() const { return {220, 220}; }

void VizHeroSandstorm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(painter, QSizeF(size()), devicePixelRatioF(), timeline_->now());
}

}  // namespace tw
