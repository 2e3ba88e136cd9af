/*
 * Turns byte counts, clauses and date differences into short English text, using std::to_chars for
 * the byte counts so that the process's locale has no say. The byte functions choose a unit and
 * divide with truncation. For dates, calendarSpan splits the gap into calendar parts, earlier date
 * first, and localizedString words the largest part that is not zero.
 */
#include "App/Support/Format.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace tw {
namespace {

constexpr int64_t kKilo = 1000;
constexpr int64_t kMega = 1'000'000;
constexpr int64_t kGiga = 1'000'000'000;
constexpr int64_t kTera = 1'000'000'000'000;

struct Unit {
  const char* name;
  int64_t divisor;
};
constexpr Unit kBytes{"B", 1};
constexpr Unit kScaled[] = {{"KB", kKilo}, {"MB", kMega}, {"GB", kGiga}, {"TB", kTera}};

// "%.<digits>f" in the C locale, whatever the process's locale is.
std::string fixed(double value, int digits) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits).ptr;
  return std::string(buf, end);
}

std::string integer(int64_t value) {
  // An int64_t takes at most 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

std::string pair(const std::string& first, const std::string& second, const char* unit) {
  return first + "/" + second + " " + unit;
}

// `bytes` in `unit` (1000 B or more) with one decimal, truncated toward
// zero in integers, so that no decimal is ever rounded up.
std::string tenths(int64_t bytes, const Unit& unit) {
  // Counts whole tenths of the unit: 71,960,000,000 in GB is 719 tenths, shown as "71.9". The
  // divisor must be at least 10, so kBytes may not be passed: it would divide by zero.
  const int64_t count = bytes / (unit.divisor / 10);
  const int64_t whole = count / 10;
  const int64_t tenth = count % 10;
  // A whole part of 0 loses the sign, so it is added by hand: -500,000,000 in GB gives -5 tenths
  // and reads "-0.5".
  return (count < 0 && whole == 0 ? "-" : "") + integer(whole) + "." + integer(tenth < 0 ? -tenth : tenth);
}

// The components of the span from `from` to `to` (from <= to), largest
// unit first, the way a calendar counts them.
struct Span {
  int64_t years = 0, months = 0, weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

Span calendarSpan(const QDateTime& from, const QDateTime& to) {
  Span span;
  // The difference in year numbers may be one too many and is stepped back while it overshoots.
  // From 15 March 2024 to 10 March 2026 at the same hour: 2 years become 1, then 12 months become
  // 11, leaving 23 days, or 3 weeks and 2 days.
  span.years = std::max(0, to.date().year() - from.date().year());
  while (span.years > 0 && from.addYears(static_cast<int>(span.years)) > to) --span.years;
  const QDateTime afterYears = from.addYears(static_cast<int>(span.years));

  // addMonths stops at a month's last day, so 31 January to 28 February of a common year counts as
  // one month.
  span.months = std::max(0, (to.date().year() - afterYears.date().year()) * 12 + to.date().month() -
                                afterYears.date().month());
  while (span.months > 0 && afterYears.addMonths(static_cast<int>(span.months)) > to) --span.months;
  const QDateTime afterMonths = afterYears.addMonths(static_cast<int>(span.months));

  // daysTo ignores the time of day: 23:00 to 01:00 is one day by date, stepped back to 0 so that
  // two hours remain.
  int64_t days = std::max<int64_t>(0, afterMonths.date().daysTo(to.date()));
  while (days > 0 && afterMonths.addDays(days) > to) --days;
  const QDateTime afterDays = afterMonths.addDays(days);
  span.weeks = days / 7;
  span.days = days % 7;

  const int64_t rest = std::max<int64_t>(0, afterDays.secsTo(to));
  span.hours = rest / 3600;
  span.minutes = rest % 3600 / 60;
  span.seconds = rest % 60;
  return span;
}

}  // namespace

std::string Format::freeSpace(int64_t bytes) {
  if (bytes >= kGiga) return integer(bytes / kGiga) + " GB";
  if (bytes >= kMega) return integer(bytes / kMega) + " MB";
  if (bytes >= kKilo) return integer(bytes / kKilo) + " KB";
  return integer(bytes) + " B";
}

std::string Format::bytesPair(int64_t first, int64_t second) {
  const double larger = static_cast<double>(std::max(first, second));
  if (larger < static_cast<double>(kKilo)) {
    return pair(fixed(static_cast<double>(first), 0), fixed(static_cast<double>(second), 0), kBytes.name);
  }
  // Starts at the largest unit, which stays when even TB leaves 1000 or more. Otherwise the first
  // unit giving less than 1000 wins: 1,000,000 B is 1000 in KB, so MB is taken.
  Unit unit = kScaled[std::size(kScaled) - 1];
  for (const Unit& candidate : kScaled) {
    if (larger / static_cast<double>(candidate.divisor) < 1000.0) {
      unit = candidate;
      break;
    }
  }
  return pair(tenths(first, unit), tenths(second, unit), unit.name);
}

std::string Format::bytesPairWhole(int64_t first, int64_t second) {
  const int64_t larger = std::max(first, second);
  Unit unit = kBytes;
  // No early exit: the units ascend, so the last match is the largest that fits. A small partner
  // may truncate to 0, as in "0/2 GB" for 900 MB beside 2 GB.
  for (const Unit& candidate : kScaled) {
    if (larger >= candidate.divisor) unit = candidate;
  }
  return pair(integer(first / unit.divisor), integer(second / unit.divisor), unit.name);
}

const RelativeDateFormatter& Format::relative() {
  // Keeps the system time zone as it was at the first call.
  static const RelativeDateFormatter formatter;
  return formatter;
}

std::string Format::sentence(std::string text) {
  // Only ASCII letters change, 32 being the distance from 'a' to 'A'. Empty text stays empty and
  // gains no full stop.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 32);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

QString RelativeDateFormatter::localizedString(const QDateTime& date, const QDateTime& relativeTo) const {
  if (!date.isValid() || !relativeTo.isValid()) return {};
  const QDateTime a = date.toTimeZone(zone_);
  const QDateTime b = relativeTo.toTimeZone(zone_);
  const bool past = a < b;
  // The arguments are swapped for a future date because calendarSpan needs the earlier one first.
  const Span span = past ? calendarSpan(a, b) : calendarSpan(b, a);

  struct Choice {
    int64_t count;
    const char* singular;
    const char* plural;
  };
  const Choice choices[] = {
      {span.years, "yr.", "yr."},    {span.months, "mo.", "mo."},   {span.weeks, "wk.", "wk."},
      {span.days, "day", "days"},    {span.hours, "hr.", "hr."},    {span.minutes, "min.", "min."},
      {span.seconds, "sec.", "sec."},
  };
  // Seconds are the fallback when all counts are 0. A gap of 1 day and 2 hours stops at days and
  // reads "1 day ago".
  Choice chosen = choices[std::size(choices) - 1];
  for (const Choice& choice : choices) {
    if (choice.count != 0) {
      chosen = choice;
      break;
    }
  }
  const QString phrase =
      QString::number(chosen.count) + " " + QString::fromLatin1(chosen.count == 1 ? chosen.singular : chosen.plural);
  return past ? phrase + " ago" : "in " + phrase;
}

}  // namespace tw
