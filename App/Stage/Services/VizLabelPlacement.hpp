// Laying out the name pills of a scene without overlaps.
//
// Layout runs in every frame, so nothing here measures text: a pill's size
// is estimated from its character counts alone. The placer is greedy and
// bounded: each pill, most important first, tries at most 17 spots around
// where it wants to be and takes the first that stays inside the bounds and
// clear of everything taken so far. A pill that had to move more than 8
// points keeps a leader-line anchor at the spot it came from; one that finds
// no free spot is dropped.
//
// Pure functions, points of the stage view (origin top left, y down).
// Rectangles overlap only when they share area: pills that touch are fine.
#pragma once

#include "App/Stage/VizStageTypes.hpp"

#include <QRectF>
#include <QSizeF>

#include <string_view>
#include <vector>

namespace tw {

// Half the extent of a pill showing `text` over `sub`:
//   half-width  = max(chars(text), 0.85 chars(sub)) * 3.4 + 10
//   half-height = 17 with a second line, 11 without,
// counting user-perceived characters.
QSizeF vizLabelHalfSize(std::string_view text, std::string_view sub);

// The labels that could be placed, in their input order (which is their
// priority), with `pos` moved to a free spot and `anchor` set to the
// incoming position when the move was longer than 8 points and the label
// had none yet. Every pill stays inside `bounds` and clear of `obstacles`
// and of the pills placed before it.
std::vector<VizLabel> vizResolveLabelOverlaps(std::vector<VizLabel> labels, const QRectF& bounds,
                                              const std::vector<QRectF>& obstacles);

}  // namespace tw
