// The hub and its glow, the results halos that mark the orbs of a cleanup
// plan, and the dim veil over the scene while a deletion charges or runs.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Radial/RadialRenderer.hpp"

namespace tw {

using radial::Laid;

namespace {

constexpr size_t kMaxHalos = 16;
// A halo on an ancestor standing in for a planned node is weaker than one
// on the node's own orb.
constexpr float kAncestorHalo = 0.55f;

// Anything but tiers 1 and 2 falls through to red, tier 0 included, so emitResultsHalos() skips
// untinted nodes before asking for a colour.
VizRGB tierColour(int tier) {
  if (tier == 1) return {0.30f, 0.75f, 0.45f};
  if (tier == 2) return {0.85f, 0.72f, 0.30f};
  return {0.85f, 0.38f, 0.36f};
}

}  // namespace

void RadialRenderer::setResultsHighlights(const VizNodes& nodes) {
  resultsNodes_.clear();
  for (const VizNodePtr& n : nodes)
    if (n) resultsNodes_.push_back(n);
  // Size alone does not decide the rank: 10 GB at strength 0.2 weighs 2 and comes after 3 GB at
  // strength 1. The sort is stable, so equal weights keep the caller's order.
  const auto weight = [](const VizNodePtr& n) { return double(n->bytes) * double(n->tierTintStrength); };
  std::stable_sort(resultsNodes_.begin(), resultsNodes_.end(),
                   [&](const VizNodePtr& a, const VizNodePtr& b) { return weight(a) > weight(b); });
}

void RadialRenderer::emitHub() {
  if (!layout_ || !drillRoot_ || !(rings_[1] > 0)) return;
  const bool up = drillRoot_->parent() != nullptr;
  const VizRGB col = up ? VizRGB{1.0f, 0.7f, 0.36f} : VizRGB{0.34f, 0.36f, 0.46f};
  const float glow = up ? hubGlow_ : 0.f;
  const float h = radHubHitRadius(hubRing1_);
  const auto push = [&](const radial::Sprite& s) {
    if (sprites_.size() < size_t(kRadMaxSprites)) sprites_.push_back(s);
  };
  // p0 is the inverse of the extent factor (1/1.5 here, 1/1.9 below), so p0 times the half extent
  // gives h for both quads. Change the two together.
  push({C_[0], C_[1], 1.5f * h, 1.5f * h, 5, 0.6666667f, glow, col, 1, false});
  push({C_[0], C_[1], 1.9f * h, 1.9f * h, 6, 0.5263158f, glow, col, 0.68f * glow, true});
}

std::optional<std::pair<const Laid*, float>> RadialRenderer::haloLaid(const VizNodePtr& node) const {
  return standingLaid(node, kAncestorHalo);
}

// Waits for the end of a transition because laid_ already holds the final places, while the orbs
// are still drawn on their way there.
void RadialRenderer::emitResultsHalos() {
  if (!resultsMode_ || !(P_ >= 1) || resultsNodes_.empty()) return;
  struct Kept {
    const Laid* orb;
    int tier;
    float strength;
  };
  std::vector<Kept> kept;
  // The limit applies to the ranked nodes before skipping and merging, so fewer than 16 halos may
  // come out.
  const size_t n = std::min(resultsNodes_.size(), kMaxHalos);
  for (size_t i = 0; i < n; ++i) {
    const VizNodePtr& node = resultsNodes_[i];
    if (node->tierTint == 0) continue;
    const auto hit = haloLaid(node);
    if (!hit) continue;
    const int tier = int(node->tierTint);
    // Several planned nodes can resolve to one orb, which gets a single halo: the higher tier
    // wins, then the greater strength. Tier 2 at 1.0 and tier 3 at 0.55 leave tier 3 at 0.55,
    // drawn with alpha 0.11.
    const auto same =
        std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.orb->key == hit->first->key; });
    if (same == kept.end()) {
      kept.push_back({hit->first, tier, hit->second});
    } else if (tier > same->tier || (tier == same->tier && hit->second > same->strength)) {
      *same = {hit->first, tier, hit->second};
    }
  }
  for (const Kept& k : kept) {
    if (points_.size() >= size_t(kRadMaxPoints)) break;
    points_.push_back({k.orb->x, k.orb->y, 2.2f * k.orb->dotR, tierColour(k.tier), 0.2f * k.strength});
  }
}

float RadialRenderer::dimAmount() const {
  if (!(chargeFx_ & 8)) return 0;
  // A running deletion keeps the veil full until 0.45 s before its end, then lifts it linearly:
  // 0.225 s before tEnd gives 0.5.
  if (fx_) return std::max(0.f, std::min(1.f, (fx_->tEnd - fx_->T) / 0.45f));
  if (!charge_) return 0;
  // The veil is complete once a third of the charge is reached.
  if (chargeHeld_) return std::clamp(3 * charge_->k, 0.f, 1.f);
  // After release the veil fades quadratically to nothing in 0.17 s, starting from the level that
  // the charge in coolK0_ had given it.
  const float b = (timeNow_ - coolT0_) / 0.17f;
  if (b >= 1) return 0;
  return std::clamp(3 * coolK0_, 0.f, 1.f) * (1 - b) * (1 - b);
}

}  // namespace tw
