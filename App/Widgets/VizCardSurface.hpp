// VizCardSurface: the look of the floating cards the map shows over a
// scrim (choice panels, confirmation cards): a rounded rectangle of sRGB
// (0.08, 0.08, 0.10), outlined inside by a 1 pt line of white at 12%, with
// a shadow of black at 33%, radius 30 and no offset.
//
// vizCastCardShadow() gives a card its shadow once, when it is built;
// vizPaintCard() fills and outlines it from its paintEvent. Main thread.
#pragma once

class QWidget;

namespace tw {

void vizCastCardShadow(QWidget& card);
void vizPaintCard(QWidget& card, double corner);

}  // namespace tw
