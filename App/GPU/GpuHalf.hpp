// IEEE 754 half floats (binary16) for records read through
// GpuVertexFormat::half2 / half4: the bits the CPU writes when it packs
// them, and the way back, for tests and checks. Qt's qfloat16 does the
// conversion (rounding to nearest, infinities and NaN kept); these give
// its bits as the plain 16-bit words the records hold.
#pragma once

#include <QtCore/qfloat16.h>

#include <bit>
#include <cstdint>

namespace tw {

static_assert(sizeof(qfloat16) == sizeof(uint16_t));

inline uint16_t gpuHalfFromFloat(float value) noexcept {
  return std::bit_cast<uint16_t>(qfloat16(value));
}

inline float gpuFloatFromHalf(uint16_t bits) noexcept {
  return static_cast<float>(std::bit_cast<qfloat16>(bits));
}

}  // namespace tw
