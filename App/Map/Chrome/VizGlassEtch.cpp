/*
 * Places and draws a folder name so that it looks cut into its pane. Each change of the bridge's
 * etch or labels leads to setEtch(), which sizes the block with metrics(), turns the other labels
 * into rectangles with obstacles() and lets band() pick a height. That height becomes the target,
 * and the glide moves currentY_ towards it, repainting on the way. paintEvent() works out the same
 * metrics again from the stored etch and draws one or two lines around currentY_ through
 * etchLine().
 */
#include "App/Map/Chrome/VizGlassEtch.hpp"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// The overlap area that one point of distance from the pane's centre is worth: standing 10 points
// off costs 400, as much as covering 20 x 20 of a pill.
constexpr double kScoreWeight = 40;

// Counts UTF-16 units, not the bytes of the UTF-8 string, so accented names are not taken for
// longer ones.
size_t characters(const std::string& text) { return static_cast<size_t>(QString::fromStdString(text).size()); }

// Three box passes over the alpha of a premultiplied image of one flat
// colour: close enough to a Gaussian of `radius` for soft type.
void blurAlpha(QImage& image, double radius) {
  // Each pass averages 2r + 1 pixels: a radius of 5 gives r = 3, a window of 7. Below a radius of
  // 0.85 r is 0 and the image stays sharp.
  const int r = std::max(0, static_cast<int>(std::lround(radius / 1.7)));
  if (r == 0) return;
  const int w = image.width();
  const int h = image.height();
  std::vector<int> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> QRgb& {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(horizontal ? l : i));
        return row[horizontal ? i : l];
      };
      // The old alphas are copied first, because at(i) is overwritten while the running sum still
      // has to subtract them.
      for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = qAlpha(at(i));
      int sum = 0;
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < length) ? line[static_cast<size_t>(i)] : 0;
      for (int i = 0; i < length; ++i) {
        at(i) = qRgba(0, 0, 0, sum / (2 * r + 1));
        const int out = i - r;
        const int in = i + r + 1;
        if (out >= 0) sum -= line[static_cast<size_t>(out)];
        if (in < length) sum += line[static_cast<size_t>(in)];
      }
    }
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
}

// One etched line of `text` centred in `box`: four blurred copies, back to
// front, and no sharp fill.
void etchLine(QPainter& painter, const QRectF& box, const QString& text, double size, QFont::Weight weight, double k) {
  QFont font = vizFont(*painter.device(), size, weight);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.07 * size);
  // Shrinks to no less than half size to fit the block.
  const double natural = QFontMetricsF(font).horizontalAdvance(text);
  // At size 20 in a box 100 wide, a text of 150 is set at 13.3; one of 250 would need 8, stops at
  // 10, and is then cut by the elision below.
  if (natural > box.width() && natural > 0) {
    const double fitted = std::max(size / 2, size * box.width() / natural);
    font = vizFont(*painter.device(), fitted, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.07 * fitted);
  }
  const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width());
  // Offsets and blurs grow with the type but have floors, so small text keeps visible edges. At
  // size 20, d1 is 0.7, d2 is 2.6 and d3 is 1.2.
  const double d1 = std::max(0.035 * size, 0.7);
  const double d2 = std::max(0.13 * size, 2.2);
  const double d3 = std::max(0.06 * size, 0.8);
  struct Layer {
    QColor colour;
    QPointF offset;
    double blur;
  };
  const Layer layers[] = {
      {QColor::fromRgbF(0, 0, 0, static_cast<float>(0.22 * k)), QPointF(0.55 * d2, d2), std::max(0.13 * size, 2.5)},
      {QColor::fromRgbF(0, 0, 0, static_cast<float>(0.26 * k)), QPointF(0, -d1), 1.3 * d1},
      {QColor::fromRgbF(1, 1, 1, static_cast<float>(0.30 * k)), QPointF(0, d1), 1.1 * d1},
      {QColor::fromRgbF(1, 1, 1, static_cast<float>(0.10 * k)), QPointF(0, 0), d3},
  };
  const double dpr = painter.device()->devicePixelRatioF();
  for (const Layer& layer : layers) {
    // Room for the blur to spread: three passes reach about 1.76 times the blur radius, which the
    // pad covers, so no soft edge is cut off at the image's border.
    const double pad = std::ceil(layer.blur * 2 + 2);
    const QSizeF logical(box.width() + 2 * pad, box.height() + 2 * pad);
    QImage mask((logical * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, which the blur would otherwise smear into the text.
    mask.fill(Qt::transparent);
    {
      // The block ends this painter before blurAlpha() writes to the pixels directly.
      QPainter p(&mask);
      p.setRenderHint(QPainter::TextAntialiasing, true);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(QRectF(pad, pad, box.width(), box.height()), Qt::AlignCenter, shown);
    }
    // The blur counts device pixels while the layer is given in points, hence the factor.
    blurAlpha(mask, layer.blur * dpr);
    // Colour the blurred alpha.
    {
      QPainter p(&mask);
      // SourceIn keeps the mask's alpha and replaces its colour. The fill is opaque; the layer's
      // own alpha comes in once, as opacity, when the mask is drawn.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(QPointF(0, 0), logical), QColor(layer.colour.red(), layer.colour.green(), layer.colour.blue()));
    }
    painter.save();
    // Multiplied, not set, so the fade that paintEvent() put on the painter still applies.
    painter.setOpacity(painter.opacity() * layer.colour.alphaF());
    painter.drawImage(box.topLeft() + layer.offset - QPointF(pad, pad), mask);
    painter.restore();
  }
}

}  // namespace

VizGlassEtchMark::VizGlassEtchMark(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  glide_ = new QVariantAnimation(this);
  glide_->setDuration(kGlideMs);
  QEasingCurve easeOut(QEasingCurve::BezierSpline);
  easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  glide_->setEasingCurve(easeOut);
  connect(glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    currentY_ = value.toDouble();
    update();
  });
}

// The first refresh takes over the present state, since the signals report only later changes.
// Labels trigger it too, because moving pills can change the best height. The bridge is not kept
// alive by the mark; the QPointer turns null when the frame bridge goes.
VizGlassEtchMark* VizGlassEtchMark::overlay(const std::shared_ptr<VizStageBridge>& bridge, QWidget* parent) {
  auto* mark = new VizGlassEtchMark(parent);
  QPointer<VizFrameBridge> frame(&bridge->frame());
  auto refresh = [mark, frame] {
    if (frame) mark->setEtch(frame->glassEtch(), frame->labels());
  };
  refresh();
  connect(frame.data(), &VizFrameBridge::glassEtchChanged, mark, refresh);
  connect(frame.data(), &VizFrameBridge::labelsChanged, mark, refresh);
  return mark;
}

bool VizGlassEtchMark::shows() const { return etch_.has_value() && drawable(etch_->rect); }

bool VizGlassEtchMark::drawable(const QRectF& rect) { return rect.width() >= kMinWidth && rect.height() >= kMinHeight; }

// For a cell of 200 x 150 and 8 characters the width allows 30.9 and the height 25.5, so the title
// is 25.5. The second line would be 8.2 and is raised to 10; with it the block is 176 x 49.5.
// Counting at least 3 characters keeps very short names from growing too large and an empty one
// from dividing by zero.
VizGlassEtchMark::Metrics VizGlassEtchMark::metrics(const VizGlassEtch& etch) {
  const double w = etch.rect.width();
  const double h = etch.rect.height();
  const double n = static_cast<double>(std::max<size_t>(characters(etch.text), 3));
  Metrics m;
  m.title = std::clamp(std::min(0.84 * w / (0.68 * n), 0.17 * h), 11.0, 38.0);
  m.sub = std::max(0.32 * m.title, 10.0);
  m.showSub = h > kSubMinHeight && !etch.sub.empty();
  m.blockWidth = 0.88 * w;
  m.blockHeight = 1.25 * m.title + (m.showSub ? 1.25 * m.sub + 0.2 * m.title : 0);
  return m;
}

double VizGlassEtchMark::opacity(float open) {
  return std::clamp((static_cast<double>(open) - 0.18) / 0.42, 0.0, 1.0);
}

std::vector<QRectF> VizGlassEtchMark::obstacles(const VizGlassEtch& etch, const std::vector<VizLabel>& pills) {
  std::vector<QRectF> result;
  for (const VizLabel& pill : pills) {
    if (pill.id == etch.ownerID || pill.alpha <= 0.25f) continue;
    // Pill sizes are estimated from character counts, not measured: 6.8 points a character plus 10
    // on either side, a second-line character counting as 0.85. With 10 and 12 characters that
    // gives 10.2, a rectangle about 89 x 34 around the pill's position.
    const double chars = std::max(static_cast<double>(characters(pill.text)), 0.85 * static_cast<double>(characters(pill.sub)));
    const double halfWidth = chars * 3.4 + 10;
    const double halfHeight = pill.sub.empty() ? 11 : 17;
    result.emplace_back(pill.pos.x() - halfWidth, pill.pos.y() - halfHeight, 2 * halfWidth, 2 * halfHeight);
  }
  return result;
}

// Tries centres from top to bottom and keeps the cheapest, the upper one on a tie. The margin
// holds the block 3 points inside the pane; a pane too low for that, or one without pills, gets
// its plain centre. A pane 150 high with a block of 50 has centres from 28 to 122, tried every 5
// points: 19 candidates, the last at 118.
double VizGlassEtchMark::band(const QRectF& pane, QSizeF block, const std::vector<QRectF>& pills) {
  const double margin = 3 + block.height() / 2;
  const double lo = pane.top() + margin;
  const double hi = pane.bottom() - margin;
  std::vector<QRectF> inside;
  for (const QRectF& pill : pills) {
    if (pill.intersects(pane)) inside.push_back(pill);
  }
  if (hi <= lo || inside.empty()) return pane.center().y();
  const double step = std::max((hi - lo) / 120, 5.0);
  const double left = pane.center().x() - block.width() / 2;
  double best = lo;
  double bestScore = 0;
  bool first = true;
  // Counted steps, so rounding cannot add or drop a candidate.
  const int count = static_cast<int>(std::floor((hi - lo) / step + 1e-9));
  for (int i = 0; i <= count; ++i) {
    const double y = lo + i * step;
    const QRectF candidate(left, y - block.height() / 2, block.width(), block.height());
    double score = std::abs(y - pane.center().y()) * kScoreWeight;
    for (const QRectF& pill : inside) {
      const QRectF covered = candidate.intersected(pill);
      if (!covered.isEmpty()) score += covered.width() * covered.height();
    }
    if (first || score < bestScore) {
      best = y;
      bestScore = score;
      first = false;
    }
  }
  return best;
}

void VizGlassEtchMark::setEtch(std::optional<VizGlassEtch> etch, std::vector<VizLabel> pills) {
  // Visibility and owner are read before etch_ is replaced; they decide below between starting in
  // place and gliding.
  const bool was = shows();
  const int64_t previousOwner = etch_ ? etch_->ownerID : 0;
  etch_ = std::move(etch);
  pills_ = std::move(pills);
  // Visibility stays the screen's (the tuning console hides the labels);
  // without an etch the mark simply draws nothing.
  if (!shows()) {
    // Ends a running glide, so it no longer moves currentY_ or repaints for an etch that is not
    // shown.
    glide_->stop();
    update();
    return;
  }
  const Metrics m = metrics(*etch_);
  const double y = band(etch_->rect, QSizeF(m.blockWidth, m.blockHeight), obstacles(*etch_, pills_));
  if (!was || etch_->ownerID != previousOwner) {
    // A fresh etch, or another folder's, starts where it belongs rather
    // than gliding over from the last cell.
    glide_->stop();
    targetY_ = currentY_ = y;
  } else if (y != targetY_) {
    // Reached only for a new target, so a refresh that finds the same height leaves a running
    // glide alone.
    targetY_ = y;
    glide_->stop();
    glide_->setStartValue(currentY_);
    glide_->setEndValue(y);
    glide_->start();
  }
  update();
}

void VizGlassEtchMark::paintEvent(QPaintEvent*) {
  if (!shows()) return;
  const double alpha = opacity(etch_->open);
  if (alpha <= 0) return;
  const Metrics m = metrics(*etch_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setOpacity(alpha);
  const double left = etch_->rect.center().x() - m.blockWidth / 2;
  double top = currentY_ - m.blockHeight / 2;
  etchLine(painter, QRectF(left, top, m.blockWidth, 1.25 * m.title), QString::fromStdString(etch_->text), m.title,
           QFont::DemiBold, 1.0);
  if (m.showSub) {
    // The same 1.25 line height and 0.2 gap as in metrics(); the two must change together, or the
    // block is no longer centred on currentY_.
    top += 1.25 * m.title + 0.2 * m.title;
    etchLine(painter, QRectF(left, top, m.blockWidth, 1.25 * m.sub), QString::fromStdString(etch_->sub), m.sub,
             QFont::Medium, 0.7);
  }
}

}  // namespace tw
