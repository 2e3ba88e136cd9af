// The flying grains: one list animated against the effect clock, drawn into
// the pile area of the frame's dynamic buffer (seated grains upwards from
// its start, grains in flight downwards from its end, blooms after it),
// landing in the hole or in the bin under the Trash chip.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"

namespace tw {

void SandburstRenderer::setTrashRect(QRectF rect) { trashRect_ = rect; }

bool SandburstRenderer::trashStreamBusy() {
  if (armed_ || !bats_.empty() || !blooms_.empty()) return true;
  return std::any_of(fly_.begin(), fly_.end(), [](const PileFly& f) { return f.mode == PileFly::bin; });
}

std::array<float, 2> SandburstRenderer::canMouth() const {
  if (!stage_) return {0, 0};
  const QRectF& sq = stage_->square;
  const double w = stage_->viewSize.width();
  return {float((sq.left() + std::max(w - sq.left() - 1 - 104, 104.0)) * m_.dpr),
          float((sq.bottom() - 205) * m_.dpr)};
}

SandCan SandburstRenderer::canDev() const {
  SandCan c;
  if (trashRect_.width() > 1) {
    const float h = float(trashRect_.height()) * m_.dpr;
    c.mouthX = float(trashRect_.center().x()) * m_.dpr;
    c.mouthY = float(trashRect_.top()) * m_.dpr + 0.13f * h;
    c.mouthHalf = 0.4f * h;
    c.floorY = float(trashRect_.top()) * m_.dpr + 0.92f * h;
    c.pileHalf = 0.3f * h;
    return c;
  }
  const auto mouth = canMouth();
  c.mouthX = mouth[0];
  c.mouthY = mouth[1];
  c.mouthHalf = 34 * m_.dpr;
  c.floorY = stage_ ? float(stage_->square.bottom() - 10) * m_.dpr : 0.f;
  c.pileHalf = 48.88409f * m_.dpr;
  return c;
}

SandFlightEnv SandburstRenderer::flightEnv() const { return {clk_, m_.dpr, trashStyle_, canDev()}; }

SandDynCounts SandburstRenderer::pileFrame(float h) {
  SandDynCounts n;
  if (fly_.empty() && bats_.empty() && blooms_.empty()) return n;
  clk_ += std::min(h, 0.05f);
  pileScratch_.resize(size_t(kSandPileSlots + kSandDynBloomMax));
  DynVertex* out = pileScratch_.data();
  const SandFlightEnv env = flightEnv();

  size_t live = fly_.size();
  for (size_t i = fly_.size(); i-- > 0;) {
    PileFly& f = fly_[i];
    const float p = (clk_ - f.t0) / f.dur;
    if (p >= 1) {
      if (f.mode == PileFly::bin && blooms_.size() < size_t(kSandDynBloomMax)) {
        const float fr = sandSignedFraction(f.seed * 0.6366f);
        BloomFlash b;
        b.x = env.can.mouthX + 0.85f * f.sx * env.can.pileHalf;
        b.y = env.can.floorY - 9 * f.sy * m_.dpr;
        b.r0 = (6 * fr + 4) * m_.dpr;
        b.t0 = clk_;
        b.dur = 0.14f * fr + 0.16f;
        b.col = {std::min(1.f, 0.45f * f.col.r + 0.72f), std::min(1.f, 0.45f * f.col.g + 0.55f),
                 std::min(1.f, 0.45f * f.col.b + 0.34f)};
        blooms_.push_back(b);
      } else if (f.mode == PileFly::hole) {
        if (auto it = bats_.find(f.bat); it != bats_.end()) it->second.left -= 1;
        if (holeFeed_ < 0.001f) {
          holeFeedCol_ = f.col;
        } else {
          holeFeedCol_.r += (f.col.r - holeFeedCol_.r) * 0.08f;
          holeFeedCol_.g += (f.col.g - holeFeedCol_.g) * 0.08f;
          holeFeedCol_.b += (f.col.b - holeFeedCol_.b) * 0.08f;
        }
        holeFeed_ = std::min(1.f, holeFeed_ + 0.07f);
      }
      fly_[i] = fly_[--live];
      continue;
    }
    if (n.seated + n.flight >= kSandPileSlots) continue;  // drawn again once there is room
    const DynVertex v = sandFlightVertex(f, env);
    if (v.col[3] > 0)
      out[n.seated++] = v;
    else
      out[kSandPileSlots - 1 - n.flight++] = v;
  }
  fly_.resize(live);

  for (size_t i = blooms_.size(); i-- > 0;) {
    const BloomFlash& b = blooms_[i];
    const float p = (clk_ - b.t0) / b.dur;
    if (p >= 1) {
      blooms_[i] = blooms_.back();
      blooms_.pop_back();
      continue;
    }
    if (n.bloom >= kSandDynBloomMax) continue;
    const float q = 1 - p / 0.3f;
    const float size = b.r0 * (p < 0.3f ? (1 - q * q) * 1.9f + 0.6f : 2.5f);
    DynVertex& v = out[kSandPileSlots + n.bloom++];
    v = DynVertex{{b.x, b.y, size, 0.4f * (1 - p) * (1 - p)}, {b.col.r, b.col.g, b.col.b, 0}};
  }

  // A completion may call back into the renderer and change the batches.
  std::vector<int64_t> ids;
  ids.reserve(bats_.size());
  for (const auto& [id, b] : bats_) ids.push_back(id);
  for (int64_t id : ids) {
    auto it = bats_.find(id);
    if (it == bats_.end()) continue;
    if (!it->second.fired && clk_ >= it->second.tEnd) {
      std::function<void()> done = std::move(it->second.onDone);
      it->second.onDone = nullptr;
      it->second.fired = true;
      if (done) done();
      it = bats_.find(id);
      if (it == bats_.end()) continue;
    }
    if (it->second.fired && it->second.left < 1) bats_.erase(it);
  }
  return n;
}

void SandburstRenderer::shiftRestoreFlights(float dx) {
  // Only grains still waiting at the fallback mouth move with it; the chip's
  // own frame, when known, is not tied to the square.
  if (trashRect_.width() > 1) return;
  for (PileFly& f : fly_) {
    if (f.mode != PileFly::restore || clk_ > f.t0) continue;
    f.x0 += dx;
    f.cx += dx / 2;
  }
}

}  // namespace tw
