// The look of one ledger row, painted by the outline's list.
//
// Left to right, centred on the row's 32 pt: indent (depth x 14 + 6 pt),
// the disclosure chevron (14 x 14 pt, white 55 %, turned down when
// expanded, absent when nothing can expand), the 20 pt icon, the name
// (16 pt medium, white 92 %, 50 % for the inert row, cut in the middle),
// and a 74 pt column: the size (14 pt, monospaced digits, white 95 % when
// ticked, else (0.67, 0.69, 0.76)) over a 2.5 pt bar whose fill, in the
// node's map colour (65 %, 25 % inert), is as wide as the node's share of
// its largest sibling, at least 1.5 pt. 16 pt of space close the row.
//
// Background: the selection colour when ticked, the same at 35 % when an
// ancestor is ticked, white 7 % under the pointer, white 3.5 % on striped
// rows, nothing otherwise. Main thread only.
#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

#include "App/Map/Ledger/VizLedgerOutline.hpp"

class QPainter;

namespace tw {

struct VizLedgerRowLook {
  static constexpr double kIndentStep = 14;
  static constexpr double kLeading = 6;
  static constexpr double kTrailing = 16;
  static constexpr double kSpacing = 5;
  static constexpr double kDisclosure = 14;
  static constexpr double kIcon = 20;
  static constexpr double kSizeColumn = 74;
  static constexpr double kBarHeight = 2.5;
  static constexpr double kMinBar = 1.5;
  static constexpr double kMinGap = 8;

  // The selected-content background; the interface's accent blue.
  static QColor selectionColor();
  static std::optional<QColor> background(const VizLedgerRowFacts& facts, bool stripe, bool hovering);
  static QRectF disclosureRect(const QRectF& row, int depth);
  static double barWidth(double frac);
};

void vizPaintLedgerRow(QPainter& painter, const QRectF& rect, const VizLedgerRow& row, const VizLedgerRowFacts& facts,
                       bool hovering, const QColor& barTint);

}  // namespace tw
