// One smooth, never-decreasing progress fraction over the two phases the
// user waits for: the walk, then the build of the display tree.
//
// The bar is split in a walk band and a build band. The walk band's share
// comes from the previous scan of the same root (its walk time against its
// build time), or from `coldBuildShare` without one, and is kept within
// 0.2...0.97. Within each phase the display chases a target with a time
// constant of 0.35 s and creeps on by itself, at least 0.0008 per second
// below 0.985, so it never stalls; it never goes back and stays at or below
// 0.995 until the caller's finishing phase, the only one that reaches 1.
// The build starts where the walk ended: at the end of the walk band, or
// where the display already is when that is further on. (A walk paced by
// time alone, a folder's first scan, may end far short of its band; the
// bar then does not show a few percent beside a complete count.)
//
// The caller passes its clock's time on each step (the frame time); only
// differences matter, a gap is counted as at most 0.25 s and a clock that
// goes back as no time. Used from one thread.
#pragma once

#include <optional>

#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"

namespace tw {

class VizProgressPacer final {
 public:
  VizProgressPacer() = default;

  // Forgets everything: the next step starts a new timing from 0.
  void reset() noexcept;

  double fraction() const noexcept { return display_; }
  // Seconds from the first step to the latest.
  double elapsed() const noexcept { return elapsed_; }

  // One frame at time `to` (seconds). `progress`: the walk's live counters;
  // `stats`: the previous scan of this root; `usedBytes`: the volume's;
  // `building`: the display tree is being built, `buildFraction` its meter;
  // `finishing`: the closing animation runs (wins over building);
  // `blind`: the walk's counters are not available, so time alone paces it.
  // Returns the new fraction.
  double step(double to, const ScanProgress& progress, const std::optional<ScanStats>& stats,
              std::optional<int64_t> usedBytes, bool building, std::optional<double> buildFraction, bool finishing,
              bool blind, double coldBuildShare) noexcept;

  // The walk's share of the bar, within 0.2...0.97: walk ÷ (build + walk)
  // seconds of the previous scan when both are known (walk above 0, build
  // not negative), otherwise 1 - coldBuildShare.
  static double walkShare(const std::optional<ScanStats>& stats, double coldBuildShare) noexcept;

 private:
  // The walk's completion guessed from its counters, 0...1 or a little off.
  double walkEstimate(const ScanProgress& progress, const std::optional<ScanStats>& stats,
                      std::optional<int64_t> usedBytes) const noexcept;

  double lastT_ = 0;
  double startT_ = 0;  // 0: not started
  double display_ = 0;
  double rawLatch_ = 0;
  std::optional<double> buildBase_;
  double buildStartT_ = 0;
  double elapsed_ = 0;
};

}  // namespace tw
