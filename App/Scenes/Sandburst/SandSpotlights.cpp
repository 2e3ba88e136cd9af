// The analysis spotlights in the sand: each lit node's wedge gets a light
// of the shared spotlight effect and a shimmer band that the grain shader
// brightens; with the worms preference on, small glowing spots wander along
// the wedges instead of the spotlight pools. At most four wedges are lit,
// and lit nodes inside one visible wedge share its light.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"
#include "Platform/Preferences.hpp"

namespace tw {

void SandburstRenderer::setPreferences(std::shared_ptr<platform::Preferences> preferences) {
  prefs_ = std::move(preferences);
}

bool SandburstRenderer::readWorms() {
  const std::shared_ptr<platform::Preferences>& store = prefs_ ? prefs_ : platform::Preferences::standard();
  // With no store, or with the key unset, worms are off.
  return store && store->boolean(kWormsKey).value_or(false);
}

std::optional<SandburstRenderer::Wedge> SandburstRenderer::wedgeOf(const VizNodePtr& node) const {
  if (!laid_ || !node) return std::nullopt;
  const auto it = cellIndex_.find(node->id);
  if (it == cellIndex_.end()) return std::nullopt;
  const SandCell& c = laid_->cells[it->second];
  return Wedge{c.a0, c.a1, c.ri, c.ro, m_.ROUT, m_.Cx, m_.Cy};
}

// Climbs from the node to its nearest ancestor that has a cell, so a node too deep to be shown
// lights the wedge that stands for it. Reaching the drill root, or nothing, gives no light.
std::optional<SandburstRenderer::SpotPick> SandburstRenderer::spotShapeNow(const VizNodePtr& node) const {
  VizNodePtr n = node;
  while (n && !cellIndex_.count(n->id)) n = n->parent();
  if (!n || n == curRoot_) return std::nullopt;
  const auto w = wedgeOf(n);
  if (!w) return std::nullopt;
  // A wedge overlapping the deletion band goes dark. Both sides are layout angles without spin,
  // and the strict tests keep a wedge that only touches the band's edge.
  if (fxBand_ && w->a0 < (*fxBand_)[1] && w->a1 > (*fxBand_)[0]) return std::nullopt;
  const float rMid = (w->ri + w->ro) / 2, halfW = (w->ro - w->ri) / 2;
  const float angMid = (w->a0 + w->a1) / 2, angHalf = (w->a1 - w->a0) / 2;
  // One pixel inside the cell on every side.
  const SpotShape shape = SpotShape::wedge(m_.Cx, m_.Cy, rMid, std::max(halfW - 1, 1.f), angMid + spin_,
                                           std::max(angHalf - 1 / std::max(1.f, rMid), 0.0001f));
  // The id is the displayed ancestor's, which lets spotlightDrive merge nodes sharing a wedge. The
  // shape includes spin_ but the band does not, so whoever places something by the band must add
  // it.
  return SpotPick{shape, n->id, ShimBand{rMid, halfW, angMid, angHalf}};
}

// During a morph nothing counts as lit, so existing shimmer lights fade out on the last band they
// were given.
void SandburstRenderer::spotlightDrive(float h, float time) {
  wormsOn_ = readWorms();
  std::set<int64_t> lit;
  if (transOn_) {
    spot_->clearTargets();
  } else {
    std::vector<SpotlightFX::Target> targets;
    for (const VizNodePtr& node : spotNodes_) {
      // The cap counts accepted wedges, so hidden nodes and duplicates use up no slot.
      if (targets.size() >= size_t(SpotlightFX::kMaxLights)) break;
      const auto pick = spotShapeNow(node);
      if (!pick || !lit.insert(pick->id).second) continue;
      targets.push_back({pick->shape, pick->id});
      shimLights_[pick->id].band = pick->band;  // a new light starts dark
    }
    // Only the pools are dropped for worms; lit stays filled because the worms take their
    // positions and order from shimLights_.
    if (wormsOn_)
      spot_->clearTargets();
    else
      spot_->setTargets(targets, m_.dpr);
  }
  spot_->step(h, time);
  shimStep(lit, h);
}

void SandburstRenderer::shimStep(const std::set<int64_t>& lit, float h) {
  if (shimLights_.empty()) return;
  // Exponential easing makes the fade independent of frame rate: two half steps equal one whole
  // step. At h = 1/60, k is about 0.18.
  const float k = 1 - std::exp(-12 * h);
  for (auto it = shimLights_.begin(); it != shimLights_.end();) {
    float& gate = it->second.gate;
    if (lit.count(it->first)) {
      gate += (1 - gate) * k;
    } else {
      gate -= gate * k;
      // The decay never reaches zero by itself, so a faint light is erased here, roughly 0.46 s
      // after fading from full.
      if (gate < 0.004f) {
        it = shimLights_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void SandburstRenderer::fillSpotlightUniforms(SandUniforms& u) {
  // Fading lights can push the map past four entries, so the brightest win. The stable sort keeps
  // equal gates in id order, so they don't swap slots between frames.
  std::vector<std::pair<int64_t, ShimLight>> lights(shimLights_.begin(), shimLights_.end());
  std::stable_sort(lights.begin(), lights.end(),
                   [](const auto& l, const auto& r) { return l.second.gate > r.second.gate; });
  const size_t n = std::min<size_t>(lights.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    const ShimBand& b = lights[i].second.band;
    u.spot[i][0] = b.rMid;
    u.spot[i][1] = b.halfW;
    u.spot[i][2] = b.angMid;
    u.spot[i][3] = b.angHalf;
    u.spotGate[i] = lights[i].second.gate;
  }
  u.spotN = float(n);
  u.spotAmp = n > 0 && !wormsOn_ ? 2.2f : 0.f;
  if (wormsOn_) {
    // u.time must already be set by the caller.
    const float dpr = m_.dpr, time = u.time;
    for (size_t i = 0; i < n; ++i) {
      const ShimBand& b = lights[i].second.band;
      // The double modulo maps negative ids into 0..976 too: -1 gives 976, 978 gives 1.
      const float phase = float(((lights[i].first % 977) + 977) % 977) * 0.61f;
      const float A = b.angHalf * 0.78f;
      // Dividing by the arc's amplitude holds the peak speed at 52 * dpr pixels per second at mid
      // radius, whatever the wedge's size; the max avoids dividing by almost zero.
      const float w1 = 52 * dpr / std::max(1.f, b.rMid * A);
      const float angle = std::sin(w1 * time + phase) * A + b.angMid + spin_;
      const float B = 0.55f * b.halfW;
      const float w2 = 52 * dpr * 0.23f / std::max(1.f, B);
      const float radius = std::sin(1.7f * phase + w2 * time) * B + b.rMid;
      u.worm[i][0] = m_.Cx + radius * std::cos(angle);
      u.worm[i][1] = m_.Cy + radius * std::sin(angle);
      // At dpr 1, a halfW of 40 gives 18, while 10 gives 4.5 and is raised to 8.
      u.worm[i][2] = std::min(26 * dpr, std::max(8 * dpr, 0.45f * b.halfW));
      u.worm[i][3] = 0;
    }
    return;
  }
  const SpotlightFX::PoolLanes lanes = spot_->poolLanes(true);
  for (size_t i = 0; i < 8; ++i)
    for (size_t k = 0; k < 4; ++k) {
      u.pool[i][k] = lanes.pool[i][k];
      u.poolAx[i][k] = lanes.axis[i][k];
    }
  u.poolN = float(lanes.count);
  u.poolGlint = lanes.count >= 1 ? 1.f : 0.f;
}

}  // namespace tw
