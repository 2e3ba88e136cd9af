// Sizes as people read them in file listings: decimal units (powers of
// 1000), as the platform's file managers show file sizes.
//
//   0                  "Zero KB"
//   1                  "1 byte"
//   2 ... 999          "N bytes"
//   kilobytes          whole numbers: "12 KB"
//   megabytes          at most one decimal: "1.5 MB", "2 MB"
//   gigabytes and up   at most two decimals: "1.23 GB", "4.1 TB"
//
// Values are rounded to the nearest step, halves away from zero; trailing
// zeros of the fraction are dropped, and a value that rounds up to 1000 of
// its unit is written in the next unit ("1 MB", never "1000 KB"). A negative
// count is written as its magnitude with a leading "-". The text never
// depends on the user's locale: the decimal mark is always ".", and digits
// are never grouped.
//
// Never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace tw::platform {

std::string fileStyleByteCount(int64_t bytes);

}  // namespace tw::platform
