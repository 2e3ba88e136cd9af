// VizPathIndex: file-system paths to the nodes of one display tree.
//
// Keys are paths with trailing "/" and a doubled leading "/" removed
// (trimmed()). Only real, live nodes are keys: inert nodes and every
// synthetic node (loose files, unlisted space, system data, buckets) never
// are. The index only grows; a node removed from the tree keeps its key but
// no longer counts, since resolve() accepts only nodes whose parent chain
// still reaches the root.
//
// Built once on the building thread, then shared: the keys are guarded by
// a mutex held for one lookup or one batch of registrations at a time, so
// registerNodes() may run while the owning thread resolves.
// materializeExact() runs on the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Scan/BuildMeter.hpp"

namespace tw {

class VizPathIndex final {
 public:
  // Indexes every loaded folder under `root`, and its files too when
  // includeFiles. The meter (may be null) advances by the nodes visited,
  // progress (may be empty) hears the count every 16384 nodes and at the end.
  VizPathIndex(VizNodePtr root, BuildMeter* meter, bool includeFiles,
               const std::function<void(int64_t)>& progress);

  VizPathIndex(const VizPathIndex&) = delete;
  VizPathIndex& operator=(const VizPathIndex&) = delete;

  // Adds `nodes` and everything loaded below them, files included.
  void registerNodes(const VizNodes& nodes);

  // The node of `path`, or of its nearest indexed, attached ancestor within
  // the scan root (a leading "~", "." and ".." are resolved as text first);
  // null when there is none.
  VizNodePtr resolve(std::string_view path) const;

  // Loads, one after another, the lazy file lists of the folders that hold
  // `paths` and are not loaded yet, then calls `done` on the owning thread.
  // Paths whose folder is not in the tree, or has no pending list, load
  // nothing. Owning thread only.
  void materializeExact(const std::vector<std::string>& paths, std::function<void()> done);

  // The key form of a path: "/" stays, "/a/b/" and "/a/b//" give "/a/b",
  // "//a" gives "/a". Nothing else is normalised.
  static std::string trimmed(std::string_view path);

  // trimmed() after expanding a leading "~" to the user's home and
  // removing ".", ".." and empty components as text.
  static std::string canonical(std::string_view path);

  // The key texts kept apart from the nodes' paths (paths trimmed()
  // changes), at most one per key.
  size_t ownedKeyCount() const;

 private:
  // Keys view the path of the node they map to (the entry keeps that node
  // alive); the few paths that trimmed() changes keep their key text in
  // ownedKeys_, one text per key for as long as a node needs it. A tree
  // holds a node per file, so a copy of every path would be a good part of
  // the index; the entries lie in one vector sorted by key, a fraction of
  // what a hash map's nodes and buckets cost.
  struct Entry {
    std::string_view key;
    VizNodePtr node;
  };
  using Entries = std::vector<Entry>;
  using OwnedKeys = std::unordered_set<std::string>;
  // Indexes `nodes` (each replacing the node its key had), in one sort.
  void put(VizNodes nodes);

  VizNodePtr nodeAt(const std::string& key) const;
  bool isAttached(const VizNode& node) const;

  Entries byPath_;
  OwnedKeys ownedKeys_;
  const VizNodePtr root_;
  const std::string scanRoot_;
  mutable std::mutex mutex_;
};

}  // namespace tw
