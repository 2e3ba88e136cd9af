// How recently an installed app was used, as shown beside a cleanup group
// that touches the app's bundle or data.
//
// A missing launch record proves little: the system keeps launch records
// only since some moment (the Mac's set-up or migration, a rebuild of the
// Spotlight index, the day the app was added to Applications). That moment
// is the usage floor, and the sentences speak of no recorded launch since
// then, never of an app that was never used.
//
// Times are whole seconds since 1970; an age is now minus the earlier time,
// so a time in the future gives a negative age. Age differences saturate
// at the ends of int64_t. Plain values; every text is a pure function.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

enum class UsageFloorKind {
  migration,  // "migration": when this Mac was set up or migrated
  reindex,    // "reindex": when Spotlight's index was last rebuilt
  installed,  // "installed": when the app was added to Applications
};

std::string_view rawValue(UsageFloorKind kind) noexcept;
std::optional<UsageFloorKind> usageFloorKind(std::string_view rawValue) noexcept;

// The usage floor worked out for all installed apps together.
struct UsageEpoch {
  int64_t sec = 0;
  UsageFloorKind kind = UsageFloorKind::migration;

  friend bool operator==(const UsageEpoch&, const UsageEpoch&) = default;
};

// {"sec": integer, "kind": raw string}, both required.
nlohmann::json toJSON(const UsageEpoch& epoch);
UsageEpoch usageEpochFromJSON(const nlohmann::json& json);

struct AppUsageEvidence {
  AppUsageEvidence() = default;
  AppUsageEvidence(std::string appPath, std::string appName, std::optional<int64_t> lastUsedSec = std::nullopt,
                   std::optional<int64_t> dataActiveSec = std::nullopt, std::optional<int64_t> floorSec = std::nullopt,
                   std::optional<UsageFloorKind> floorKind = std::nullopt)
      : appPath(std::move(appPath)),
        appName(std::move(appName)),
        lastUsedSec(lastUsedSec),
        dataActiveSec(dataActiveSec),
        floorSec(floorSec),
        floorKind(floorKind) {}

  std::string appPath;
  std::string appName;
  std::optional<int64_t> lastUsedSec;    // last recorded launch
  std::optional<int64_t> dataActiveSec;  // last time the app's saved data was touched
  std::optional<int64_t> floorSec;       // the usage floor that applies
  std::optional<UsageFloorKind> floorKind;

  friend bool operator==(const AppUsageEvidence&, const AppUsageEvidence&) = default;

  // The later of lastUsedSec and dataActiveSec among those present.
  std::optional<int64_t> lastSignSec() const noexcept;
  // The one-sentence account of the app's usage at `now`.
  std::string summary(int64_t now) const;
  // A compact age for a badge: of the last sign, else of the floor with
  // "+" (unused for at least that long), else nothing.
  std::optional<std::string> badge(int64_t now) const;

  // "less than a day", "1 day", "N days", "N weeks", "N months", "N years".
  static std::string humanAge(int64_t seconds);
  // "Nd", "Nw", "Nmo", "Ny"; "0d" for a negative age.
  static std::string compactAge(int64_t seconds);
};

// The two required keys always, the optional ones only when present (keys
// sorted as nlohmann's objects are). Reading counts a missing or null
// optional as absent and throws nlohmann::json::exception for a missing or
// null required key, a value of the wrong type or an unknown floor kind.
nlohmann::json toJSON(const AppUsageEvidence& evidence);
AppUsageEvidence appUsageEvidenceFromJSON(const nlohmann::json& json);

}  // namespace tw
