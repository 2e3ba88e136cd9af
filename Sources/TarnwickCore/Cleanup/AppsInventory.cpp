/*
 * Builds the list of installed apps from a snapshot, derives from it the moment launch records
 * begin, and renders both as text. Collecting first gathers the homes' data folders and preference
 * files, then walks the application folders and matches each bundle against what was gathered. The
 * resulting entries feed usageEpoch, whose answer the caller hands to the text step together with
 * the same entries. Sizes are added with saturation throughout, so huge values cannot wrap and
 * upset the order.
 */
#include "TarnwickCore/Cleanup/AppsInventory.hpp"

#include "Platform/WallClock.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/CaselessCollation.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextCase.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {
namespace {

constexpr int64_t kMigrationWindow = 2 * platform::kSecondsPerDay;
// The minimum counts dates across all days together, not those on the busiest day.
constexpr size_t kMinDatesAdded = 5;

// One data folder, held for comparison with every bundle. The plain name serves the exact
// identifier tests, the key the caseless test against the app's name.
struct Candidate {
  std::string path;
  std::string name;
  std::string caselessKey;
  int64_t bytes = 0;
};

std::string withoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name rather than an extension, so ".app" stays whole, while
  // "Foo.bar.app" becomes "Foo.bar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Two paths that differ only in their composition are still two folders on
// Linux, so bytes break ties of the text order.
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    const int order = compareText(a, b);
    return order != 0 ? order < 0 : a < b;
  }
};

// A set, because the scan root may be a home or a home's own "Applications": the same folder then
// arrives twice, and its apps would otherwise be listed twice.
std::set<std::string, PathOrder> applicationFolders(std::string_view scanRoot, const std::vector<std::string>& homes) {
  std::set<std::string, PathOrder> folders;
  for (const std::string& home : homes) folders.insert(childPath(home, "Applications"));
  if (lastPathComponent(scanRoot) == "Applications" && scanRoot != "/") {
    folders.emplace(scanRoot);
  } else {
    folders.insert(childPath(scanRoot, "Applications"));
  }
  return folders;
}

// An empty identifier would claim every hidden folder and "group.", so it
// counts as unknown.
bool isKnown(const std::optional<std::string>& bundleID) { return bundleID && !bundleID->empty(); }

// For the identifier "org.example.foo", the folders "org.example.foo", "org.example.foo.helper"
// and "group.org.example.foo" match, but "org.example.foobar" does not, as the next character must
// be a dot. A folder may match several apps and then counts in the total of each.
bool relates(const Candidate& candidate, const std::string& nameKey, const std::optional<std::string>& bundleID) {
  if (candidate.caselessKey == nameKey) return true;
  if (!isKnown(bundleID)) return false;
  const std::string& name = candidate.name;
  const std::string& id = *bundleID;
  if (name == id) return true;
  if (name.size() > id.size() && name.starts_with(id) && name[id.size()] == '.') return true;
  // "group." is 6 bytes long; fixing the length leaves no room for other text between the prefix
  // and the identifier.
  return name.size() == id.size() + 6 && name.starts_with("group.") && name.ends_with(id);
}

std::optional<int64_t> newest(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// "<days>d_ago" for a time at or before now, "0d_ago" after it.
std::string ageText(const std::optional<int64_t>& then, int64_t now) {
  if (!then) return "unknown";
  const int64_t seconds =
      *then == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : saturatingAdd(now, -*then);
  return std::to_string(std::max<int64_t>(0, seconds / platform::kSecondsPerDay)) + "d_ago";
}

// The UTC day of a time, also before 1970.
int64_t dayOf(int64_t sec) { return sec / platform::kSecondsPerDay - (sec % platform::kSecondsPerDay < 0 ? 1 : 0); }

}  // namespace

int64_t AppEntry::totalBytes() const noexcept {
  int64_t total = bytes;
  for (const RelatedDir& dir : related) saturatingAccumulate(total, dir.bytes);
  return total;
}

namespace AppsInventory {

std::vector<AppEntry> collect(SnapshotStore& store, std::string_view scanRoot, const std::vector<std::string>& homes,
                              const ExclusionIndex& exclusions, const AppMetadataLookup& metadata) {
  // Keyed once per folder, however many apps look at it.
  const CaselessCollation caseless;

  std::vector<Candidate> candidates;
  std::vector<std::pair<std::string, int64_t>> preferences;
  for (const std::string& home : homes) {
    for (std::string_view parent : dataParents) {
      for (DirRow& row : store.childDirs(childPath(home, parent))) {
        if (exclusions.excludes(row.path)) continue;
        // Name and key must be derived before the path and name are moved into the candidate.
        std::string name = lastPathComponent(row.path);
        std::string key = caseless.sortKey(name);
        candidates.push_back(Candidate{std::move(row.path), std::move(name), std::move(key), row.subtreeBytes});
      }
    }
  }
  for (const std::string& home : homes) {
    for (auto& file : store.childFiles(childPath(home, "Library/Preferences"))) preferences.push_back(std::move(file));
  }

  // Remembers the newest file time per folder, so a folder shared by several apps is queried once.
  // A folder without a time is remembered too, as an empty optional.
  std::map<std::string, std::optional<int64_t>> folderTimes;
  auto folderTime = [&](const std::string& path) {
    auto found = folderTimes.find(path);
    if (found == folderTimes.end()) found = folderTimes.emplace(path, store.maxFileMtime(path)).first;
    return found->second;
  };

  std::vector<AppEntry> apps;
  for (const std::string& folder : applicationFolders(scanRoot, homes)) {
    for (DirRow& bundle : store.appBundleDirs(folder)) {
      if (exclusions.excludes(bundle.path)) continue;
      AppEntry app;
      app.name = withoutExtension(lastPathComponent(bundle.path));
      app.bytes = bundle.subtreeBytes;
      // The lookup needs the path, so it runs before the path is moved into the entry.
      AppMetadata found = metadata(bundle.path);
      app.path = std::move(bundle.path);
      app.bundleID = std::move(found.bundleID);
      app.lastUsedSec = found.lastUsedSec;
      app.addedSec = found.addedSec;

      const std::string nameKey = caseless.sortKey(app.name);
      std::optional<int64_t> dataActive;
      for (const Candidate& candidate : candidates) {
        if (!relates(candidate, nameKey, app.bundleID)) continue;
        app.related.emplace_back(candidate.path, candidate.bytes);
        dataActive = newest(dataActive, folderTime(candidate.path));
      }
      if (isKnown(app.bundleID)) {
        // The closing dot keeps "org.example.foo" from claiming "org.example.foobar.plist", while
        // "org.example.foo.plist" and "org.example.foo.helper.plist" both match. These files only
        // date the data; their sizes are not added to the app.
        const std::string prefix = lowercasedText(*app.bundleID) + ".";
        for (const auto& [name, mtime] : preferences) {
          const std::string lowered = lowercasedText(name);
          if (lowered.starts_with(prefix) && lowered.ends_with(".plist")) dataActive = newest(dataActive, mtime);
        }
      }
      app.dataActiveSec = dataActive;
      apps.push_back(std::move(app));
    }
  }
  std::stable_sort(apps.begin(), apps.end(),
                   [](const AppEntry& a, const AppEntry& b) { return a.totalBytes() > b.totalBytes(); });
  return apps;
}

// Groups the dates added by UTC day and takes the fullest day as the candidate. With 10 apps of
// which 6 have dates, 5 on one day suffice (2 * 5 = 10), but 4 do not (8 < 10): apps without a
// date still count in the whole.
std::optional<UsageEpoch> usageEpoch(const std::vector<AppEntry>& apps, std::optional<int64_t> setupDoneSec) {
  std::map<int64_t, std::vector<int64_t>> addedByDay;
  size_t datesAdded = 0;
  for (const AppEntry& app : apps) {
    if (!app.addedSec) continue;
    addedByDay[dayOf(*app.addedSec)].push_back(*app.addedSec);
    ++datesAdded;
  }
  // This also guarantees that the map is not empty, so busiest is set when it is read below.
  if (datesAdded < kMinDatesAdded) return std::nullopt;

  // The map runs by day, so the first of equally full days is the earliest.
  const std::vector<int64_t>* busiest = nullptr;
  for (const auto& [day, values] : addedByDay) {
    if (busiest == nullptr || values.size() > busiest->size()) busiest = &values;
  }
  if (2 * busiest->size() < apps.size()) return std::nullopt;

  // The earliest moment of that day, not its midnight, becomes the epoch.
  const int64_t candidate = *std::min_element(busiest->begin(), busiest->end());
  for (const AppEntry& app : apps) {
    // A launch up to and including one day before the candidate is tolerated; a single older one
    // shows that records reach further back, and no epoch is given.
    if (app.lastUsedSec && *app.lastUsedSec < saturatingAdd(candidate, -platform::kSecondsPerDay)) return std::nullopt;
  }
  if (setupDoneSec) {
    // A difference beyond int64_t is far apart too.
    int64_t apart = 0;
    // Both bounds are exclusive: a set-up exactly two days before or after the candidate yields
    // reindex.
    if (!__builtin_sub_overflow(*setupDoneSec, candidate, &apart) && apart < kMigrationWindow &&
        apart > -kMigrationWindow) {
      return UsageEpoch{candidate, UsageFloorKind::migration};
    }
  }
  return UsageEpoch{candidate, UsageFloorKind::reindex};
}

std::string text(const std::vector<AppEntry>& apps, int64_t now, const std::optional<UsageEpoch>& epoch) {
  std::vector<std::string> lines;
  if (epoch) {
    lines.push_back("spotlight_epoch=" + ageText(epoch->sec, now) + " kind=" + std::string(rawValue(epoch->kind)) +
                    " \u2014 launch records begin here; last_used=unknown means no recorded launch since then, NOT "
                    "never used");
  }
  for (const AppEntry& app : apps) {
    // The second field is the bundle alone; the total at the end adds the folders listed on the
    // related lines that follow.
    lines.push_back(app.path + " | " + std::to_string(app.bytes) + " | last_used=" + ageText(app.lastUsedSec, now) +
                    " | data_active=" + ageText(app.dataActiveSec, now) + " | added=" + ageText(app.addedSec, now) +
                    " | bundle=" + app.bundleID.value_or("unknown") + " | total=" + std::to_string(app.totalBytes()));
    for (const AppEntry::RelatedDir& dir : app.related) {
      lines.push_back("    related: " + dir.path + " | " + std::to_string(dir.bytes));
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace AppsInventory
}  // namespace tw
