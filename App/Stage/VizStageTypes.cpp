/*
 * Turns scenes, GL versions and view sizes into the values the stage works with, and supplies the
 * exact comparisons that decide whether something changed. The functions are pure and share no
 * state. The raw name is the base of a scene's identity here: parsing and hashing both go through
 * it. The struct equalities are built from the size, point and rectangle helpers.
 */
#include "App/Stage/VizStageTypes.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

std::string_view vizSceneRawValue(VizSceneID scene) noexcept {
  switch (scene) {
    case VizSceneID::sandburst:
      return "sandburst";
    case VizSceneID::treemap:
      return "treemap";
    case VizSceneID::radial:
      return "radial";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new scene lacks a case.
  return "sandburst";
}

std::optional<VizSceneID> vizSceneFromRawValue(std::string_view raw) noexcept {
  // A new scene must be added to this list too, or its raw value is not recognised.
  for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
    if (vizSceneRawValue(scene) == raw) return scene;
  }
  return std::nullopt;
}

size_t VizSceneIDHash::operator()(VizSceneID scene) const noexcept {
  return std::hash<std::string_view>{}(vizSceneRawValue(scene));
}

VizGPUTier vizGPUTierForVersion(int major, int minor) noexcept {
  // 4.6 and 5.0 give metal4, 4.5 gives metal3, 3.3 gives mac2.
  if (major > 4 || (major == 4 && minor >= 6)) return VizGPUTier::metal4;
  if (major == 4) return VizGPUTier::metal3;
  return VizGPUTier::mac2;
}

std::string_view vizGPUTierText(VizGPUTier tier) noexcept {
  return tier == VizGPUTier::mac2 ? "OpenGL 3.3" : "OpenGL 4.x";
}

bool vizSameSize(QSizeF a, QSizeF b) noexcept { return a.width() == b.width() && a.height() == b.height(); }

bool vizSamePoint(QPointF a, QPointF b) noexcept { return a.x() == b.x() && a.y() == b.y(); }

bool vizSameRect(const QRectF& a, const QRectF& b) noexcept {
  return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

QRectF stageSquare(QSizeF viewSize, double ledgerWidth) noexcept {
  // The scenes are centred in what the ledger leaves free, so the map sits
  // in the middle of the part of the window that shows it. std::max(0.0,
  // NaN) would keep the NaN.
  const double h = std::isnan(viewSize.height()) ? 0.0 : std::max(0.0, viewSize.height() - 2);
  const double freeWidth = viewSize.width() - (std::isnan(ledgerWidth) ? 0.0 : ledgerWidth);
  const double w = std::isnan(freeWidth) ? 0.0 : std::max(0.0, freeWidth - 2);
  const double side = std::min(h, w);
  // A 1000 by 600 view with a 300 point ledger has h = 598 and w = 698, so the side is 598 and the
  // square starts at (51, 1).
  return QRectF(1 + (w - side) / 2, 1 + (h - side) / 2, side, side);
}

bool operator==(const StageLayout& a, const StageLayout& b) noexcept {
  return vizSameSize(a.viewSize, b.viewSize) && vizSameSize(a.drawableSize, b.drawableSize) && a.scale == b.scale &&
         vizSameRect(a.square, b.square) && a.ledgerWidth == b.ledgerWidth;
}

bool operator==(const VizLabel& a, const VizLabel& b) noexcept {
  // Two missing anchors count as equal. Both are dereferenced only once they are known to be
  // present.
  const bool sameAnchor = a.anchor.has_value() == b.anchor.has_value() &&
                          (!a.anchor || vizSamePoint(*a.anchor, *b.anchor));
  return a.id == b.id && vizSamePoint(a.pos, b.pos) && a.text == b.text && a.sub == b.sub && a.dim == b.dim &&
         a.alpha == b.alpha && sameAnchor && a.opaque == b.opaque;
}

bool operator==(const VizGlassEtch& a, const VizGlassEtch& b) noexcept {
  return vizSameRect(a.rect, b.rect) && a.text == b.text && a.sub == b.sub && a.open == b.open &&
         a.ownerID == b.ownerID;
}

}  // namespace tw
