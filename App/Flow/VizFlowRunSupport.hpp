// What the flow model's two runs share off the main thread: the scan time
// a snapshot records, and whole seconds of the run's clock.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::flowrun {

// The snapshot's "scan_time" as a signed decimal (a leading "+" allowed);
// nothing when it is absent, empty or no number.
inline std::optional<int64_t> storedScanTime(SnapshotStore& store) {
  const std::optional<std::string> stored = store.metaValue("scan_time");
  std::string_view text = stored ? std::string_view(*stored) : std::string_view();
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!stored || text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline int64_t wholeSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace tw::flowrun
