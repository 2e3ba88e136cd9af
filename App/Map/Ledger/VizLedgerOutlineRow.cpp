/*
 * Paints one ledger row from left to right: background, disclosure, icon, then the size column
 * with its bar at the right edge, and last the name in the width that remains. Colours and
 * measures come from VizLedgerRowLook, so the list's mouse handling tests the same disclosure
 * square that is painted here.
 */
#include "App/Map/Ledger/VizLedgerOutlineRow.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "App/Map/Ledger/VizLedgerFileIcon.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {

QColor VizLedgerRowLook::selectionColor() { return vizAccentBlue(); }

// The first match wins, so a ticked or covered row shows neither hover nor stripe. nullopt leaves
// the row unfilled.
std::optional<QColor> VizLedgerRowLook::background(const VizLedgerRowFacts& facts, bool stripe, bool hovering) {
  if (facts.selected) return selectionColor();
  if (facts.covered) {
    QColor c = selectionColor();
    c.setAlphaF(0.35f);
    return c;
  }
  if (hovering) return vizWhite(0.07);
  if (stripe) return vizWhite(0.035);
  return std::nullopt;
}

// Each level of depth moves the square right by kIndentStep; vertically it is centred in the row.
QRectF VizLedgerRowLook::disclosureRect(const QRectF& row, int depth) {
  const double x = row.left() + depth * kIndentStep + kLeading;
  return {x, row.center().y() - kDisclosure / 2, kDisclosure, kDisclosure};
}

// A frac of 0.5 fills half the size column; very small ones stop at kMinBar.
double VizLedgerRowLook::barWidth(double frac) { return std::max(frac * kSizeColumn, kMinBar); }

namespace {

// Right-aligned text with monospaced digits, so sizes line up down the
// column.
void drawMonoDigitsRight(QPainter& painter, const QString& text, double right, double baseline) {
  // Measures with the same tabular digits it draws with, or the right edges would not line up.
  vizDrawTabular(painter, QPointF(right - vizTabularWidth(QFontMetricsF(painter.font()), text), baseline), text);
}

}  // namespace

void vizPaintLedgerRow(QPainter& painter, const QRectF& rect, const VizLedgerRow& row, const VizLedgerRowFacts& facts,
                       bool hovering, const QColor& barTint) {
  using L = VizLedgerRowLook;
  const VizNode& node = *row.node;
  const QPaintDevice& device = *painter.device();
  // The view uses this painter for other rows too, so the pens, brushes and fonts set below must
  // be undone at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  if (const std::optional<QColor> fill = L::background(facts, row.stripe, hovering)) painter.fillRect(rect, *fill);

  const double midY = rect.center().y();
  // Disclosure.
  const QRectF chevron = L::disclosureRect(rect, row.depth);
  // The square's width is kept even when no chevron is drawn, so icons of one depth line up.
  if (facts.expandable) {
    painter.save();
    // With the origin at the centre, the 90 degree turn points the chevron down without moving it.
    painter.translate(chevron.center());
    if (facts.isExpanded) painter.rotate(90);
    const double side = VizSymbols::symbolSide(9);
    VizSymbols::paint(painter, u"chevron.right", QRectF(-side / 2, -side / 2, side, side), vizWhite(0.55),
                      QFont::DemiBold);
    painter.restore();
  }
  double x = chevron.right() + L::kSpacing;

  // Icon.
  const QRectF iconRect(x, midY - L::kIcon / 2, L::kIcon, L::kIcon);
  VizFileIcon::icon(node).paint(&painter, iconRect.toAlignedRect());
  x = iconRect.right() + L::kSpacing;

  // Size column.
  const double columnRight = rect.right() - L::kTrailing;
  const double columnLeft = columnRight - L::kSizeColumn;
  QFont sizeFont = vizFont(device, 14, QFont::Normal);
  painter.setFont(sizeFont);
  const QFontMetricsF sizeMetrics(sizeFont);
  const double textHeight = sizeMetrics.height();
  // Text, a 2 px gap and the bar are centred in the row as one block.
  const double blockHeight = textHeight + 2 + L::kBarHeight;
  const double blockTop = midY - blockHeight / 2;
  painter.setPen(facts.selected ? vizWhite(0.95) : QColor::fromRgbF(0.67f, 0.69f, 0.76f));
  drawMonoDigitsRight(painter, QString::fromStdString(RankedRows::formatBytes(node.bytes)), columnRight,
                      blockTop + sizeMetrics.ascent());
  const QRectF track(columnLeft, blockTop + textHeight + 2, L::kSizeColumn, L::kBarHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(vizWhite(0.08));
  painter.drawRoundedRect(track, 1, 1);
  QColor bar = barTint;
  bar.setAlphaF(node.isInert ? 0.25f : 0.65f);
  painter.setBrush(bar);
  painter.drawRoundedRect(QRectF(track.left(), track.top(), L::barWidth(row.frac), L::kBarHeight), 1, 1);

  // Name, between the icon and the size column.
  const QFont nameFont = vizFont(device, 16, QFont::Medium);
  painter.setFont(nameFont);
  const QFontMetricsF nameMetrics(nameFont);
  // At a deep indent x can pass the size column; the width then stops at 0 instead of turning
  // negative.
  const double nameWidth = std::max(0.0, columnLeft - L::kMinGap - x);
  const QString name = QString::fromStdString(vizCondensedName(VizModel::displayName(node, true)));
  painter.setPen(vizWhite(node.isInert ? 0.5 : 0.92));
  // drawText() takes the baseline, hence the ascent added to the top of the centred line.
  painter.drawText(QPointF(x, midY - nameMetrics.height() / 2 + nameMetrics.ascent()),
                   nameMetrics.elidedText(name, Qt::ElideMiddle, nameWidth));
  painter.restore();
}

}  // namespace tw
