// The small value types the stage and its scene renderers pass each other.
//
// VizSceneID names a scene; it keys the stage's renderer table and its
// table of last layouts. VizMetalContext is what every renderer is built
// from: the window's GPU device, the app's shader library and the tier of
// the GL context. StageLayout is the stage's measurement of itself, handed
// to renderers only when it changed. VizPick, VizLabel and VizGlassEtch are
// what renderers answer about the picture: what lies under a point, which
// name pills and which etched title the overlays should show.
//
// Equality is deliberately narrow where the overlays depend on it: two
// labels are equal when the fields that change what a pill looks like are
// equal (see VizLabel), so a frame that only moved a leader line's width
// wakes no observer. Positions and sizes compare exactly, component by
// component (Qt's own operators compare fuzzily).
//
// Positions are in the stage view's points, origin top left, y down.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Tree/VizNode.hpp"

namespace tw {

class GpuDevice;
class GpuShaderLibrary;

// ---- Scenes ----------------------------------------------------------------

enum class VizSceneID { sandburst, treemap, radial };

// "sandburst", "treemap", "radial".
std::string_view vizSceneRawValue(VizSceneID scene) noexcept;
// The scene with exactly that raw value (case-sensitive), else nothing.
std::optional<VizSceneID> vizSceneFromRawValue(std::string_view raw) noexcept;

// Hashes the raw value, so a table keyed by scene is keyed by its name.
struct VizSceneIDHash {
  size_t operator()(VizSceneID scene) const noexcept;
};

// ---- GPU context -------------------------------------------------------------

// The capability tier of the GL context, in rising order. The case names
// are the ones every renderer is built with; what they mean here:
//   mac2   - an OpenGL 3.x core context (3.3 is the least the app takes)
//   metal3 - OpenGL 4.0 to 4.5
//   metal4 - OpenGL 4.6 or later
// No renderer draws differently by tier; it is shown in the frame-rate chip.
enum class VizGPUTier { mac2, metal3, metal4 };

// The tier of a context reporting `major`.`minor`.
VizGPUTier vizGPUTierForVersion(int major, int minor) noexcept;
// The frame-rate chip's text: "OpenGL 3.3" for mac2, "OpenGL 4.x" for the
// two 4.x tiers.
std::string_view vizGPUTierText(VizGPUTier tier) noexcept;

// Made once per stage view when its GL context exists, and handed unchanged
// to every renderer and to the spotlight effect. Device and library belong
// to that context: they are used only while it is current.
struct VizMetalContext {
  std::shared_ptr<GpuDevice> device;
  std::shared_ptr<GpuShaderLibrary> library;
  VizGPUTier tier = VizGPUTier::mac2;
};

// ---- Layout ------------------------------------------------------------------

struct StageLayout {
  QSizeF viewSize{0, 0};      // the stage view's bounds, points
  QSizeF drawableSize{0, 0};  // its framebuffer, pixels
  double scale = 1;           // pixels per point; 2 when the view has no window
  QRectF square;              // stageSquare(viewSize, ledgerWidth)
  double ledgerWidth = 0;     // points covered by the ledger column at the right

  // A layout whose view size is (0, 0) is never handed to a renderer.
  bool isMeasured() const noexcept { return !(viewSize.width() == 0 && viewSize.height() == 0); }

  friend bool operator==(const StageLayout& a, const StageLayout& b) noexcept;
};

// The square play area for a view of `viewSize` whose right `ledgerWidth`
// points the ledger column covers: the largest square that keeps 1 point
// from the edges of the free part, side max(0, min(height, width -
// ledgerWidth) - 2), centred in it. A NaN size gives side 0 at (1, 1).
QRectF stageSquare(QSizeF viewSize, double ledgerWidth = 0) noexcept;

// Exact component-wise comparisons, used by the equalities here.
bool vizSameSize(QSizeF a, QSizeF b) noexcept;
bool vizSamePoint(QPointF a, QPointF b) noexcept;
bool vizSameRect(const QRectF& a, const QRectF& b) noexcept;

// ---- What renderers answer ---------------------------------------------------

struct VizPick {
  VizNodePtr node;
  // The hit is the scene's way up: `node` is the drill root's parent and a
  // click on it drills out.
  bool up = false;
};

// One name pill over the stage, in drawing order.
struct VizLabel {
  int64_t id = 0;  // identity across frames; the overlay keeps one view per id
  QPointF pos;     // centre of the pill
  std::string text;
  std::string sub;  // second line, empty for a one-line pill
  bool dim = false;
  float alpha = 1;
  bool bordered = false;
  std::optional<QPointF> anchor;  // far end of a leader line, when the pill moved away
  float leaderOpacity = 1;
  double leaderWidth = 1;
  bool opaque = false;
  float dimMultiplier = 1;          // leader line opacity factor while dimmed
  std::weak_ptr<VizNode> node;      // never keeps the node alive

  // id, pos, text, sub, dim, alpha, anchor and opaque; the rest does not
  // take part.
  friend bool operator==(const VizLabel& a, const VizLabel& b) noexcept;
};

// The folder title etched into an open treemap sheet. All fields compare.
struct VizGlassEtch {
  QRectF rect;
  std::string text;
  std::string sub;
  float open = 0;       // 0...1, how far the etching has appeared
  int64_t ownerID = 0;  // id of the label of the same node

  friend bool operator==(const VizGlassEtch& a, const VizGlassEtch& b) noexcept;
};

// The tuning console's knobs of the sand scene.
struct VizDebugTuning {
  float grainQuota = 1;
  bool governor = true;
  float morphScale = 1;
  bool ringGaps = true;

  friend bool operator==(const VizDebugTuning&, const VizDebugTuning&) = default;
};

}  // namespace tw

template <>
struct std::hash<tw::VizSceneID> : tw::VizSceneIDHash {};
