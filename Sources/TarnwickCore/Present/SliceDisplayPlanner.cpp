/*
 * Decides how many sizes get a slice of their own in an angular span and how wide each slice is.
 * page() takes the slot count from capacity(), keeps a leading run of children, folds the others
 * into one remainder and hands the sizes to allocateAngles(), which widens small slices to the
 * minimum. Angles come out as children, remainder, reserved tails. Children are taken from the
 * front, so their order decides which are shown.
 */
#include "TarnwickCore/Present/SliceDisplayPlanner.hpp"

#include "TarnwickCore/Scan/SaturatingSum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tw {
namespace {

// Room that misses a whole slice by rounding alone still counts: 2.999995 slots give 3.
constexpr double kSlotTolerance = 0.00001;   // slices
constexpr double kAngleTolerance = 0.000001;  // radians

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

double sizeOf(int64_t bytes) { return bytes < 0 ? 0.0 : static_cast<double>(bytes); }

// floor(room / m + tolerance), capped at `cap` before it is narrowed so that
// an almost-zero minimum angle cannot overflow the count.
int slotsIn(double room, double m, int cap) {
  double slots = std::floor(room / m + kSlotTolerance);
  // Negated so that NaN and infinity end at the cap and never reach the cast.
  if (!(slots < static_cast<double>(cap))) return cap;
  return static_cast<int>(slots);
}

SliceDisplayPlan capacityLimitedPlan() {
  SliceDisplayPlan plan;
  plan.capacityLimited = true;
  return plan;
}

}  // namespace

// A full turn with a minimum of 3 degrees has room for 120 slices, or maximumSlices if that is
// lower.
int SliceDisplayPlanner::capacity(double spanRadians, double minimumDegrees, int maximumSlices) {
  if (maximumSlices <= 0 || !(minimumDegrees > 0) || !(spanRadians > 0)) return 0;
  return slotsIn(spanRadians, radians(minimumDegrees), maximumSlices);
}

std::vector<double> SliceDisplayPlanner::allocateAngles(const std::vector<int64_t>& bytes, double spanRadians,
                                                        double minimumDegrees) {
  if (bytes.empty() || !(spanRadians > 0)) return {};
  const double m = radians(minimumDegrees);
  const std::size_t n = bytes.size();
  // Even with every slice at the minimum the span would be too small. The loop below relies on
  // this check, since it pins slices at m without looking at what is left.
  if (spanRadians + kAngleTolerance < static_cast<double>(n) * m) return {};

  std::vector<double> angles(n, 0.0);
  std::vector<std::size_t> active(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  double remaining = spanRadians;

  // Pinning a slice at m takes room from the others and can push another below m, so the shares
  // are worked out anew until a pass pins nothing. With sizes 170, 21, 9, a span of 100 and m =
  // 10, the first pass pins 9, the second pins 21 (its share falls from 10.5 to 9.9), and 170 gets
  // the remaining 80.
  while (!active.empty()) {
    double total = 0;
    for (std::size_t i : active) total += sizeOf(bytes[i]);
    // With no size to go by, the slices still active share the rest equally, which also avoids
    // dividing by zero.
    if (total <= 0) {
      double share = remaining / static_cast<double>(active.size());
      for (std::size_t i : active) angles[i] = share;
      break;
    }
    std::vector<std::size_t> large;
    for (std::size_t i : active) {
      if (sizeOf(bytes[i]) * remaining / total < m - kAngleTolerance) {
        angles[i] = m;
      } else {
        large.push_back(i);
      }
    }
    if (large.size() == active.size()) {
      for (std::size_t i : active) angles[i] = sizeOf(bytes[i]) * remaining / total;
      break;
    }
    remaining -= m * static_cast<double>(active.size() - large.size());
    active = std::move(large);
  }

  // Give the rounding left over to the largest slice, where it shows least.
  std::size_t largest = 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (angles[i] > angles[largest]) largest = i;
    sum += angles[i];
  }
  angles[largest] += spanRadians - sum;
  return angles;
}

SliceDisplayPlan SliceDisplayPlanner::page(const std::vector<int64_t>& bytes,
                                           const std::vector<int64_t>& reservedTailBytes, double spanRadians,
                                           double minimumDegrees, int maximumSlices) {
  const int n = static_cast<int>(bytes.size());
  const int tails = static_cast<int>(reservedTailBytes.size());
  if (n == 0 && tails == 0) return {};

  const int c = capacity(spanRadians, minimumDegrees, maximumSlices);
  if (c <= 0) return capacityLimitedPlan();
  if (n > 0 && c == 1 && tails > 0) return capacityLimitedPlan();
  const int f = c - tails;  // slots left for children
  // Tails claim their slots first; children then need at least one, if only for the remainder.
  if (f < 0 || (n > 0 && f == 0)) return capacityLimitedPlan();

  const double m = radians(minimumDegrees);
  double total = 0;
  for (int64_t b : bytes) total += sizeOf(b);
  for (int64_t b : reservedTailBytes) total += sizeOf(b);
  // Keeps proportional() from dividing by zero when every size is 0.
  total = std::max(1.0, total);
  auto proportional = [&](int64_t b) { return sizeOf(b) * spanRadians / total; };

  double tailAngles = 0;
  // A tail is charged at least m because allocateAngles() will widen it to that.
  for (int64_t b : reservedTailBytes) tailAngles += std::max(proportional(b), m);

  int big = 0;  // leading children that reach the minimum angle on their own
  double bigAngles = 0;
  // Stops at the first child that is too small; later ones count as small whatever their size.
  while (big < n && proportional(bytes[big]) >= m - kAngleTolerance) {
    bigAngles += proportional(bytes[big]);
    ++big;
  }
  const int small = n - big;
  const int freeSlots = std::max(0, f - big);
  // The angle left after tails and big children, counted in slices of minimum width, limits how
  // many small children fit.
  const int room = slotsIn(std::max(0.0, spanRadians - tailAngles - bigAngles), m, freeSlots);
  const int usable = std::min(freeSlots, room);

  SliceDisplayPlan plan;
  int64_t remainder = 0;
  if (f >= n && (usable >= small || small == 1)) {
    // Everything fits; a remainder would hold only the one small child.
    plan.explicitCount = n;
  } else {
    // One slot is kept for the remainder. With n = 10, f = 6, big = 2 and usable = 4 this gives
    // min(5, 5) = 5 children plus the remainder. The second limit matters when big children alone
    // exceed the slots: big = 8 also gives 5.
    plan.explicitCount = std::min(big + std::max(usable - 1, 0), std::min(f, n) - 1);
    plan.hasRemainder = true;
    // Negative sizes add nothing, in line with sizeOf().
    for (int i = plan.explicitCount; i < n; ++i) remainder = saturatingAdd(remainder, std::max<int64_t>(bytes[i], 0));
  }

  std::vector<int64_t> sizes(bytes.begin(), bytes.begin() + plan.explicitCount);
  if (plan.hasRemainder) sizes.push_back(remainder);
  sizes.insert(sizes.end(), reservedTailBytes.begin(), reservedTailBytes.end());
  plan.anglesRadians = allocateAngles(sizes, spanRadians, minimumDegrees);
  return plan;
}

}  // namespace tw
