// The results file: the one format in which a finished cleanup plan travels
// between the command-line tool, the app's analysis and duplicate runs and
// the app's review. It is a shared format, not a channel.
//
// A document holds what a reviewer needs to act on concrete items: each
// group's label, rationale, tier, source, app evidence, duplicate directive
// and resolved items, the refused proposals and the count of items the
// user's exclusions removed. Group ids, selectors, estimated sizes, token
// usage and suppressed groups are not kept, so a plan rebuilt from a file
// has fresh group ids, no selectors and sizes that are the sums of the
// items' bytes.
//
// On disk: one JSON object, pretty-printed with every object's keys sorted
// and absent optionals left out, written in one atomic step. Reading takes
// keys in any order, ignores unknown ones, counts a null optional as absent
// and refuses a missing or null required key or a value of the wrong type.
// The version is read but never compared: a later version loads as long as
// its keys still fit. Tier and source stay raw strings in the document; the
// rebuild maps unknown tiers to check-first (never to something looser) and
// anything but "rule" to llm.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Cleanup/AppUsageEvidence.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/DocumentLoadError.hpp"

namespace tw {

struct CleanupResults {
  static constexpr int64_t currentVersion = 1;

  // The four fields of a ResolvedItem.
  struct Item {
    std::string path;
    int64_t bytes = 0;
    bool isDir = false;
    std::optional<int64_t> mtimeSec;

    friend bool operator==(const Item&, const Item&) = default;
  };

  struct Group {
    std::string label;
    std::string rationale;
    std::string safetyTier;  // raw value; unknown text is kept as read
    std::string source;      // raw value; unknown text is kept as read
    bool needsDetail = false;
    int64_t blockedByPathGuard = 0;
    int64_t excludedByUserRules = 0;
    std::vector<Item> items;  // in resolution order
    std::optional<std::vector<AppUsageEvidence>> appEvidence;  // absent rather than empty
    std::optional<DedupeDirective> dedupe;

    friend bool operator==(const Group&, const Group&) = default;
  };

  struct RejectedGroup {
    std::string label;
    std::string reason;

    friend bool operator==(const RejectedGroup&, const RejectedGroup&) = default;
  };

  CleanupResults() = default;
  // The document of `plan`: one group record per group in plan order, with
  // the items and counts of its resolution (none and 0 without one).
  CleanupResults(const CleanupPlan& plan, std::string scanRoot, std::optional<int64_t> scanTime, int64_t analyzedAt);

  // A plan to review: new group ids, no selectors, estBytes the saturating
  // sum of the items' bytes, no usage, inventoryTokens 0, nothing
  // suppressed.
  CleanupPlan cleanupPlan() const;

  int64_t version = currentVersion;
  std::string scanRoot;
  std::optional<int64_t> scanTime;  // seconds since 1970
  int64_t analyzedAt = 0;           // seconds since 1970
  std::vector<Group> groups;
  std::vector<RejectedGroup> rejected;
  int64_t excludedByUserRules = 0;

  friend bool operator==(const CleanupResults&, const CleanupResults&) = default;
};

// Reading throws nlohmann::json::exception, naming the key, for anything
// that is not a document; writing throws it (type_error 316) for text that
// is not valid UTF-8.
nlohmann::json toJSON(const CleanupResults& results);
CleanupResults cleanupResultsFromJSON(const nlohmann::json& json);

// A load that failed. The text describes the cause; no path is added.
using CleanupResultsError = DocumentLoadError<struct CleanupResultsFamily>;

class CleanupResultsFile final {
 public:
  CleanupResultsFile() = delete;

  static constexpr std::string_view defaultFileName = "Quillmoor Cleanup Results.json";
  static constexpr std::string_view duplicatesFileName = "Quillmoor Duplicates.json";

  // Where an analysis results file is looked for under `home`, in order:
  // home/Public/<default>, home/Public/Drop Box/<default>. Checks nothing.
  static std::vector<std::string> searchURLs(std::string_view home);

  // The folder results files go in: the desktop's public share folder
  // (XDG_PUBLICSHARE_DIR in its user-dirs setting) where one is set, else
  // the current user's home + "/Public"; absent without a home. Read anew at
  // every call; checks nothing on disk.
  static std::optional<std::string> defaultFolder();

  // Writes atomically, readable and writable by its owner only (the file
  // lists the user's paths, and the folder is one file sharing may
  // publish), and creates no folders. Throws std::system_error with the
  // file system's error (the old file then stays as it was), or what
  // toJSON throws.
  static void save(const CleanupResults& results, const std::string& path);
  // save() as `fileName` in `folder`, which is first made, with any missing
  // folder above it, for its owner only (0700) when it does not exist.
  // Answers the file's path. Throws as save() does, or std::system_error
  // naming the folder that cannot be made.
  static std::string saveInFolder(const CleanupResults& results, const std::string& folder,
                                  std::string_view fileName);
  // Throws CleanupResultsError: unreadable for a missing file, a folder or
  // a read error; corrupt for bytes that are no document.
  static CleanupResults load(const std::string& path);
};

}  // namespace tw
