// The colours every map scene and the ledger give a node.
//
// VizPaletteContext lays the subtree under the focus (the drill root) out
// by size on one turn of the colour wheel: a node's hue comes from the
// centre of its arc, its lightness and chroma from its depth below the
// focus, through HierarchicalPalette. Nodes outside that subtree, the focus
// included, get the out-of-scope colour. Styles are memoised per node id
// until reset(), which the stage calls whenever the focus or the tree
// changed; the caches never keep a node alive. Owning thread only.
//
// vizResultsGrade() recolours a node that a cleanup plan claims towards its
// tier's colour (safe green, regenerable amber, check-first red); renderers
// pass every colour of a style through it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizRGB.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw {

struct VizColorStyle {
  VizRGB fill;
  std::optional<VizRGB> ancestryAccent;  // the palette parent's fill; none right below the focus
  std::optional<VizRGB> contentAccent;   // vizFileCollectionGray for a collapsed file folder

  friend bool operator==(const VizColorStyle&, const VizColorStyle&) = default;
};

// The grey of a folder drawn as its collapsed file collection.
inline constexpr VizRGB vizFileCollectionGray{146.0f / 255.0f, 153.0f / 255.0f, 161.0f / 255.0f};

// Interface accents of buttons, chips and the scene switcher; opaque sRGB.
struct VizAccent {
  static constexpr VizRGB blue{0.04f, 0.52f, 1.0f};
  static constexpr VizRGB ink{0.62f, 0.8f, 1.0f};
  static constexpr VizRGB deep{0.09f, 0.26f, 0.54f};
};

class VizPaletteContext final {
 public:
  VizPaletteContext(VizNodePtr focus, int64_t treeVersion);

  VizPaletteContext(const VizPaletteContext&) = delete;
  VizPaletteContext& operator=(const VizPaletteContext&) = delete;

  // Forgets every cached colour; callers reset only when something changed.
  void reset(VizNodePtr focus, int64_t treeVersion);

  const VizNodePtr& focus() const { return focus_; }
  int64_t treeVersion() const { return treeVersion_; }

  VizColorStyle style(const VizNode& node);

 private:
  struct Arc {
    double lo = 0, hi = 0;
    int depth = 0;
    int index = 0;
  };
  struct Slice {
    double lo = 0, hi = 0;
    int index = 0;
  };

  VizRGB fill(const VizNode& node);
  std::optional<Arc> arc(const VizNode& node);
  VizNodePtr paletteParent(const VizNode& node) const;
  static Slice slice(const VizNode& node, const VizNodes& siblings);

  VizNodePtr focus_;
  int64_t treeVersion_ = 0;
  std::unordered_map<int64_t, VizColorStyle> styles_;
  std::unordered_map<int64_t, VizRGB> fills_;
  std::unordered_map<int64_t, std::optional<Arc>> arcs_;
};

// The colour of a node where no palette context is at hand: a categorical
// hue seeded by its path and name, so it never changes between runs.
// visualDepth does not change the colour.
VizRGB vizBaseColor(const VizNode& node, std::optional<int> visualDepth = std::nullopt);

// The tierTint value of a safety tier: 1 + its ordinal.
uint8_t vizTierTint(SafetyTier tier) noexcept;

// The colour of a tierTint value: 1 safe green, 2 regenerable amber, any
// other check-first red.
VizRGB vizTierColor(int tierTint) noexcept;

// `c` as drawn for `node`: mixed towards the tint of the tier that claims
// the node (for a bucket, its heaviest tinted member), at least 40 % and
// brightened in results mode, at most 55 % outside it; dimmed nodes darker.
// Untinted nodes keep `c`.
VizRGB vizResultsGrade(VizRGB c, const VizNode& node, bool resultsMode);

}  // namespace tw
