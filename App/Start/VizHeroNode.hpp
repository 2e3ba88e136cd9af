// VizHeroNode and VizHeroSunburst: the small size tree the hero disk draws
// and its layout into ring wedges.
//
// A hero tree is at most three levels below its root: the root keeps its 14
// largest children, their children their 8 largest, and those their 5
// largest (ringLimits); nodes three levels down have no children. Children
// are ordered largest first. Whatever a node holds beyond its kept children
// (items that did not make the cut, bytes no child accounts for) becomes one
// muted remainder child when it exceeds half a percent of the node.
//
// Trees come from a finished display tree (from) or from the stored snapshot
// (fromSnapshot, fromSnapshotPartial). The snapshot readers open their own
// store, so they may run on any thread; a missing file or any error of the
// store gives nothing. An empty `snapshotPath` means the user's snapshot
// (SnapshotStore::defaultPath()).
//
// VizHeroSunburst::place lays a tree out as wedges, angles in radians
// clockwise from 12 o'clock, ring 1 around the hub. Slices narrower than
// 0.025 rad are not drawn; a run of them at the end of a parent becomes one
// muted tail wedge when it spans at least 0.008 rad. Pure functions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Start/VizHeroRings.hpp"

namespace tw {

class VizNode;
struct VizHeroPartial;

struct VizHeroNode {
  int64_t bytes = 0;
  std::vector<VizHeroNode> children;  // largest first
  bool isDim = false;                 // drawn muted: remainders and inert space

  // The most children kept at depth 0, 1 and 2.
  static constexpr std::array<int, 3> ringLimits{14, 8, 5};

  // The hero tree of a display node at `depth` (0 at the root). Virtual
  // buckets and empty children are left out.
  static VizHeroNode from(const VizNode& node, int depth = 0);

  // The tree of the stored snapshot when its scan root is exactly `root`.
  static std::optional<VizHeroNode> fromSnapshot(const std::string& root, std::string_view snapshotPath = {});

  using Partial = VizHeroPartial;
  // When the stored snapshot covers only a folder inside the volume at
  // `volumeRoot`: a root of max(volumeUsed, folder bytes) holding the folder
  // as one slice beside a muted slice for the rest.
  static std::optional<VizHeroPartial> fromSnapshotPartial(const std::string& volumeRoot, int64_t volumeUsed,
                                                    std::string_view snapshotPath = {});

  // The stored snapshot's scan time, when its scan root is exactly `root`.
  static std::optional<std::chrono::system_clock::time_point> snapshotDate(const std::string& root,
                                                                          std::string_view snapshotPath = {});

  // Whether a scan of `scanPath` lies on the volume mounted at `volumePath`.
  // Under "/", anything in "/Volumes/" belongs to another volume.
  static bool covers(std::string_view volumePath, std::string_view scanPath);

  // `children` of a node of `bytes` with a dim remainder slice added, in
  // size order, when the uncovered bytes exceed 0.5 % of `bytes`.
  static std::vector<VizHeroNode> withRemainder(int64_t bytes, std::vector<VizHeroNode> children);

  friend bool operator==(const VizHeroNode&, const VizHeroNode&) = default;
};

// A disk of a volume of which the snapshot holds one folder.
struct VizHeroPartial {
  VizHeroNode node;      // the used space, with the scanned folder as one child
  std::string scanRoot;  // the folder the snapshot covers
};

class VizHeroSunburst {
 public:
  static constexpr double kSmallestSlice = 0.025;  // radians
  static constexpr double kSmallestTail = 0.008;   // radians

  // Appends the wedges of `node`'s children inside [start, start + sweep]
  // on ring `ring` + 1, and theirs further out. `ring` is 0 for the root.
  static void place(const VizHeroNode& node, double start, double sweep, int ring, std::vector<VizHeroWedge>& into);

  // The wedges of a whole disk: place(root, 0, 2π, 0) on an empty list.
  static std::vector<VizHeroWedge> wedges(const VizHeroNode& root);
};

}  // namespace tw
