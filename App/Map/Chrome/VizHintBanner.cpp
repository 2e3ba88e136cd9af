/*
 * Explains hold-to-delete in a card that springs in, rests, then fades and unmounts on its own or
 * closes on its button. Three flags, mounted_, popped_ and faded_, give the phase, while two
 * numbers, pop_ and fade_, say how the card is drawn at this moment. showHint() and dismiss()
 * queue timer steps that change the flags through setFlags() and the numbers through animateTo().
 * Both lead to applyLook(), which picks the live card or a picture of it painted by paintEvent().
 */
#include "App/Map/Chrome/VizHintBanner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Stage/VizDeleteGesture.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

constexpr double kRadius = 13;
constexpr double kHiddenScale = 0.94;
constexpr double kHiddenOffset = -10;
// The spring: response 0.34 s, damping fraction 0.78, over the pop time.
constexpr double kSpringResponse = 0.34;
constexpr double kSpringDamping = 0.78;
// A custom easing curve is a plain function pointer that carries no state, so animateTo() leaves
// the pop's length here for springCurve(). All banners share it.
double gPopSeconds = 0.7;

// Turns the animation's 0 to 1 into seconds on the spring: halfway through 700 ms is 0.5 x 0.7 =
// 0.35 s. The end is forced to exactly 1, so the card lands at full size even if the spring has
// not settled.
qreal springCurve(qreal progress) {
  if (progress >= 1) return 1;
  return vizSpringProgress(progress * gPopSeconds, kSpringResponse, kSpringDamping);
}

// The pointer with two click arcs, 20 pt wide, in lilac.
class ClickSymbol final : public QWidget {
 public:
  explicit ClickSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(20, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = VizDeleteHintBanner::lilac();
    QPainterPath arrow;
    arrow.moveTo(8, 7);
    arrow.lineTo(8, 20);
    arrow.lineTo(11, 17);
    arrow.lineTo(13.5, 21.5);
    arrow.lineTo(15.2, 20.6);
    arrow.lineTo(12.8, 16.2);
    arrow.lineTo(17, 16);
    arrow.closeSubpath();
    painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    // Angles count in sixteenths of a degree, so this arc spans 35 to 145 degrees. Both rectangles
    // are centred on (8, 7), the arrow's tip.
    painter.drawArc(QRectF(3.5, 2.5, 9, 9), 35 * 16, 110 * 16);
    painter.drawArc(QRectF(0.5, -0.5, 15, 15), 40 * 16, 100 * 16);
  }
};

// The card: translucent dark surface with a hairline, holding the row.
class Card final : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.16f, 0.16f, 0.19f, 0.85f));  // the material
    painter.drawRoundedRect(shape, kRadius, kRadius);
    painter.setBrush(QColor::fromRgbF(0.07f, 0.07f, 0.09f, 0.62f));
    painter.drawRoundedRect(shape, kRadius, kRadius);
    painter.setPen(QPen(vizWhite(0.13), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, kRadius, kRadius);
  }
};

}  // namespace

QString VizDeleteHintBanner::bodyText(bool longClickDelete) {
  if (longClickDelete) {
    return QStringLiteral(
        "Press and hold anything on the map for two seconds and it drops into the can. Nothing leaves your disk "
        "until you empty the can.");
  }
  return QStringLiteral(
      "Holding the left button on an item for two seconds drops it into the can. Switch on \u201CLong-click to "
      "delete\u201D \u2014 beside the can, or in the Edit menu \u2014 to use it.");
}

VizDeleteHintBanner::VizDeleteHintBanner(QWidget* parent)
    : VizDeleteHintBanner(platform::Preferences::standard(), Timing{}, parent) {}

VizDeleteHintBanner::VizDeleteHintBanner(std::shared_ptr<platform::Preferences> preferences, Timing timing,
                                         QWidget* parent)
    : QWidget(parent),
      preferences_(std::move(preferences)),
      timing_(timing),
      reduceMotion_([] { return ReduceMotion::current(); }) {
  setAttribute(Qt::WA_TranslucentBackground);
  card_ = new Card(this);
  card_->setFixedWidth(kWidth);
  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(13, 11, 13, 11);
  row->setSpacing(10);
  row->setAlignment(Qt::AlignTop);
  auto* symbol = new ClickSymbol(card_);
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* title = title_ = new QLabel(QStringLiteral("Hold to delete"), card_);
  title->setFont(vizFont(*title, 13, QFont::DemiBold));
  QPalette white = title->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(white);
  column->addWidget(title);
  body_ = new QLabel(card_);
  body_->setWordWrap(true);
  body_->setFont(vizFont(*body_, 11.5, QFont::Normal));
  QPalette dim = body_->palette();
  dim.setColor(QPalette::WindowText, vizWhite(0.68));
  body_->setPalette(dim);
  column->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 3, 0, 0);
  buttons->addStretch(1);
  QPointer<VizDeleteHintBanner> self(this);
  button_ = new VizCapsuleButton(QStringLiteral("Understood"), QStringLiteral("checkmark"), false, false, [self] {
    if (self) self->dismiss();
  }, card_);
  buttons->addWidget(button_);
  column->addLayout(buttons);
  row->addLayout(column, 1);
  card_->adjustSize();
  card_->hide();

  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  // The last value arrives while the animation still counts as running, which keeps the live card
  // hidden; this call after the end swaps it in.
  connect(animation_, &QVariantAnimation::finished, this, &VizDeleteHintBanner::applyLook);

  connect(&VizDeleteGestureNotifier::shared(), &VizDeleteGestureNotifier::deleteGestureUsed, this,
          &VizDeleteHintBanner::showHint);
  observer_ = vizFollowPreference(preferences_, kLongClickKey, this, [this] { rereadText(); });
  // Measures the labels and the button, so they must exist by now; applyLook() likewise reads the
  // animation's state.
  rereadText();
  applyLook();
}

VizDeleteHintBanner::~VizDeleteHintBanner() {
  if (preferences_ && observer_) preferences_->removeObserver(observer_);
}

QSize VizDeleteHintBanner::sizeHint() const { return QSize(kWidth, card_->height()); }

// A full run passes entering (mounted only), shown, fading and hidden. dismiss() clears popped_ as
// it sets faded_, and that alone tells closing from fading.
VizDeleteHintBanner::Phase VizDeleteHintBanner::phase() const {
  if (!mounted_) return Phase::hidden;
  if (faded_) return popped_ ? Phase::fading : Phase::closing;
  return popped_ ? Phase::shown : Phase::entering;
}

void VizDeleteHintBanner::rereadText() {
  body_->setText(bodyText(preferences_ && preferences_->boolean(kLongClickKey).value_or(false)));
  // The card is exactly kWidth wide and as tall as its wrapped text needs.
  const int textWidth = kWidth - 13 * 2 - 20 - 10;
  const int height = 11 * 2 + title_->sizeHint().height() + 4 + body_->heightForWidth(textWidth) + 4 + 3 +
                     button_->sizeHint().height();
  card_->setFixedSize(kWidth, height);
  updateGeometry();
  update();
}

void VizDeleteHintBanner::showHint() {
  // Hidden by the tuning console: not in the view tree, so the hint is kept.
  if (isHidden()) return;
  // Without preferences nothing is remembered, so the hint can come back with a later gesture;
  // mounted_ then keeps a second gesture from restarting a run in progress.
  if (preferences_ && preferences_->boolean(kHintShownKey).value_or(false)) return;
  if (mounted_) return;
  if (preferences_) preferences_->setBoolean(kHintShownKey, true);
  const unsigned token = ++run_;
  pop_ = 0;
  fade_ = 0;
  setFlags(true, false, false);
  QPointer<VizDeleteHintBanner> self(this);
  // Wraps a step so that it runs only while the banner lives and no later showHint() or dismiss()
  // has raised run_. The timers are not cancelled; stale ones fire and do nothing.
  auto guarded = [self, token](auto step) {
    return [self, token, step] {
      if (self && self->run_ == token) step(*self);
    };
  };
  QTimer::singleShot(0, this, guarded([](VizDeleteHintBanner& b) {
    // The spring first: marked popped before it runs, the card would show
    // at rest, whole, until its first frame.
    b.animateTo(1, 0, b.timing_.popMs, true);
    // With reduce motion animateTo() has jumped to the end while popped_ was still false, so the
    // applyLook() inside setFlags() is what brings up the live card.
    b.setFlags(true, true, false);
  }));
  QTimer::singleShot(timing_.fadeAtMs, this, guarded([](VizDeleteHintBanner& b) {
    // Here the flags go first: faded_ hides the live card and leaves the picture, which can be
    // drawn fading.
    b.setFlags(true, true, true);
    b.animateTo(1, 1, b.timing_.fadeMs, false);
  }));
  QTimer::singleShot(timing_.unmountAtMs, this, guarded([](VizDeleteHintBanner& b) {
    b.animation_->stop();
    b.pop_ = 0;
    b.fade_ = 0;
    b.setFlags(false, false, false);
  }));
}

// Raising run_ first makes the pending fade and unmount steps stale. pop_ and fade_ then move
// together, so opacity falls by their product: from rest, halfway along the curve gives 0.5 x (1 -
// 0.5) = 0.25.
void VizDeleteHintBanner::dismiss() {
  const unsigned token = ++run_;
  if (!mounted_) return;
  setFlags(true, false, true);
  animateTo(0, 1, timing_.closeMs, false);
  QPointer<VizDeleteHintBanner> self(this);
  QTimer::singleShot(timing_.closeUnmountMs, this, [self, token] {
    if (!self || self->run_ != token) return;
    self->animation_->stop();
    self->pop_ = 0;
    self->fade_ = 0;
    self->setFlags(false, false, false);
  });
}

void VizDeleteHintBanner::setReduceMotion(std::function<bool()> reduceMotion) {
  reduceMotion_ = std::move(reduceMotion);
}

void VizDeleteHintBanner::setFlags(bool mounted, bool popped, bool faded) {
  const bool changed = mounted != mounted_ || popped != popped_ || faded != faded_;
  mounted_ = mounted;
  popped_ = popped;
  faded_ = faded;
  // Runs even when no flag changed, and before the signal, so a listener finds the look up to
  // date.
  applyLook();
  if (changed) emit phaseChanged();
}

void VizDeleteHintBanner::animateTo(double pop, double fade, int ms, bool spring) {
  animation_->stop();
  // Drops the previous call's valueChanged handler, which would go on writing pop_ and fade_ from
  // its own start values. It also drops the finished connection, hence the next line.
  animation_->disconnect(this);
  connect(animation_, &QVariantAnimation::finished, this, &VizDeleteHintBanner::applyLook);
  if (reduceMotion_ && reduceMotion_()) {
    pop_ = pop;
    fade_ = fade;
    applyLook();
    return;
  }
  // Starting from the present values lets one run take over from another without a jump: dismissed
  // at pop_ 0.6, the card shrinks from 0.6.
  const double fromPop = pop_;
  const double fromFade = fade_;
  if (spring) {
    gPopSeconds = ms / 1000.0;
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    animation_->setEasingCurve(curve);
  } else {
    animation_->setEasingCurve(QEasingCurve::OutCubic);
  }
  animation_->setDuration(std::max(1, ms));
  connect(animation_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
    const double t = value.toDouble();
    pop_ = fromPop + (pop - fromPop) * t;
    fade_ = fromFade + (fade - fromFade) * t;
    applyLook();
  });
  animation_->start();
}

void VizDeleteHintBanner::applyLook() {
  // The live card shows only at rest; in motion a picture of it is drawn
  // scaled, moved and faded.
  const bool atRest = mounted_ && popped_ && !faded_ && animation_->state() != QAbstractAnimation::Running;
  card_->setVisible(atRest);
  setAttribute(Qt::WA_TransparentForMouseEvents, !mounted_ || faded_);
  update();
}

void VizDeleteHintBanner::paintEvent(QPaintEvent*) {
  if (!mounted_ || card_->isVisible()) return;
  const double alpha = opacity();
  if (alpha <= 0.001) return;
  const QPixmap picture = card_->grab();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The spring may carry pop_ past 1, but an opacity must stay within 0 to 1.
  painter.setOpacity(std::clamp(alpha, 0.0, 1.0));
  const double scale = kHiddenScale + (1 - kHiddenScale) * pop_;
  const double right = card_->width();
  // Scales about the top-right corner: the origin moves there, scales and moves back. At pop_ 0.5
  // the scale is 0.97 and the picture sits 5 higher, its left edge at 320 - 310.4 = 9.6.
  painter.translate(right, kHiddenOffset * (1 - pop_));
  painter.scale(scale, scale);
  painter.translate(-right, 0);
  painter.drawPixmap(0, 0, picture);
}

}  // namespace tw
