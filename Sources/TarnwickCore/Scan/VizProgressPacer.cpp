/*
 * Turns walk counters, earlier timings and the clock into one display fraction, frame by frame.
 * Each step measures the time since the last one, works out a target for the current phase, and
 * moves the display by the largest of a chase toward it, a creep and a small floor. The latched
 * estimate and the build base carry over between steps, so a dip in the counters does not lower
 * the estimate. The finishing branch bypasses both and runs to 1.
 */
#include "TarnwickCore/Scan/VizProgressPacer.hpp"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr double kCeiling = 0.995;     // the most the walk and build phases show
constexpr double kChaseSeconds = 0.35;
constexpr double kMaxFrameGap = 0.25;

// The share of the remaining gap closed in dt with time constant tau.
double approach(double dt, double tau) { return 1 - std::exp(-dt / tau); }

// a / b within ...1, with a zero divisor counting as done.
double ratio(int64_t a, int64_t b) {
  if (b == 0) return 1;
  return std::min(static_cast<double>(a) / static_cast<double>(b), 1.0);
}

// Without history, time alone: creeps toward 0.55 in about a minute.
double timeOnlyEstimate(double elapsed) { return std::min(approach(elapsed, 60), 0.55); }

}  // namespace

void VizProgressPacer::reset() noexcept { *this = VizProgressPacer(); }

double VizProgressPacer::walkShare(const std::optional<ScanStats>& stats, double coldBuildShare) noexcept {
  double share = 1 - coldBuildShare;
  if (stats && stats->duration && *stats->duration > 0 && stats->buildSeconds && *stats->buildSeconds >= 0) {
    // A walk of 30 s with a build of 10 s gives 30 / 40 = 0.75.
    share = *stats->duration / (*stats->buildSeconds + *stats->duration);
  }
  return std::clamp(share, 0.2, 0.97);
}

double VizProgressPacer::walkEstimate(const ScanProgress& progress, const std::optional<ScanStats>& stats,
                                      std::optional<int64_t> usedBytes) const noexcept {
  // Directories weigh three times as much as bytes: half the bytes and 0.8 of the directories give
  // 0.125 + 0.6 = 0.725.
  if (stats) return 0.25 * ratio(progress.bytes, stats->bytes) + 0.75 * ratio(progress.dirs, stats->dirs);
  const double bytes = static_cast<double>(progress.bytes);
  // Without a usable volume size, bytes follow a curve that nears 1, about 0.63 at 1e11 bytes.
  // With one, a walk that has counted all used bytes stands at 0.9.
  const double x = !usedBytes || *usedBytes <= 0 ? approach(bytes, 1e11) : bytes * 0.9 / static_cast<double>(*usedBytes);
  return std::max(timeOnlyEstimate(elapsed_), std::min(x, 1.0));
}

double VizProgressPacer::step(double to, const ScanProgress& progress, const std::optional<ScanStats>& stats,
                              std::optional<int64_t> usedBytes, bool building, std::optional<double> buildFraction,
                              bool finishing, bool blind, double coldBuildShare) noexcept {
  const double t = to;
  double previous = lastT_;
  if (startT_ == 0) {
    startT_ = t;
    // Makes the first dt 0, whatever origin the caller's clock has.
    previous = t;
  }
  const double dt = std::clamp(t - previous, 0.0, kMaxFrameGap);
  lastT_ = t;
  elapsed_ = t - startT_;

  if (finishing) {
    // The exponential term alone would only near 1; the linear one, 2.2 per second, covers even a
    // whole bar in under half a second.
    display_ = std::min(1.0, display_ + std::max(approach(dt, 0.1) * (1 - display_), 2.2 * dt));
    return display_;
  }

  double target = 0;
  double creep = 0;
  if (building) {
    if (!buildBase_) {
      // The walk is over, whatever its estimate said: its band is done.
      buildBase_ = std::max(display_, kCeiling * walkShare(stats, coldBuildShare));
      buildStartT_ = t;
    }
    target = *buildBase_;
    double tau = 8;
    if (buildFraction && *buildFraction >= 0) {
      const double g = std::min(*buildFraction, 1.0);
      if (g > 0) {
        // With a base of 0.7 and a meter at 0.5 the target is 0.7 + 0.295 * 0.5 = 0.8475. Ten
        // seconds into the build, tau becomes 0.5 * 10 / 0.5 = 10 s. The g > 0 test guards that
        // division.
        target = *buildBase_ + (kCeiling - *buildBase_) * g;
        // The seconds still to go at the pace so far, but never a rush.
        tau = std::max(2.0, (1 - g) * (t - buildStartT_) / g);
      }
    }
    creep = approach(dt, tau) * (kCeiling - display_);
  } else {
    // Dropped during a walk, so that the next build takes its base and start time afresh.
    buildBase_.reset();
    const double w = walkShare(stats, coldBuildShare);
    const double band = kCeiling * w;
    double estimate = 0;
    if (!blind) {
      estimate = walkEstimate(progress, stats, usedBytes);
    } else if (stats && stats->duration && *stats->duration > 0) {
      estimate = std::min(elapsed_ / *stats->duration, 1.0) * 0.9;
    } else {
      estimate = timeOnlyEstimate(elapsed_);
    }
    rawLatch_ = std::max(rawLatch_, std::min(estimate, 1.0));
    const double latched = rawLatch_;
    target = std::min(latched, 0.97) * w;
    creep = approach(dt, std::max(elapsed_, 30.0)) * (kCeiling - display_);
    // Inside the band the creep aims at the band's end, paced by the time left: 0.25 done after 20
    // s gives 0.75 * 20 / 0.25 = 60 s. The 0.02 keeps the divisor above zero. Past the band, the
    // slower creep toward the ceiling stays in force.
    if (band > display_) {
      const double remaining =
          std::max({(1 - latched) * elapsed_ / std::max(latched, 0.02), 0.3 * elapsed_, 8.0});
      double drift = approach(dt, remaining) * (band - display_);
      if (latched >= 0.97) drift = std::max(drift, creep);
      creep = drift;
    }
  }

  const double chase = approach(dt, kChaseSeconds) * std::max(0.0, target - display_);
  // The fixed floor applies only below 0.985; beyond that, steps shrink with the gap that is left.
  if (display_ < 0.985) {
    display_ += std::max({chase, creep, 0.0008 * dt});
  } else if (creep > 0) {
    display_ += std::max(chase, creep);
  } else if (chase > 0) {
    display_ += chase;
  }
  display_ = std::min(display_, kCeiling);
  return display_;
}

}  // namespace tw
