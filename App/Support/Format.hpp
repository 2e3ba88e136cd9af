// Format: the display formatters of byte counts and dates that the start
// screen and the map screen share.
//
// Byte texts use decimal units (1 KB = 1000 B) and never depend on the
// user's locale: the decimal separator is always a point and numbers carry
// no digit grouping. All but `relative` are pure functions of their
// arguments and never fail.
//
//   freeSpace(b)         whole units, truncated: "12 GB", "999 B", "-5 B";
//                        GB is the largest unit.
//   bytesPair(a, b)      "a/b unit", the unit picked by the larger value in
//                        floating point: one decimal, truncated like
//                        freeSpace ("0.3/1.2 GB"), none below 1000 B
//                        ("512/900 B"). So the disk's "71 GB FREE" stands
//                        beside "71.9/270.6 GB available", never beside
//                        "72.0". 999,999 B is "999.9 KB".
//   bytesPairWhole(a, b) the same layout with the unit picked on integers
//                        and both values divided with truncation
//                        ("412/994 GB").
//
// sentence(t) makes a lower-case clause another layer words (the keyring's
// "the default keyring is locked; unlock it and try again") a line of its
// own: the first letter of ASCII capitalised, a full stop added when it
// ends without one.
//
// `relative` is the one shared relative-date formatter ("2 hr. ago",
// "in 3 days"); see RelativeDateFormatter.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <string>

namespace tw {

// English phrases in abbreviated units for a date relative to another:
// the largest calendar unit whose count is not 0 (years, months, weeks,
// days, hours, minutes, seconds), the count truncated, "ago" for the past
// and "in" for the future: "1 yr. ago", "in 2 mo.", "3 wk. ago", "1 day
// ago", "in 4 days", "5 hr. ago", "in 6 min.", "7 sec. ago". Equal dates
// read "in 0 sec.". Calendar units are counted in the formatter's time
// zone (the system's unless one is given), so a month is a calendar month.
// An invalid date gives the empty text. Immutable, so one instance may be
// shared by any thread.
class RelativeDateFormatter final {
 public:
  RelativeDateFormatter() : zone_(QTimeZone::systemTimeZone()) {}
  explicit RelativeDateFormatter(QTimeZone zone) : zone_(std::move(zone)) {}

  QString localizedString(const QDateTime& date, const QDateTime& relativeTo) const;

 private:
  QTimeZone zone_;
};

class Format final {
 public:
  Format() = delete;

  static std::string freeSpace(int64_t bytes);
  static std::string bytesPair(int64_t first, int64_t second);
  static std::string bytesPairWhole(int64_t first, int64_t second);
  static std::string sentence(std::string text);

  // Made on first use.
  static const RelativeDateFormatter& relative();
};

}  // namespace tw
