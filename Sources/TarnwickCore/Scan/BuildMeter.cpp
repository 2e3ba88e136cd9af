/*
 * Turns a done and a total counter into a progress fraction: begin() and set() force total to at
 * least 1, which is what lets fraction() give a value, while advance() only moves done.
 */
#include "TarnwickCore/Scan/BuildMeter.hpp"

#include <algorithm>

namespace tw {

void BuildMeter::store(UnsafeAtomicCounter& counter, int64_t value) noexcept {
  // With the counter at 30 and value 10 this adds -20, so an advance(5) landing between the read
  // and the add leaves 15.
  counter.add(value - counter.value());
}

void BuildMeter::reset() noexcept {
  store(doneCount_, 0);
  store(totalCount_, 0);
}

void BuildMeter::begin(int64_t total) noexcept {
  store(doneCount_, 0);
  store(totalCount_, std::max<int64_t>(total, 1));
}

void BuildMeter::set(int64_t done, int64_t total) noexcept {
  store(doneCount_, std::max<int64_t>(done, 0));
  store(totalCount_, std::max<int64_t>(total, 1));
}

void BuildMeter::advance(int64_t n) noexcept {
  if (n > 0) doneCount_.add(n);
}

std::optional<double> BuildMeter::fraction() const noexcept {
  const int64_t total = totalCount_.value();
  if (total < 1) return std::nullopt;
  const double done = static_cast<double>(doneCount_.value());
  return std::clamp(done / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace tw
