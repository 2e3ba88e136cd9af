// The frame step, the transition and spin, the governor and the uniforms.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

// Advances the scene by one frame and leaves behind what encode draws. update first runs pending
// rebuilds, then moves the transition, spin, drag, spotlights and governor, then the pointer
// smoothing and flying grains, and last writes the dynamic vertices and the uniforms, which depend
// on all of these. The governor watches smoothed frame times and rebuilds with a lower or higher
// factor. isQuiet reports when nothing is left to animate.
constexpr double kGrainSettle = 0.12;
// An x below this means there is no pointer; hover stores -1000000 when it leaves.
constexpr float kPointerAway = -100000;

// The halves meet at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives 0.9375.
float easeInOutCubic(float t) {
  if (t < 0.5f) return 4 * t * t * t;
  const float u = 2 - 2 * t;
  return 1 - u * u * u / 2;
}

}  // namespace

// The drag curve runs from 0 to 1 but overshoots, peaking near 1.05 at t = 0.64, so callers must
// accept values above 1.
float SandburstRenderer::easedTrans() const {
  const float t = trans_;
  if (dragEase_) {
    const float u = t - 1;
    return 1 + 2.2f * u * u * u + 1.2f * u * u;
  }
  return easeInOutCubic(t);
}

// The cell's arc at mid radius in units of 56 points, held to 1 to 3.4. At dpr 2 a unit is 112 px,
// so an arc of 224 px gives 2. A node without a cell gives 1.
float SandburstRenderer::disturbanceScale(const VizNodePtr& node) const {
  if (!node || !laid_) return 1;
  const auto it = cellIndex_.find(node->id);
  if (it == cellIndex_.end()) return 1;
  const SandCell& c = laid_->cells[it->second];
  float arc = (c.ri + c.ro) / 2 * (c.a1 - c.a0);
  const float unit = 56 * m_.dpr;
  if (unit > 1) arc /= unit;
  return std::clamp(arc, 1.f, 3.4f);
}

void SandburstRenderer::update(float dt, float time) {
  now_ = time;
  if (!laid_) return;
  const double wall = mediaNow();
  // One rebuild covers all three requests, so the other flags are cleared too.
  if (resizePending_ && wall - lastBuildWall_ >= kResizeSettle) {
    resizePending_ = tintsPending_ = grainPending_ = false;
    rebuildInPlace();
  }
  // Spaces the rebuilds while a slider is dragged: the flag stays up until 0.12 s have passed
  // since the last build.
  if (grainPending_ && mediaNow() - lastBuildWall_ >= kGrainSettle) {
    grainPending_ = tintsPending_ = false;
    rebuildInPlace();
  }
  if (tintsPending_) {
    tintsPending_ = false;
    rebuildInPlace();
  }
  // After a stall of 0.4 s the scene advances by just 0.05 s, so motion doesn't leap.
  const float h = std::clamp(dt, 0.0001f, 0.05f);

  if (transOn_) {
    trans_ += h * transDir_ / transDur_;
    if (transDir_ > 0 && trans_ >= 1) {
      trans_ = 1;
      transOn_ = false;
      dragEase_ = false;
      // The leaving grains are fully gone, so the total falls back to the live count before their
      // data is dropped.
      ngrains_ = ngrainsLive_;
      dropLeavingGrains();
    } else if (transDir_ < 0 && trans_ <= 0) {
      trans_ = 0;
      transOn_ = false;
      if (!sliceDragActive()) finishDragRewind();
    }
  }
  stepSpin(h);
  dragStep(h);
  spotlightDrive(h, time);
  stepGovernor(h, time);

  // Stays at 1 for 1.4 s after the last move, then fades over 0.7 s: 0.5 at 1.75 s. A negative
  // lastMoveT_ means the pointer has not moved yet.
  present_ = lastMoveT_ >= 0 ? std::clamp(1 - (time - lastMoveT_ - 1.4f) / 0.7f, 0.f, 1.f) : 0.f;
  const float target = present_ * mvT_;
  // Rises fast and falls slowly: at 60 frames a second about 90% of the gap closes per frame going
  // up, 11% going down.
  const float k = target > mv_ ? 140.f : 7.f;
  mv_ += (1 - std::exp(-k * h)) * (target - mv_);
  mvT_ *= std::exp(-2.6f * h);

  holeK_ += (1 - std::exp(-8 * h)) * (disturbanceScale(hovered_) - holeK_);

  const float pX = emX_, pY = emY_;
  if (mX_ < kPointerAway) {
    emX_ = mX_;
    emY_ = mY_;
  } else {
    // hover updates the velocity only when the pointer moves, so a resting pointer's speed has to
    // decay here.
    if (now_ - lastMoveT_ > 0.05f) {
      const float decay = std::exp(-18 * h);
      pvX_ *= decay;
      pvY_ *= decay;
    }
    float lx = pvX_ * 0.033f, ly = pvY_ * 0.033f;
    const float len = std::hypot(lx, ly), maxLead = 110 * m_.dpr;
    if (len > maxLead) {
      lx *= maxLead / len;
      ly *= maxLead / len;
    }
    emX_ = mX_ + lx;
    emY_ = mY_ + ly;
  }
  // A jump of 260 points or more, or a pointer that just arrived, starts from its new place;
  // otherwise the stroke would span the whole gap.
  const float jump = 260 * m_.dpr;
  if (pX > kPointerAway && emX_ > kPointerAway &&
      (pX - emX_) * (pX - emX_) + (pY - emY_) * (pY - emY_) < jump * jump) {
    m0X_ = pX;
    m0Y_ = pY;
  } else {
    m0X_ = emX_;
    m0Y_ = emY_;
  }

  // Cleared even with touch off, so an old stroke can't fling grains once it is turned on.
  if (segNew_) {
    if (sprayQty_ > 0 && touchOn_) fling();
    segNew_ = false;
    segLen_ = 0;
  }

  const float holeTarget = deletionInFlight() ? 1.f : 0.f;
  if (holeTarget > deletionHoleStrength_)
    deletionHoleStrength_ = holeTarget;
  else
    deletionHoleStrength_ = std::max(deletionHoleStrength_ - h / 0.28f, 0.f);
  holeFeed_ = std::max(holeFeed_ - h / 0.42f, 0.f);
  holeSpin_ = std::fmod(holeSpin_ + (holeFeed_ * 3.2f + 0.9f) * h, 50.26548f);

  flingStep(h);

  const float follow = 1 - std::exp(-9 * h);
  const float sx = sdirX_ + follow * (segDx_ - sdirX_), sy = sdirY_ + follow * (segDy_ - sdirY_);
  const float sl = std::hypot(sx, sy);
  if (sl > 0.0001f) {
    sdirX_ = sx / sl;
    sdirY_ = sy / sl;
  } else {
    sdirX_ = 1;
    sdirY_ = 0;
  }
  writeDynamics(h);
  buildUniforms(time);
}

// Waits out spinDelay_, then eases towards spinTo_. Once at rest on an angle other than 0 it
// schedules its own way back: half a turn takes 0.8 s after a 0.35 s pause.
void SandburstRenderer::stepSpin(float h) {
  if (spinT_ < 1) {
    if (spinDelay_ > 0) {
      spinDelay_ = std::max(spinDelay_ - h, 0.f);
    } else {
      spinT_ = std::min(spinT_ + h / spinDur_, 1.f);
      spin_ = spinFrom_ + (spinTo_ - spinFrom_) * easeInOutCubic(spinT_);
    }
    return;
  }
  if (spin_ != 0 && spinTo_ != 0 && !sliceDragActive() && !deletionInFlight()) {
    spinFrom_ = spin_;
    spinTo_ = 0;
    spinDur_ = std::max(std::fabs(spin_) * 0.5f / std::numbers::pi_v<float> + 0.3f, 0.05f);
    spinDelay_ = 0.35f;
    spinT_ = 0;
    if (std::fabs(spin_) < 0.00001f) {
      spinT_ = 1;
      spin_ = 0;
    }
  }
}

// Above 19 ms it counts slow frames and steps down at the 81st in a row; below 17.2 ms it needs
// more than 5 s to step up. Times in between reset both counts, so the quality doesn't flicker.
void SandburstRenderer::stepGovernor(float h, float time) {
  fpsEMA_ += (1000 * h - fpsEMA_) * 0.06f;
  if (govUntil_ == 0) govUntil_ = time + 3;
  if (!tune_.governor || time <= govUntil_ || transOn_ || fxBand_) return;
  if (fpsEMA_ > 19) {
    govGoodT_ = 0;
    if (governorFactor_ > 0.26f && ++govSlow_ >= 81) govStep(time);
    return;
  }
  govSlow_ = 0;
  if (governorFactor_ < 1 && fpsEMA_ < 17.2f && time > govNoRecoverUntil_) {
    govGoodT_ += h;
    if (govGoodT_ > 5) govRecover(time);
  } else {
    govGoodT_ = 0;
  }
}

// Factors run 1, 0.75, 0.5625 and so on down to 0.25. The 10 s bar on recovery keeps it from
// undoing the step at once.
void SandburstRenderer::govStep(float time) {
  governorFactor_ = std::max(0.75f * governorFactor_, 0.25f);
  govSlow_ = 0;
  govGoodT_ = 0;
  govUntil_ = time + 2.5f;
  govNoRecoverUntil_ = time + 10;
  build(nullptr, false, true);
  startTransition(std::max(tune_.morphScale, 0.05f) * 0.65f);
  dragEase_ = false;
}

void SandburstRenderer::govRecover(float time) {
  governorFactor_ = std::min(governorFactor_ / 0.75f, 1.f);
  govSlow_ = 0;
  govGoodT_ = 0;
  govUntil_ = time + 2.5f;
  build(nullptr, false, true);
  startTransition(std::max(tune_.morphScale, 0.05f) * 0.65f);
  dragEase_ = false;
}

void SandburstRenderer::setDebugTuning(const VizDebugTuning& tuning) {
  if (tuning == tune_) return;
  const bool rebuild = tuning.grainQuota != tune_.grainQuota || tuning.governor != tune_.governor ||
                       tuning.ringGaps != tune_.ringGaps;
  tune_ = tuning;
  if (!tune_.governor) governorFactor_ = 1;
  if (rebuild) grainPending_ = true;
}

void SandburstRenderer::buildUniforms(float time) {
  SandUniforms u;
  u.res[0] = m_.W;
  u.res[1] = m_.H;
  u.center[0] = m_.Cx;
  u.center[1] = m_.Cy;
  u.mouse[0] = emX_;
  u.mouse[1] = emY_;
  u.t = easedTrans();
  u.time = time;
  u.grainMag = 3;
  u.dpr = m_.dpr;
  VizNodePtr owner = visibleHoverOwner(ledgerHovered_.lock());
  if (!owner) owner = hovered_;
  const std::array<float, 4> band = hovParams(owner);
  u.hA0 = band[0];
  u.hA1 = band[1];
  u.hRi = band[2];
  u.hRo = band[3];
  u.rim = 1;
  if (fxBand_) {
    u.dA0 = (*fxBand_)[0];
    u.dA1 = (*fxBand_)[1];
    u.dRi = (*fxBand_)[2];
    u.hide = 1;
  } else {
    // Start above end makes an empty band that no angle falls in.
    u.dA0 = 9e9f;
    u.dA1 = -9e9f;
    u.dRi = 0;
    u.hide = 0;
  }
  u.mv = mv_;
  if (touchOn_) {
    const float depth = curRoot_ ? float(curRoot_->depth) : 0.f;
    u.mp = present_;
    // Deeper roots get a stronger effect: 0.4 at depth 0, 0.64 at depth 2, 1 from depth 5.
    u.ds = (std::min(depth / 5, 1.f) * 1.5f + 1) * 0.4f;
  } else {
    u.mp = 0;
    u.ds = 0;
  }
  u.dr = sizeK_ * 0.4f * holeK_;
  u.mode = 0;
  u.strokeDir[0] = sdirX_;
  u.strokeDir[1] = sdirY_;
  u.mouse0[0] = m0X_;
  u.mouse0[1] = m0Y_;
  u.spin = spin_;
  fillSpotlightUniforms(u);
  uniforms_ = u;
}

// Call once per look, as the first check uses up the fresh-build mark. The 0.003 limits are there
// because exponential fades only creep towards zero.
bool SandburstRenderer::isQuiet() {
  if (takeFreshBuild()) return false;  // a build handed over since the last look is not drawn yet
  if (transOn_ || !effectsQuiet() || fxBand_) return false;
  if (present_ >= 0.003f || mv_ >= 0.003f || deletionHoleStrength_ >= 0.003f) return false;
  if (resizePending_ || tintsPending_ || grainPending_ || !spotNodes_.empty()) return false;
  return spot_->isStill();
}

}  // namespace tw
