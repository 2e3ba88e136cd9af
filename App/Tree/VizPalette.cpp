/*
 * Turns a node's place below the focus into colours, and grades those colours by the tier that
 * claims the node. style() asks fill(), fill() asks arc(), and arc() climbs from parent to parent
 * until it meets the focus, then narrows the interval on the way back down. All three results are
 * memoised under the node id, so a changed focus or tree shows only after reset(). The grading
 * functions at the end use neither context nor cache: they read the tint fields on every call, so
 * a new tint needs no reset.
 */
#include "App/Tree/VizPalette.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "App/Tree/VizModel.hpp"
#include "TarnwickCore/Present/CategoricalPalette.hpp"
#include "TarnwickCore/Present/HierarchicalPalette.hpp"

namespace tw {

namespace {

VizRGB toRGB(const CategoricalColor& color) {
  return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue)};
}

float clampedStrength(float strength) {
  if (!(strength > 0)) return 0;  // negative and NaN
  return std::min(strength, 1.0f);
}

VizRGB tierColor(int tier) {
  switch (tier) {
    case 1:
      return {0.3f, 0.75f, 0.45f};
    case 2:
      return {0.85f, 0.72f, 0.3f};
    default:
      return {0.85f, 0.38f, 0.36f};
  }
}

struct Tint {
  int tier = 0;
  float strength = 0;
  bool dimmed = false;
};

// A bucket shows the tier of its heaviest tinted member; the first member
// wins a tie, and a member of weight 0 never sets the tier.
std::optional<Tint> bucketTint(const VizNode& bucket) {
  Tint tint;
  float heaviest = 0;
  float sum = 0;
  bool anyTinted = false;
  bool anyBright = false;
  for (const auto& child : bucket.children()) {
    if (child->tierTint == 0) continue;
    anyTinted = true;
    anyBright = anyBright || !child->resultsDimmed;
    // A member counts by the bytes its tier claims. Take a bucket of 1000 bytes with members of
    // 600 at strength 0.5 and 400 at strength 1: the weights are 300 and 400, so the smaller
    // member sets the tier, and the strength becomes 700 / 1000 = 0.7.
    const float weight = static_cast<float>(child->bytes) * clampedStrength(child->tierTintStrength);
    if (weight > heaviest) {
      heaviest = weight;
      tint.tier = child->tierTint;
    }
    sum += weight;
  }
  if (tint.tier == 0) return std::nullopt;
  // One bright member among the tinted ones keeps the bucket bright, even if its weight is 0;
  // untinted members have no say.
  tint.dimmed = anyTinted && !anyBright;
  tint.strength = bucket.bytes > 0 ? std::min(sum / static_cast<float>(bucket.bytes), 1.0f) : std::min(sum, 1.0f);
  return tint;
}

std::optional<Tint> tintOf(const VizNode& node) {
  // A tint set on the node itself wins, so a bucket looks at its members only when it has none of
  // its own.
  if (node.tierTint != 0) return Tint{node.tierTint, clampedStrength(node.tierTintStrength), node.resultsDimmed};
  if (node.isVirtual) return bucketTint(node);
  return std::nullopt;
}

}  // namespace

VizPaletteContext::VizPaletteContext(VizNodePtr focus, int64_t treeVersion)
    : focus_(std::move(focus)), treeVersion_(treeVersion) {}

void VizPaletteContext::reset(VizNodePtr focus, int64_t treeVersion) {
  focus_ = std::move(focus);
  treeVersion_ = treeVersion;
  // clear() keeps the buckets, so a drill does not reallocate them.
  if (!styles_.empty()) styles_.clear();
  // The three caches go together, because a style is built from fills and a fill from an arc.
  if (!fills_.empty()) fills_.clear();
  if (!arcs_.empty()) arcs_.clear();
}

VizNodePtr VizPaletteContext::paletteParent(const VizNode& node) const {
  // Members of a bucket the user drilled into share the whole wheel,
  // although their real parent is the folder above the bucket.
  if (focus_ && focus_->isVirtual) {
    for (const auto& child : focus_->children()) {
      if (child.get() == &node) return focus_;
    }
  }
  return node.parent();
}

// The share of the parent's arc that belongs to `node`, as fractions of 0...1. Siblings of 50, 30
// and 20 bytes give the second one 0.5 to 0.8. When no sibling has a positive size the arc is
// split evenly, so the second of four gets 0.25 to 0.5.
VizPaletteContext::Slice VizPaletteContext::slice(const VizNode& node, const VizNodes& siblings) {
  Slice out;
  auto found = std::find_if(siblings.begin(), siblings.end(), [&](const VizNodePtr& s) { return s.get() == &node; });
  out.index = found == siblings.end() ? 0 : static_cast<int>(found - siblings.begin());
  double total = 0;
  double before = 0;
  for (size_t i = 0; i < siblings.size(); ++i) {
    // Negative sizes count as 0, which keeps hi from falling below lo.
    const double weight = static_cast<double>(std::max<int64_t>(siblings[i]->bytes, 0));
    if (static_cast<int>(i) < out.index) before += weight;
    total += weight;
  }
  if (total > 0) {
    const double own =
        siblings.empty() ? 0 : static_cast<double>(std::max<int64_t>(siblings[static_cast<size_t>(out.index)]->bytes, 0));
    out.lo = before / total;
    out.hi = (before + own) / total;
  } else {
    const double n = static_cast<double>(std::max<size_t>(siblings.size(), 1));
    out.lo = out.index / n;
    out.hi = (out.index + 1) / n;
  }
  return out;
}

std::optional<VizPaletteContext::Arc> VizPaletteContext::arc(const VizNode& node) {
  if (auto cached = arcs_.find(node.id); cached != arcs_.end()) return cached->second;
  std::optional<Arc> result;
  if (&node == focus_.get()) {
    result = std::nullopt;
  } else if (node.isVirtual) {
    // A bucket spans from its first member's start to its last one's end.
    if (!node.children().empty()) {
      // Relies on the members being in child order and next to each other; siblings lying between
      // the first and the last would be covered by the arc too.
      auto first = arc(*node.children().front());
      auto last = arc(*node.children().back());
      if (first && last) result = Arc{first->lo, last->hi, first->depth, first->index};
    }
  } else if (auto parent = paletteParent(node)) {
    const Slice own = slice(node, parent->children());
    if (parent == focus_) {
      result = Arc{own.lo, own.hi, 1, own.index};
    } else if (auto outer = arc(*parent)) {
      // With an outer arc of 0.5 to 0.8 and an own slice of 0.25 to 0.5, the node gets 0.575 to
      // 0.65.
      const double span = outer->hi - outer->lo;
      result = Arc{outer->lo + span * own.lo, outer->lo + span * own.hi, outer->depth + 1, own.index};
    }
  }
  // Stored by a fresh lookup because the recursion above may have added entries and rehashed the
  // map. An empty result is kept as well, so nodes outside the focus are not climbed again.
  arcs_[node.id] = result;
  return result;
}

VizRGB VizPaletteContext::fill(const VizNode& node) {
  if (auto cached = fills_.find(node.id); cached != fills_.end()) return cached->second;
  auto a = arc(node);
  const VizRGB color = a ? toRGB(HierarchicalPalette::color((a->lo + a->hi) * 0.5, a->depth, a->index))
                         : toRGB(HierarchicalPalette::outOfScope());
  fills_[node.id] = color;
  return color;
}

VizColorStyle VizPaletteContext::style(const VizNode& node) {
  if (auto cached = styles_.find(node.id); cached != styles_.end()) return cached->second;
  VizColorStyle style;
  style.fill = fill(node);
  auto paletteUp = paletteParent(node);
  // For a member of a drilled bucket the palette parent is the bucket, so the colour of its real
  // folder is left out here.
  if (!(paletteUp && paletteUp == focus_)) {
    if (auto parent = node.parent()) style.ancestryAccent = fill(*parent);
  }
  if (VizModel::collapsedLooseCollection(node)) style.contentAccent = vizFileCollectionGray;
  styles_[node.id] = style;
  return style;
}

VizRGB vizBaseColor(const VizNode& node, std::optional<int> /*visualDepth*/) {
  // The path alone would not do: synthetic nodes carry their folder's path and differ from it by
  // name.
  const uint64_t seed = CategoricalPalette::stableSeed({node.path, node.name});
  return toRGB(CategoricalPalette::colors(1, seed, 0.68, 0.14).front());
}

uint8_t vizTierTint(SafetyTier tier) noexcept { return static_cast<uint8_t>(1 + static_cast<int>(tier)); }

VizRGB vizTierColor(int tierTint) noexcept { return tierColor(tierTint); }

VizRGB vizResultsGrade(VizRGB c, const VizNode& node, bool resultsMode) {
  auto tint = tintOf(node);
  if (!tint) return c;
  // In results mode a strength of 0.2 would mix in only 0.17 and is raised to 0.4, while full
  // strength gives 0.85. Outside it the same 0.2 gives 0.11, with no lower limit.
  const float amount = resultsMode ? std::max(0.85f * tint->strength, 0.4f) : 0.55f * tint->strength;
  const VizRGB target = tierColor(tint->tier);
  VizRGB m{c.r + (target.r - c.r) * amount, c.g + (target.g - c.g) * amount, c.b + (target.b - c.b) * amount};
  if (resultsMode) {
    m = {std::clamp(m.r * 1.18f, 0.0f, 1.0f), std::clamp(m.g * 1.18f, 0.0f, 1.0f), std::clamp(m.b * 1.18f, 0.0f, 1.0f)};
  }
  // Dimming follows the clamp, so a channel cut off at 1 ends at 0.35 in either order of
  // brightness.
  if (tint->dimmed) m = {m.r * 0.35f, m.g * 0.35f, m.b * 0.35f};
  return m;
}

}  // namespace tw
