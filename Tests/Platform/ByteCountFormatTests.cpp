/*
 * Pins the text of fileStyleByteCount with a table of sizes around each rounding edge, then
 * repeats two of them under a locale that writes decimals with a comma.
 */
#include "Platform/ByteCountFormat.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

namespace tw::platform {
namespace {

struct Case {
  int64_t bytes;
  const char* text;
};

TEST(ByteCountFormat, WritesFileStyleSizes) {
  // Units step by 1000. KB has no decimals, MB at most one and larger units at most two, with
  // closing zeros dropped: 1049999 rounds to 1.0 and reads 1 MB, while 1050000 reads 1.1 MB. The
  // smallest int64_t is included because its magnitude does not fit in an int64_t.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},  // halves round up
      {12345, "12 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},  // rounds up into the next unit, never "1000 KB"
      {1000000, "1 MB"},
      {1049999, "1 MB"},
      {1050000, "1.1 MB"},
      {1500000, "1.5 MB"},
      {2000000, "2 MB"},
      {1048576, "1 MB"},
      {999949999, "999.9 MB"},
      {999950000, "1 GB"},
      {1230000000, "1.23 GB"},
      {1234567890, "1.23 GB"},
      {1235000000, "1.24 GB"},
      {1050000000, "1.05 GB"},  // a leading zero in the fraction stays
      {1500000000, "1.5 GB"},
      {2000000000, "2 GB"},
      {4100000000000, "4.1 TB"},
      {7890000000000000, "7.89 PB"},
      {std::numeric_limits<int64_t>::max(), "9.22 EB"},
      {-1, "-1 byte"},
      {-1500000, "-1.5 MB"},
      {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileStyleByteCount(c.bytes), c.text) << c.bytes;
  }
}

TEST(ByteCountFormat, IgnoresTheLocale) {
  // A locale with a decimal comma must not leak into the text.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The French locale is tried if the German one is missing; a failed setlocale changes nothing,
  // so skipping here needs no restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(fileStyleByteCount(1500000), "1.5 MB");
  EXPECT_EQ(fileStyleByteCount(1234567890), "1.23 GB");
  // The locale belongs to the whole process, so it is put back for later tests. The old name was
  // copied into a string because later setlocale calls may overwrite the returned one.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tw::platform
