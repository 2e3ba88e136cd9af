// Which children of a folder get an angular slice of their own in a ring
// scene, whether the rest merge into one remainder slice, and every slice's
// angle, so that no slice is thinner than a minimum angle and the slices fill
// the span exactly.
//
// Spans and angles are radians, minimum angles degrees. Sizes are byte counts;
// negative sizes count as 0. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

struct SliceDisplayPlan {
  int explicitCount = 0;       // leading children with a slice of their own
  bool hasRemainder = false;   // one remainder slice follows them
  bool capacityLimited = false;  // the span cannot hold any plan
  // One angle per explicit child, then the remainder, then each reserved tail.
  std::vector<double> anglesRadians;

  std::size_t visibleCount() const { return anglesRadians.size(); }
  friend bool operator==(const SliceDisplayPlan&, const SliceDisplayPlan&) = default;
};

class SliceDisplayPlanner {
 public:
  static constexpr double defaultMinimumDegrees = 5.0;
  static constexpr int defaultMaximumSlices = 72;  // 72 x 5 degrees = 360 degrees

  // How many slices of the minimum angle fit in the span, at most
  // maximumSlices: min(maximumSlices, floor(span / m + 0.00001)); 0 when
  // maximumSlices <= 0 or the span or minimum angle is not positive (NaN
  // included).
  static int capacity(double spanRadians, double minimumDegrees, int maximumSlices);

  // Plans the slices of `bytes` (display order, largest first) followed by
  // `reservedTailBytes`, which always get their own slice after everything
  // else. When the span cannot hold the tails and at least one slot for
  // children, the plan is empty with capacityLimited set.
  static SliceDisplayPlan page(const std::vector<int64_t>& bytes, const std::vector<int64_t>& reservedTailBytes,
                               double spanRadians, double minimumDegrees, int maximumSlices);

  // One angle per size, each at least the minimum angle, proportional above
  // it (water filling), summing exactly to the span; empty when the sizes
  // are empty, the span is not positive, or the minimum angles alone exceed
  // the span by more than 0.000001 radians.
  static std::vector<double> allocateAngles(const std::vector<int64_t>& bytes, double spanRadians,
                                            double minimumDegrees);
};

}  // namespace tw
