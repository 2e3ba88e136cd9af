// Lenient reads of the numbers a language model writes into tool inputs.
//
// A model writes 30, 30.0 or 2.9 for the same field and now and then a
// number far beyond any size, such as 1e300. truncatedNumber() takes any
// JSON number and drops its fraction (toward zero); integralNumber() takes
// only numbers without a fraction (30 and 30.0, not 2.9). Both clamp to the
// range of int64_t, so 1e300 reads as INT64_MAX and -1e300 as INT64_MIN:
// converting an out-of-range double is undefined behaviour, and a clamped
// value can only make a filter match nothing or everything. Anything that
// is not a number (a string "5", a boolean, null) reads as absent. Never
// throw.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tw {

namespace modelnumbers_detail {

inline int64_t clampedInteger(double value) noexcept {
  constexpr double two63 = 9223372036854775808.0;  // 2^63, exact in a double
  if (std::isnan(value)) return 0;
  if (value >= two63) return std::numeric_limits<int64_t>::max();
  if (value <= -two63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);  // in range: truncates toward zero
}

inline std::optional<int64_t> read(const nlohmann::json& value, bool fractionAllowed) noexcept {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double v = value.get<double>();
  if (!fractionAllowed && std::isfinite(v) && std::trunc(v) != v) return std::nullopt;
  return clampedInteger(v);
}

}  // namespace modelnumbers_detail

inline std::optional<int64_t> truncatedNumber(const nlohmann::json& value) noexcept {
  return modelnumbers_detail::read(value, true);
}

inline std::optional<int64_t> integralNumber(const nlohmann::json& value) noexcept {
  return modelnumbers_detail::read(value, false);
}

}  // namespace tw
