// VizTierColor: the colours the results views share.
//
// vizTierColor() is the colour of a safety tier, by the display tree's
// tint code (vizTierTint: the tier's position plus one), used by the tier
// chips, the group rows, the clean strip and the confirmation card:
//
//   1   safe          green  (0.30, 0.75, 0.45)
//   2   regenerable   amber  (0.85, 0.72, 0.30)
//   3   check-first   red    (0.85, 0.38, 0.36), also for any other code
//
// VizResultsInk names the recurring inks of the results views (sRGB, full
// opacity unless an opacity is given). Pure values; any thread.
#pragma once

#include <QColor>

#include <cstdint>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw {

QColor vizTierColor(uint8_t code);
QColor vizTierColor(SafetyTier tier);

struct VizResultsInk {
  static QColor rgb(double r, double g, double b, double opacity = 1) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(opacity));
  }

  static QColor slate(double opacity = 1) { return rgb(0.55, 0.58, 0.66, opacity); }
  static QColor mutedGrey() { return rgb(0.6, 0.63, 0.71); }
  static QColor paleGrey() { return rgb(0.67, 0.69, 0.76); }
  static QColor rationaleGrey() { return rgb(0.7, 0.72, 0.78); }
  static QColor softLavenderGrey() { return rgb(0.79, 0.78, 0.84); }
  static QColor linkBlue() { return rgb(0.45, 0.62, 0.82); }
  static QColor chipLavender() { return rgb(0.81, 0.78, 1.0); }
  static QColor chipViolet() { return rgb(0.24, 0.21, 0.44); }
  static QColor warningAmber(double opacity = 1) { return rgb(0.96, 0.78, 0.42, opacity); }
  static QColor usageGold(double opacity = 1) { return rgb(0.78, 0.70, 0.48, opacity); }
  static QColor successGreen() { return rgb(0.3, 0.75, 0.45); }
  static QColor cleanRed(double opacity = 1) { return rgb(0.85, 0.38, 0.36, opacity); }
  static QColor cardFill() { return rgb(0.08, 0.08, 0.10); }
};

}  // namespace tw
