// VizModel: turns one scan into a display tree, and names its nodes.
//
// Two builders give the same folders, sizes and reclaimable fractions:
// buildTree() takes a whole ScanResult and makes every file node at once;
// buildDirectory() takes only the folder tree and gives each folder with
// own files an empty loose-files node that a VizSnapshotFileSource fills
// from the snapshot when someone opens it. Both run on a background thread
// and touch nothing shared but the node id counter and the meter.
//
// Shape: a folder's children are its non-empty sub-folders in child order,
// then its loose-files node (whatever its size); a loose-files node holds
// the folder's files of 1 byte or more plus, when they add up to less than
// the folder's own bytes, one "unlisted space" node. A folder named
// "Caches", "tmp", "Logs", "DerivedData" or "node_modules" is reclaimable
// with everything below it; any other folder's fraction is the byte share of
// its children that is reclaimable.
//
// The naming helpers read nodes on the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Scan/BuildMeter.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

class VizSnapshotFileSource;

struct VizCollectionSummary {
  int64_t count = 0;
  std::string noun;  // "file", "files", "folder" or "folders"
  int64_t largest = 0;
  int64_t smallest = 0;

  friend bool operator==(const VizCollectionSummary&, const VizCollectionSummary&) = default;
};

// One file of a folder as a builder lists it.
struct VizListedFile {
  std::string_view name;
  int64_t bytes = 0;
};

class VizModel final {
 public:
  VizModel() = delete;

  // The whole tree of `result`, every listed file included. hiddenBytes of
  // 1 or more adds a "system data" node after the root's other children.
  // The meter advances once per file record of 1 byte or more while
  // grouping, and by a folder's file count + 1 after each folder.
  static VizNodePtr buildTree(const ScanResult& result, int64_t hiddenBytes, BuildMeter* meter);

  // One folder of the lazy build; called with the root, depth 0 and not
  // forced, the whole lazy tree. `built` (start it at 0) ends as the number
  // of folder nodes made; `progress` (may be empty) hears it every 16384
  // folders and once at the end. Adds no "system data" node: a caller that
  // knows the hidden bytes uses appendHiddenSpace().
  static VizNodePtr buildDirectory(const DirNode& dir, const std::string& name, int depth, bool forcedReclaimable,
                                   const std::shared_ptr<VizSnapshotFileSource>& source, int64_t& built,
                                   const std::function<void(int64_t)>& progress);

  // The file nodes of the folder at `folderPath` for the files of 1 byte or
  // more, plus one "unlisted space" node when they add up to less than
  // accountedBytes; in child order, all at `depth`, reclaimable 1 when
  // forced. Both builders fill loose-files nodes with it.
  static VizNodes folderFileNodes(std::string_view folderPath, const std::vector<VizListedFile>& files,
                                  int64_t accountedBytes, bool forcedReclaimable, int depth);

  // The name a tree root gets: "/" for "/", else the last path component.
  static std::string rootName(std::string_view rootPath);

  // Appends the inert "system data" node of `hiddenBytes` (nothing when 0
  // or less) to the root and rescales the root's reclaimable fraction,
  // hidden space counting as not reclaimable.
  static void appendHiddenSpace(const VizNodePtr& root, int64_t hiddenBytes);

  // "Loose files", "Remaining files", "Smaller folders", "Unlisted space",
  // "System Data" or the node's name; with includeCount, a collection of
  // one or more items adds " · <count> file(s)" or " · <count> folder(s)".
  static std::string displayName(const VizNode& node, bool includeCount);

  // displayName(), except that a collapsed loose-files collection is
  // named after its folder: "<folder> — <label>".
  static std::string contextDisplayName(const VizNode& node, bool includeCount);

  // The loose-files child shown in place of a real folder whose only child
  // it is; null otherwise.
  static VizNodePtr collapsedLooseCollection(const VizNode& node);

  // Count, noun and extremes of a collection with one or more items.
  static std::optional<VizCollectionSummary> collectionSummary(const VizNode& node);

  // Where going up from `node` leads: past the folder a collapsed
  // collection stands in for. Null at the root.
  static VizNodePtr visualParent(const VizNode& node);
};

}  // namespace tw
