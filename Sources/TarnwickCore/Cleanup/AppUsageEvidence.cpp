/*
 * Turns the recorded times of an app into a one-sentence account and a short badge, and carries
 * those values to and from JSON. Both texts first turn a time into an age with ageOf, then word it
 * through humanAge or compactAge; these share their thresholds and unit counts, so sentence and
 * badge agree on weeks, months and years. Floor kinds travel as the strings of rawValue and are
 * read back by usageFloorKind. No state is kept, and the caller supplies the current time.
 */
#include "TarnwickCore/Cleanup/AppUsageEvidence.hpp"

#include "Platform/WallClock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "TarnwickCore/Cleanup/JSONValues.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {
namespace {

// 14, 60 and 730 days in seconds. An age equal to a limit already takes the larger unit: 1'209'600
// seconds reads as 2 weeks, one second less as 13 days.
constexpr int64_t kTwoWeeks = 1'209'600;
constexpr int64_t kSixtyDays = 5'184'000;
constexpr int64_t kTwoYears = 63'072'000;

// now - then, saturating.
int64_t ageOf(int64_t now, int64_t then) noexcept {
  // Negating the smallest int64_t overflows, which is undefined for signed integers, so that value
  // must not reach the line below.
  if (then == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return saturatingAdd(now, -then);
}

// round() rounds halves away from zero, as the texts want.
int64_t rounded(double x) { return static_cast<int64_t>(std::llround(x)); }

// The unit counts of an age of at least two weeks, shared by both texts.
struct AgeUnits {
  int64_t weeks, months, years;
};

// Drops the part day first, then divides by average month and year lengths. The limits suit the
// rounding: 60 / 30.44 = 1.97 gives 2 months and 730 / 365.25 = 1.999 gives 2 years, so neither
// text needs a singular for these units. Just below the limits, 59 days give 8 weeks and 729 days
// give 24 months.
AgeUnits unitsOf(int64_t seconds) {
  const double days = static_cast<double>(seconds / platform::kSecondsPerDay);
  return {rounded(days / 7), std::max<int64_t>(2, rounded(days / 30.44)), std::max<int64_t>(2, rounded(days / 365.25))};
}

// The trailing space matters: summary() appends the age directly.
std::string_view floorPrefix(UsageFloorKind kind) {
  switch (kind) {
    case UsageFloorKind::migration: return "since your migration ";
    case UsageFloorKind::reindex: return "since Spotlight's index was rebuilt ";
    case UsageFloorKind::installed: return "since it was added to Applications ";
  }
  return {};
}

}  // namespace

// These strings are the JSON form, so changing one makes values written earlier unreadable.
std::string_view rawValue(UsageFloorKind kind) noexcept {
  switch (kind) {
    case UsageFloorKind::migration: return "migration";
    case UsageFloorKind::reindex: return "reindex";
    case UsageFloorKind::installed: return "installed";
  }
  return {};
}

std::optional<UsageFloorKind> usageFloorKind(std::string_view raw) noexcept {
  // Comparing with rawValue() keeps one spelling for both directions. A new kind must join this
  // list too, or it could be written but not read back.
  for (UsageFloorKind kind : {UsageFloorKind::migration, UsageFloorKind::reindex, UsageFloorKind::installed}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

namespace {

UsageFloorKind floorKindFromJSON(const nlohmann::json& value, const char* key) {
  const auto kind = usageFloorKind(json::asString(value, key));
  if (!kind) throw nlohmann::json::other_error::create(501, std::string("unknown \"") + key + "\"", &value);
  return *kind;
}

}  // namespace

nlohmann::json toJSON(const UsageEpoch& epoch) {
  return nlohmann::json{{"sec", epoch.sec}, {"kind", rawValue(epoch.kind)}};
}

UsageEpoch usageEpochFromJSON(const nlohmann::json& object) {
  return UsageEpoch{json::requiredInteger(object, "sec"), floorKindFromJSON(json::required(object, "kind"), "kind")};
}

std::optional<int64_t> AppUsageEvidence::lastSignSec() const noexcept {
  if (lastUsedSec && dataActiveSec) return std::max(*lastUsedSec, *dataActiveSec);
  // With neither time present this returns the empty dataActiveSec, which is the wanted "no sign".
  return lastUsedSec ? lastUsedSec : dataActiveSec;
}

std::string AppUsageEvidence::humanAge(int64_t seconds) {
  // Negative ages, from times after now, end here as well.
  if (seconds < platform::kSecondsPerDay) return "less than a day";
  if (seconds < 2 * platform::kSecondsPerDay) return "1 day";
  if (seconds < kTwoWeeks) return std::to_string(seconds / platform::kSecondsPerDay) + " days";
  const AgeUnits units = unitsOf(seconds);
  if (seconds < kSixtyDays) return std::to_string(units.weeks) + " weeks";
  if (seconds < kTwoYears) return std::to_string(units.months) + " months";
  return std::to_string(units.years) + " years";
}

std::string AppUsageEvidence::compactAge(int64_t seconds) {
  // Division truncates toward zero, so without this test a time two days ahead would read "-2d".
  if (seconds < 0) return "0d";
  if (seconds < kTwoWeeks) return std::to_string(seconds / platform::kSecondsPerDay) + "d";
  const AgeUnits units = unitsOf(seconds);
  if (seconds < kSixtyDays) return std::to_string(units.weeks) + "w";
  if (seconds < kTwoYears) return std::to_string(units.months) + "mo";
  return std::to_string(units.years) + "y";
}

// A recorded launch outranks the floor, which is consulted only without one. With a launch 90 days
// ago and data touched 5 days ago, the sentence gives "5 days" for the data and "3 months" for the
// launch; if both times are equal, the plain "last opened" sentence is used.
std::string AppUsageEvidence::summary(int64_t now) const {
  auto age = [&](int64_t then) { return humanAge(ageOf(now, then)); };
  const std::string& n = appName;
  if (lastUsedSec) {
    const int64_t l = *lastUsedSec;
    if (!dataActiveSec || l >= *dataActiveSec) return n + " was last opened " + age(l) + " ago.";
    return n + "'s data was touched " + age(*dataActiveSec) + " ago \u2014 more recently than its last recorded launch (" +
           age(l) + " ago), so it may still run in the background.";
  }
  // A floor time without its kind, or the reverse, is no floor.
  if (floorSec && floorKind) {
    const std::string floor = std::string(floorPrefix(*floorKind)) + age(*floorSec) + " ago";
    if (!dataActiveSec) return n + " has no recorded launch " + floor + ", and no data traces at all.";
    // Data touched exactly at the floor counts as activity after it and takes the sentence below.
    if (*dataActiveSec < *floorSec) {
      return n + " has no recorded launch " + floor + ", and its data was last touched " + age(*dataActiveSec) + " ago.";
    }
    return n + "'s files changed " + age(*dataActiveSec) + " ago, but it has no recorded launch " + floor +
           " \u2014 possibly background activity.";
  }
  if (dataActiveSec) return "No launch record for " + n + "; its saved data was last touched " + age(*dataActiveSec) + " ago.";
  return "No usage record \u2014 Quillmoor could not tell when " + n + " last ran.";
}

std::optional<std::string> AppUsageEvidence::badge(int64_t now) const {
  if (auto last = lastSignSec()) return compactAge(ageOf(now, *last));
  // Unlike summary(), this needs no floor kind, since the badge does not name it. A floor 90 days
  // back gives "3mo+".
  if (floorSec) return compactAge(ageOf(now, *floorSec)) + "+";
  return std::nullopt;
}

nlohmann::json toJSON(const AppUsageEvidence& e) {
  nlohmann::json out{{"appPath", e.appPath}, {"appName", e.appName}};
  if (e.lastUsedSec) out["lastUsedSec"] = *e.lastUsedSec;
  if (e.dataActiveSec) out["dataActiveSec"] = *e.dataActiveSec;
  // Floor time and kind are written independently, so half a floor survives a round trip as it
  // was.
  if (e.floorSec) out["floorSec"] = *e.floorSec;
  if (e.floorKind) out["floorKind"] = rawValue(*e.floorKind);
  return out;
}

AppUsageEvidence appUsageEvidenceFromJSON(const nlohmann::json& object) {
  AppUsageEvidence e;
  e.appPath = json::requiredString(object, "appPath");
  e.appName = json::requiredString(object, "appName");
  e.lastUsedSec = json::optionalInteger(object, "lastUsedSec");
  e.dataActiveSec = json::optionalInteger(object, "dataActiveSec");
  e.floorSec = json::optionalInteger(object, "floorSec");
  if (const nlohmann::json* kind = json::optional(object, "floorKind")) e.floorKind = floorKindFromJSON(*kind, "floorKind");
  return e;
}

}  // namespace tw
