// The size and timing of the previous scan of one root.
//
// The progress bar of the next scan of the same root paces itself by it
// (see VizProgressPacer). The app records one after each scan in the user's
// preferences under "scanStats.v1:" followed by the root path, as the JSON
// object {"dirs", "files", "bytes", "duration"?, "buildSeconds"?}: the three
// counts are required integers; the two timings, in seconds, are left out
// when unknown, and a missing or null timing reads as unknown.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Preferences.hpp"

namespace tw {

struct ScanStats {
  int64_t dirs = 0;
  int64_t files = 0;
  int64_t bytes = 0;
  std::optional<double> duration;      // seconds the walk took
  std::optional<double> buildSeconds;  // seconds the display-tree build took

  // A timing that is not finite is left out, as unknown.
  nlohmann::json toJSON() const;
  // Nothing when a count is missing or not an integer, or a timing present
  // but not a number. Other keys are ignored.
  static std::optional<ScanStats> fromJSON(const nlohmann::json& object);

  // "scanStats.v1:" + root, the root verbatim.
  static std::string preferenceKey(std::string_view root);
  // The stored stats of the root; nothing when absent or unreadable.
  static std::optional<ScanStats> load(const platform::Preferences& preferences, std::string_view root);
  // False when the preferences could not be written.
  bool save(platform::Preferences& preferences, std::string_view root) const;

  friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

}  // namespace tw
