// vizQColor: a visualisation colour (VizRGB, gamma-encoded sRGB) as the
// painter takes it, with an opacity. Components outside 0...1 (a brightened
// tint) are clamped, since QColor refuses them.
#pragma once

#include <QColor>

#include <algorithm>

#include "App/Tree/VizRGB.hpp"

namespace tw {

inline QColor vizQColor(VizRGB rgb, double opacity = 1) {
  auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return QColor::fromRgbF(static_cast<float>(unit(rgb.r)), static_cast<float>(unit(rgb.g)),
                          static_cast<float>(unit(rgb.b)), static_cast<float>(unit(opacity)));
}

}  // namespace tw
