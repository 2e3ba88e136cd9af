// VizNode: one node of the display tree every map scene draws.
//
// A node is a folder, a file, or a synthetic stand-in (VizSyntheticKind):
// the loose files of a folder, a renderer's bucket of small siblings, space
// no listed file accounts for, or volume space the scan never saw. Nodes
// live in std::shared_ptr; a parent owns its children and each child points
// back weakly, so dropping the root drops the tree, while a node someone
// still holds (an undo record, a hover) stays valid after it was removed.
// Identity is the object: two nodes are the same node only when they are
// the same object, and `id` (unique in the process, never reused) is a safe
// map key that does not keep the node alive.
//
// Threads: builders make trees on a background thread; the only shared
// state while building is the id counter. After the tree is handed over,
// every read and write happens on the one thread that owns it (the main
// thread): lazy loading, insertChild/removeChild, virtual buckets and the
// results-tint fields.
//
// Lazy children: installLazyChildren() arms a childless node with a loader.
// ensureChildrenLoaded() starts at most one load at a time and queues every
// caller's completion behind it. The loader must call its completion once,
// on the owning thread (a loader that reads elsewhere hands the result over
// through a MainExecutor); the completion holds the node weakly, so a node
// released while its load runs calls none of its waiters. A failed load
// (nullopt) leaves the node armed, so the next call reads again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

enum class VizSyntheticKind : uint8_t { looseFiles, remainingFiles, smallerFolders, unlistedSpace, hiddenSpace };

// The stored `name` of a synthetic node: "loose files", "remaining files",
// "smaller folders", "unlisted space", "system data".
std::string_view vizStoredName(VizSyntheticKind kind) noexcept;

class VizNode;
using VizNodePtr = std::shared_ptr<VizNode>;
using VizNodes = std::vector<VizNodePtr>;

class VizNode final : public std::enable_shared_from_this<VizNode> {
 public:
  // What a node is made of; the fields of make() in the order they are
  // stored. Designated initialisers keep call sites readable.
  struct Fields {
    std::string name;
    std::string path;
    int64_t bytes = 0;
    bool isFile = false;
    float reclaimable = 0;
    int depth = 0;
    bool isInert = false;
    bool isVirtual = false;
    std::optional<VizSyntheticKind> syntheticKind{};
    VizNodes children{};
  };

  // An absent array means the load failed.
  using LoadCompletion = std::function<void(std::optional<VizNodes>)>;
  using Loader = std::function<void(LoadCompletion)>;
  using DidLoad = std::function<void(const VizNodes&)>;

  // A new node with the next id; its children get it as parent. Any thread.
  static VizNodePtr make(Fields fields);
  // Moves the id counter on by `count` (when positive) without making
  // nodes; ids stay unique. Lets tests reach ids beyond 2^24, which a
  // 32-bit float no longer tells apart.
  static void skipIds(int64_t count);

  // A renderer's fold of `members` under `parent`: not one of the parent's
  // children, named after `kind`, one level below the parent, sized and
  // described by those members that are still attached to a folder.
  static VizNodePtr makeVirtualBucket(VizSyntheticKind kind, const VizNodePtr& parent, VizNodes members);

  VizNode(const VizNode&) = delete;
  VizNode& operator=(const VizNode&) = delete;

  // The fields are ordered to pack: a tree holds a node per file.
  const int64_t id;
  int64_t bytes = 0;
  const std::string name;  // last path component; a fixed word for synthetic nodes
  const std::string path;  // synthetic nodes carry their folder's path
  float reclaimable = 0;   // 0...1 of `bytes` inside reclaimable folders
  // Results tint: 0 none, else 1 + the ordinal of the most cautious tier
  // claiming bytes of the node (vizTierTint), with the share it claims.
  float tierTintStrength = 0;
  const int depth;  // levels below the root; not changed by edits
  const std::optional<VizSyntheticKind> syntheticKind;
  const bool isFile;     // true for every synthetic kind but smallerFolders
  const bool isInert;    // space that belongs to no listed item
  const bool isVirtual;  // a renderer's bucket
  uint8_t tierTint = 0;
  bool resultsDimmed = false;

  VizNodePtr parent() const { return parent_.lock(); }
  const VizNodes& children() const { return children_; }

  // Statistics of a collection node (looseFiles, remainingFiles,
  // smallerFolders); 0 and false for every other node.
  int64_t collectionItemCount() const { return extra_ ? extra_->collectionItemCount : 0; }
  int64_t collectionLargest() const { return extra_ ? extra_->collectionLargest : 0; }
  int64_t collectionSmallest() const { return extra_ ? extra_->collectionSmallest : 0; }
  bool collectionHasFolder() const { return extra_ && extra_->collectionHasFolder; }

  // Above 0 while children are still to be loaded.
  int64_t lazyChildCount() const { return extra_ ? extra_->lazyChildCount : 0; }
  bool lazyChildrenLoading() const { return extra_ && extra_->lazyChildrenLoading; }

  // Arms a childless node to load `itemCount` children on demand; ignored
  // when the node has children or itemCount is 0 or less. `didLoad` (may be
  // empty) sees the children of the first successful load.
  void installLazyChildren(int64_t itemCount, Loader loader, DidLoad didLoad);

  // Calls completion(true) once the children are present, at once when
  // nothing is pending; completion(false) when the load failed. Owning
  // thread only.
  void ensureChildrenLoaded(std::function<void(bool)> completion);

  // Detaches `child` (matched by identity) and takes its bytes off this
  // node and every ancestor. Answers its former index, or nothing (and
  // changes nothing) when it is not a child.
  std::optional<std::ptrdiff_t> removeChild(const VizNodePtr& child);

  // Attaches `child` at `index` clamped to 0...count and adds its bytes to
  // this node and every ancestor. Inserting at the index removeChild gave
  // restores the order and sizes before the removal.
  void insertChild(const VizNodePtr& child, std::ptrdiff_t index);

  // A virtual bucket: recomputes children, bytes, reclaimable and the
  // collection statistics from the members that still have a parent.
  void refreshVirtualAttached();

  // Sets a virtual bucket's members and refreshes it.
  void setFoldMembers(VizNodes members);

 private:
  class Passkey {
    friend class VizNode;
    explicit Passkey() = default;
  };

 public:
  VizNode(Passkey, Fields&& fields, int64_t id);

 private:
  void refreshCollectionStats();
  // Collection statistics from the current children, whatever the kind.
  void describeChildren();
  void finishLoad(std::optional<VizNodes> delivered);
  void adjustBytesUpward(int64_t delta);

  // What only collections, lazy folders and buckets carry. Most nodes
  // are plain files and folders, so it lives apart and only when used:
  // a tree holds a node per file.
  struct Extra {
    int64_t collectionItemCount = 0;
    int64_t collectionLargest = 0;
    int64_t collectionSmallest = 0;
    bool collectionHasFolder = false;
    bool lazyChildrenLoading = false;
    int64_t lazyChildCount = 0;
    Loader lazyChildrenLoader;
    std::vector<std::function<void(bool)>> lazyLoadWaiters;
    DidLoad lazyChildrenDidLoad;
    VizNodes foldMembers;
  };
  Extra& extra();

  std::weak_ptr<VizNode> parent_;
  VizNodes children_;
  std::unique_ptr<Extra> extra_;
};

// Sibling order everywhere in the tree: larger bytes first, equal bytes by
// name in text order; fully equal keys keep their input order.
bool vizChildOrderLess(const VizNode& a, const VizNode& b);
void vizSortInChildOrder(VizNodes& nodes);

// One bucket per (parent, kind), kept for as long as the renderer that
// owns the cache, so a re-layout reuses the same node (same id) and
// animations can follow it. Owning thread only.
class VizVirtualBucketCache final {
 public:
  VizVirtualBucketCache() = default;

  // The bucket of `parent` for `kind`, brought up to date with `members`.
  VizNodePtr bucket(const VizNodePtr& parent, VizSyntheticKind kind, VizNodes members);

 private:
  std::map<std::pair<int64_t, VizSyntheticKind>, VizNodePtr> buckets_;
};

}  // namespace tw
