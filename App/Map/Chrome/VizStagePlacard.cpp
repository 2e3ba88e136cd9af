#include "App/Map/Chrome/VizStagePlacard.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

const QString kHead = QStringLiteral("SYSTEM FOLDER");
const QString kReason = QStringLiteral("Linux needs this one \u2014 deletion forbidden");
constexpr int kPadX = 14;
constexpr int kPadTop = 9;
constexpr int kPadBottom = 11;
constexpr int kShadow = 18;  // room for the glow around the card

QFont headFont(const QPaintDevice& device) {
  QFont font = vizFont(device, 11, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
  return font;
}

}  // namespace

VizDeniedPlacard::VizDeniedPlacard(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void VizDeniedPlacard::setName(QString name) {
  if (name == name_) return;
  name_ = std::move(name);
  updateGeometry();
  update();
}

QString VizDeniedPlacard::shownName() const {
  const QString condensed = QString::fromStdString(vizCondensedName(name_.toStdString()));
  return QFontMetricsF(vizFont(*this, 13, QFont::Bold)).elidedText(condensed, Qt::ElideRight, kMaxNameWidth);
}

QSize VizDeniedPlacard::sizeHint() const {
  const QFontMetricsF head(headFont(*this));
  const QFontMetricsF nameMetrics(vizFont(*this, 13, QFont::Bold));
  const QFontMetricsF reason(vizFont(*this, 11, QFont::Medium));
  const double inner = std::max({head.horizontalAdvance(kHead), nameMetrics.horizontalAdvance(shownName()),
                                 reason.horizontalAdvance(kReason)});
  const double width = std::max<double>(kMinWidth, inner + 2 * kPadX);
  const double height = kPadTop + head.height() + 2 + nameMetrics.height() + 2 + 2 + reason.height() + kPadBottom;
  return QSize(static_cast<int>(std::ceil(width)) + 2 * kShadow, static_cast<int>(std::ceil(height)) + 2 * kShadow);
}

void VizDeniedPlacard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  // The red glow, then the dark drop shadow, as soft rings.
  painter.setPen(Qt::NoPen);
  for (int ring = 16; ring >= 1; ring -= 3) {
    painter.setBrush(QColor::fromRgbF(1, 0, 0, static_cast<float>(0.6 * 0.09 * (1 - ring / 17.0))));
    painter.drawRoundedRect(card.adjusted(-ring, -ring, ring, ring), 4 + ring, 4 + ring);
  }
  for (int ring = 9; ring >= 1; ring -= 2) {
    painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.55 * 0.12 * (1 - ring / 10.0))));
    painter.drawRoundedRect(card.translated(0, 6).adjusted(-ring, -ring, ring, ring), 4 + ring, 4 + ring);
  }
  QLinearGradient fill(card.topLeft(), card.bottomRight());
  fill.setColorAt(0, QColor::fromRgbF(0.28f, 0.10f, 0.10f));
  fill.setColorAt(0.5, QColor::fromRgbF(0.18f, 0.06f, 0.07f));
  fill.setColorAt(1, QColor::fromRgbF(0.24f, 0.08f, 0.09f));
  painter.setBrush(fill);
  painter.drawRoundedRect(card, 4, 4);

  const QFont head = headFont(*this);
  const QFont nameFont = vizFont(*this, 13, QFont::Bold);
  const QFont reasonFont = vizFont(*this, 11, QFont::Medium);
  double y = card.top() + kPadTop;
  auto line = [&](const QFont& font, const QColor& color, const QString& text) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(card.left(), y, card.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    y += metrics.height();
  };
  line(head, QColor::fromRgbF(1.0f, 0.62f, 0.58f), kHead);
  y += 2;
  line(nameFont, Qt::white, shownName());
  y += 4;
  line(reasonFont, QColor::fromRgbF(0.95f, 0.82f, 0.80f), kReason);
}

VizDeniedOverlay::VizDeniedOverlay(VizStageBridge& bridge, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), bridge_(bridge) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  placard_ = new VizDeniedPlacard(QString(), this);
  placard_->hide();
  fade_ = new VizOpacityTransition(*placard_, std::move(clock));
  connect(&bridge_, &VizStageBridge::deniedChanged, this, &VizDeniedOverlay::sync);
  sync();
}

void VizDeniedOverlay::sync() {
  const std::optional<VizDeniedState>& denied = bridge_.denied();
  if (!denied) {
    shownSeq_ = -1;
    fade_->setPresented(false);
    return;
  }
  shownSeq_ = denied->seq;
  placard_->setName(QString::fromStdString(denied->name));
  place();
  fade_->setPresented(true);
}

void VizDeniedOverlay::place() {
  const QSize size = placard_->sizeHint();
  placard_->setGeometry(width() / 2 - size.width() / 2, VizDeniedPlacard::kCentreY - size.height() / 2, size.width(), size.height());
}

void VizDeniedOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace tw
