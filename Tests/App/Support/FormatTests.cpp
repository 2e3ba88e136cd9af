/*
 * Checks the texts made from byte counts and from the distance between two dates. Tables pair an
 * input with its exact text, and the loops stream the input into the failure message, so the
 * failing row can be told. Byte units step by 1000, and digits that do not fit are cut off instead
 * of rounded. The dates are compared with a fixed "now" in UTC, so the machine's clock and time
 * zone do not change the results.
 */
#include "App/Support/Format.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

namespace tw {
namespace {

// The largest count the type holds: 9223372036854775807 cut down to units of 1000^3 leaves
// 9223372036 GB.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Format, FreeSpaceTruncatesToWholeUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {-5, "-5 B"},  // negative counts stay bytes
      {1000, "1 KB"},
      {999'999, "999 KB"},  // truncated, never rounded up into MB
      {1'999'999, "1 MB"},
      {999'999'999, "999 MB"},
      {1'000'000'000, "1 GB"},
      {5'400'000'000'000, "5400 GB"},  // GB is the largest unit, no grouping
      {kMax, "9223372036 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::freeSpace(c.bytes), c.text) << c.bytes;
}

TEST(Format, BytesPairPicksTheUnitOfTheLargerValueAndTruncatesToTenths) {
  struct Case {
    int64_t first, second;
    const char* text;
  };
  // The larger value is found with its sign, not by magnitude: -5000 beside 10 stays in bytes,
  // while -1500 beside 2000 goes to KB. A value cut to zero tenths loses its minus sign, so -1
  // gives 0.0.
  const Case cases[] = {
      {512, 900, "512/900 B"},
      {0, 0, "0/0 B"},
      {999, 12, "999/12 B"},  // the larger value may come first
      {999, 1000, "0.9/1.0 KB"},
      {300'000'000, 1'200'000'000, "0.3/1.2 GB"},
      {12'400'000'000, 64'000'000'000, "12.4/64.0 GB"},
      {71'990'000'000, 270'650'000'000, "71.9/270.6 GB"},  // beside the disk's "71 GB FREE"
      {999'999, 5, "999.9/0.0 KB"},  // never rounded up into the next unit
      {1'000'000, 0, "1.0/0.0 MB"},
      {1'000'000'000'000, 994'000'000'000, "1.0/0.9 TB"},
      {2'000'000'000'000'000, 1, "2000.0/0.0 TB"},  // TB is the last unit
      {-1, 2000, "0.0/2.0 KB"},
      {-1500, 2000, "-1.5/2.0 KB"},
      {-500, 2000, "-0.5/2.0 KB"},
      {-5000, 10, "-5000/10 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::bytesPair(c.first, c.second), c.text) << c.first << " " << c.second;
}

TEST(Format, BytesPairWholeDividesWithTruncation) {
  struct Case {
    int64_t first, second;
    const char* text;
  };
  const Case cases[] = {
      {999, 999, "999/999 B"},
      {300'000'000, 1'200'000'000, "0/1 GB"},
      {412'900'000'000, 994'660'000'000, "412/994 GB"},
      {999, 1000, "0/1 KB"},
      {999'999, 0, "999/0 KB"},  // integers: no unit change at 999.999 KB
      {1'000'000, 1, "1/0 MB"},
      {5'000'000'000'000, 1'999'000'000'000, "5/1 TB"},
      {-1500, 2000, "-1/2 KB"},  // truncation toward zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format::bytesPairWhole(c.first, c.second), c.text) << c.first << " " << c.second;
  }
}

TEST(Format, ByteTextsIgnoreTheLocale) {
  // Copied into a string, since a later setlocale call may overwrite the text the pointer leads
  // to.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  const std::string text = Format::bytesPair(300'000'000, 1'200'000'000);
  // The locale belongs to the whole process, so it is put back before the result is compared.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(text, "0.3/1.2 GB");
}

TEST(Format, RelativePhrasesUseTheLargestCalendarUnit) {
  const RelativeDateFormatter formatter(QTimeZone::utc());
  // The last day of a long month: 31 days back is 29 February, which counts as a whole month, and
  // one second less than a year back counts as 11 months. An invalid date gives an empty text.
  const QDateTime now(QDate(2024, 3, 31), QTime(12, 0, 0), QTimeZone::utc());
  struct Case {
    QDateTime date;
    const char* text;
  };
  const Case cases[] = {
      {now, "in 0 sec."},
      {now.addSecs(-7), "7 sec. ago"},
      {now.addSecs(6 * 60 + 59), "in 6 min."},
      {now.addSecs(-(2 * 3600 + 59 * 60)), "2 hr. ago"},  // truncated, not rounded
      {now.addDays(-1), "1 day ago"},
      {now.addDays(4), "in 4 days"},
      {now.addDays(-13), "1 wk. ago"},
      {now.addDays(-31), "1 mo. ago"},  // 29 Feb to 31 Mar of a leap year
      {now.addMonths(2), "in 2 mo."},
      {now.addYears(-1).addSecs(1), "11 mo. ago"},
      {now.addYears(-3), "3 yr. ago"},
      {QDateTime(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatter.localizedString(c.date, now).toStdString(), c.text) << c.date.toString(Qt::ISODate).toStdString();
  }
}

TEST(Format, RelativeIsOneSharedFormatter) { EXPECT_EQ(&Format::relative(), &Format::relative()); }

}  // namespace
}  // namespace tw
