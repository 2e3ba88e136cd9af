// Opening the snapshot a report, an analysis or a duplicate search reads.
//
// The path is the first positional argument, followed through symbolic
// links (followedPath), else the user's default snapshot path. Refusals, in
// this order:
//   no file at the path   "no snapshot at <path><missingEnding>"   66
//   the open fails        the error line (SnapshotStoreError)        1
//   no "scan_root"        "snapshot has no scan_root"               65
// The store is closed when the object goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "twcleanup/ArgumentList.hpp"

namespace tw::cli {

// The endings of the "no snapshot at" message.
inline constexpr std::string_view kRunAScanInTheApp = " \u2014 run a scan in the app first\n";
inline constexpr std::string_view kRunAScan = " \u2014 run a scan first\n";

struct ExistingSnapshot {
  std::string path;
  std::string scanRoot;
  std::unique_ptr<SnapshotStore> store;

  static ExistingSnapshot open(const ArgumentList& args, std::string_view missingEnding, bool readOnly);
};

}  // namespace tw::cli
