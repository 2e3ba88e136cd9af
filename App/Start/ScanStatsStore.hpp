// ScanStatsStore: the statistics of the previous scan of a root, which pace
// the next scan's progress of the same root.
//
// load() reads the record the flow model stores after each finished scan,
// under "scanStats.v1:" followed by the root's path exactly as the session
// carries it (no trailing slash added or removed, no normalisation). A
// record is used only when its "dirs" and "bytes" are above 0, the two
// counts the pacer divides by; "files" is not tested, and "duration" and
// "buildSeconds" come back as stored, each possibly absent. Anything else
// (no record, one that does not decode) gives nothing.
//
// derive() computes a record from the snapshot file instead: the counts of
// the root's subtree and no durations. No snapshot file, one that cannot be
// opened, a root missing from it or an empty subtree give nothing. The
// snapshot is opened read-write as any writer opens it, so an older file
// gains the columns the query needs; the connection is always closed.
//
// loadOrDerive() runs load() and, when that gives nothing, derive(), on the
// store's own background thread, and hands the answer to `done` on the
// main thread. Neither the preferences read nor the database query ever
// runs on the main thread. Nothing is logged or shown for a missing or
// unusable record.
//
// The store keeps no state; a Source names where it reads. load() and
// derive() may run on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Preferences.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"

namespace tw {

class ScanStatsStore final {
 public:
  struct Source {
    std::shared_ptr<platform::Preferences> preferences;  // null: the standard preferences
    std::string snapshotPath;                            // empty: the user's snapshot
  };
  using Done = std::function<void(std::optional<ScanStats>)>;

  ScanStatsStore() = delete;

  static std::optional<ScanStats> load(const std::string& path, const Source& source = {});
  static std::optional<ScanStats> derive(const std::string& path, const Source& source = {});
  static void loadOrDerive(const std::string& path, Done done, const Source& source = {});
};

}  // namespace tw
