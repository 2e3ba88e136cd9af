// The installed apps inside a snapshot, the data folders that belong to
// each, and how recently each was used.
//
// collect() finds the bundles in the application folders (each home's
// "Applications" and one beside the scan root), relates to each the
// immediate subfolders of a home's data parents (dataParents) whose name is
// the app's name (compared without case by the user's collation) or its
// bundle identifier (exact: equal, that followed by ".", or "group." and
// it), and dates its data by the newest file in those folders and the
// newest of its preference files. Excluded bundles and data folders are
// left out. The live facts about a bundle come through the metadata lookup
// the caller gives: liveMetadata() for the running system, a fixed one for
// tests and replays. Entries come largest totalBytes first, ties in
// discovery order (application folders in text order, bundles largest
// first).
//
// usageEpoch() finds the day from which the system's launch records can be
// trusted: the day on which at least half of all apps (and at least five)
// got their date added, unless some app was last used more than a day
// before it. text() renders the inventory for the model and the terminal,
// one line per app and one per related folder.
//
// Linux keeps no launch records, so liveMetadata() never has lastUsedSec;
// its date added is the bundle's birth time, and the bundle identifier is
// read from "Contents/Info.plist" (XML or binary). The setup-done marker of
// macOS is looked for where the caller says, by default its macOS path.
//
// collect() reads only through the store it is given, on the caller's
// thread, and throws what its lookups throw (SnapshotStoreError), and what
// the metadata lookup throws, with no partial list. The live lookups never
// fail: what cannot be read is absent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Cleanup/AppUsageEvidence.hpp"

namespace tw {

class SnapshotStore;
struct ExclusionIndex;

// One installed app.
struct AppEntry {
  // One data folder matched to the app.
  struct RelatedDir {
    RelatedDir(std::string path, int64_t bytes) : path(std::move(path)), bytes(bytes) {}

    std::string path;   // absolute
    int64_t bytes = 0;  // subtree bytes in the snapshot

    friend bool operator==(const RelatedDir&, const RelatedDir&) = default;
  };

  std::string path;   // the bundle folder, as stored in the snapshot
  std::string name;   // its last component without the extension
  int64_t bytes = 0;  // the bundle's subtree bytes
  std::optional<std::string> bundleID;
  std::optional<int64_t> lastUsedSec;
  std::optional<int64_t> addedSec;
  std::optional<int64_t> dataActiveSec;  // newest file time among the app's data
  std::vector<RelatedDir> related;

  // bytes plus the bytes of every related folder, saturating.
  int64_t totalBytes() const noexcept;

  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// What one metadata lookup tells about a bundle.
struct AppMetadata {
  std::optional<std::string> bundleID;
  std::optional<int64_t> lastUsedSec;
  std::optional<int64_t> addedSec;

  friend bool operator==(const AppMetadata&, const AppMetadata&) = default;
};

// From a bundle path to its metadata.
using AppMetadataLookup = std::function<AppMetadata(const std::string& appPath)>;

namespace AppsInventory {

// Relative to a home: the folders whose immediate subfolders may be an
// app's data, in the order they are searched.
inline constexpr std::array<std::string_view, 8> dataParents = {
    "Library/Application Support", "Library/Caches", "Library/Containers",
    "Library/Group Containers",    "Library/Logs",   "Library/Saved Application State",
    "Library/HTTPStorages",        "Library/WebKit",
};

// The file whose modification time tells when this machine was set up.
inline constexpr std::string_view setupDoneMarkerPath = "/var/db/.AppleSetupDone";

// The apps of the snapshot below its application folders; `homes` supply
// the data folders, preference files and one application folder each.
std::vector<AppEntry> collect(SnapshotStore& store, std::string_view scanRoot, const std::vector<std::string>& homes,
                              const ExclusionIndex& exclusions, const AppMetadataLookup& metadata);

// The running system's facts about the bundle at appPath.
AppMetadata liveMetadata(const std::string& appPath) noexcept;

// The marker file's modification time in whole seconds since 1970; absent
// when it cannot be examined. Its content is never read.
std::optional<int64_t> liveSetupDoneSec(const std::string& markerPath = std::string(setupDoneMarkerPath)) noexcept;

// The day from which launch records can be trusted, as `migration` when the
// setup-done time lies less than two days from it, else `reindex`; nothing
// when the dates added show no such day. Among days holding equally many
// dates added the earliest is taken.
std::optional<UsageEpoch> usageEpoch(const std::vector<AppEntry>& apps, std::optional<int64_t> setupDoneSec);

// The report: an epoch line when there is an epoch, then per app
// "<path> | <bytes> | last_used=<age> | data_active=<age> | added=<age> |
// bundle=<id or unknown> | total=<totalBytes>" and one "    related:
// <path> | <bytes>" line per related folder; an age is "<days>d_ago"
// (never negative) or "unknown". Lines are joined by "\n" with none at the
// end.
std::string text(const std::vector<AppEntry>& apps, int64_t now, const std::optional<UsageEpoch>& epoch);

}  // namespace AppsInventory
}  // namespace tw
