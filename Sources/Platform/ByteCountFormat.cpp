#include "Platform/ByteCountFormat.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace tw::platform {
namespace {

// `step` is the unit's last shown decimal in bytes: a kilobyte, a tenth of
// a megabyte, a hundredth of a gigabyte and up; `decimals` how many follow
// the point, so the unit is step x 10^decimals.
struct Unit {
  std::string_view name;
  uint64_t step;
  int decimals;
};

constexpr std::array<Unit, 6> kUnits = {{
    {"KB", 1000, 0},
    {"MB", 100000, 1},
    {"GB", 10000000, 2},
    {"TB", 10000000000, 2},
    {"PB", 10000000000000, 2},
    {"EB", 10000000000000000, 2},
}};

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string fileStyleByteCount(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  std::string out;
  if (bytes < 0) out = "-";
  // The magnitude of INT64_MIN does not fit an int64_t.
  const uint64_t magnitude = bytes < 0 ? uint64_t{0} - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  if (magnitude < 1000) {
    appendNumber(out, magnitude);
    out += magnitude == 1 ? " byte" : " bytes";
    return out;
  }
  // Integer arithmetic throughout, so that halves round the same way on
  // every machine: `scaled` is the value counted in the unit's steps. The
  // sum cannot wrap: the magnitude is at most 2^63 and half a step far less.
  for (size_t u = 0; u < kUnits.size(); ++u) {
    const Unit& unit = kUnits[u];
    uint64_t perUnit = 1;
    for (int d = 0; d < unit.decimals; ++d) perUnit *= 10;
    const uint64_t scaled = (magnitude + unit.step / 2) / unit.step;
    if (scaled >= 1000 * perUnit && u + 1 < kUnits.size()) continue;
    appendNumber(out, scaled / perUnit);
    uint64_t fraction = scaled % perUnit;
    int decimals = unit.decimals;
    while (decimals > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --decimals;
    }
    if (decimals > 0) {
      out += '.';
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, fraction).ptr;
      // Leading zeros of the fraction ("1.05") are not in to_chars' text.
      out.append(static_cast<size_t>(decimals) - static_cast<size_t>(end - digits), '0');
      out.append(digits, end);
    }
    out += ' ';
    out += unit.name;
    return out;
  }
  return out;  // not reached: the last unit always answers
}

}  // namespace tw::platform
