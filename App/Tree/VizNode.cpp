/*
 * Keeps the display tree consistent while nodes are made, loaded late, removed and put back. A
 * parent owns its children and a child refers back weakly, so code that changes children_ also has
 * to set parent_, refresh the collection statistics and, for a removal or insertion, carry the
 * bytes up to the root. Rarely needed state sits in a separately allocated Extra. Virtual buckets
 * are views: they list nodes that still belong to their real folder, and are recomputed from them
 * instead of taking part in the upward updates.
 */
#include "App/Tree/VizNode.hpp"

#include <algorithm>
#include <atomic>

#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {

namespace {

// Ids rise in creation order across all threads and are never reused, so
// they can key caches without keeping nodes alive.
std::atomic<int64_t> nextNodeId{0};

bool isCollectionKind(const std::optional<VizSyntheticKind>& kind) {
  return kind == VizSyntheticKind::looseFiles || kind == VizSyntheticKind::remainingFiles ||
         kind == VizSyntheticKind::smallerFolders;
}

}  // namespace

std::string_view vizStoredName(VizSyntheticKind kind) noexcept {
  switch (kind) {
    case VizSyntheticKind::looseFiles:
      return "loose files";
    case VizSyntheticKind::remainingFiles:
      return "remaining files";
    case VizSyntheticKind::smallerFolders:
      return "smaller folders";
    case VizSyntheticKind::unlistedSpace:
      return "unlisted space";
    case VizSyntheticKind::hiddenSpace:
      return "system data";
  }
  return "";
}

VizNode::VizNode(Passkey, Fields&& fields, int64_t id)
    : id(id),
      bytes(fields.bytes),
      name(std::move(fields.name)),
      path(std::move(fields.path)),
      reclaimable(fields.reclaimable),
      depth(fields.depth),
      syntheticKind(fields.syntheticKind),
      isFile(fields.isFile),
      isInert(fields.isInert),
      isVirtual(fields.isVirtual),
      children_(std::move(fields.children)) {}

// Parent links are set here and not in the constructor, because a weak pointer to the node can be
// taken only once a shared_ptr owns it. Since those links are weak, holding a child does not keep
// its parent alive.
VizNodePtr VizNode::make(Fields fields) {
  auto node = std::make_shared<VizNode>(Passkey{}, std::move(fields), nextNodeId.fetch_add(1));
  for (const auto& child : node->children_) child->parent_ = node;
  node->refreshCollectionStats();
  return node;
}

void VizNode::skipIds(int64_t count) {
  if (count > 0) nextNodeId.fetch_add(count);
}

// The bucket learns its parent, but the parent's children and bytes stay as they are. The bucket's
// own bytes and fraction come from setFoldMembers().
VizNodePtr VizNode::makeVirtualBucket(VizSyntheticKind kind, const VizNodePtr& parent, VizNodes members) {
  auto bucket = make({.name = std::string(vizStoredName(kind)),
                      .path = parent ? parent->path : std::string(),
                      .isFile = kind != VizSyntheticKind::smallerFolders,
                      .depth = parent ? parent->depth + 1 : 1,
                      .isVirtual = true,
                      .syntheticKind = kind});
  bucket->parent_ = parent;
  bucket->setFoldMembers(std::move(members));
  return bucket;
}

VizNode::Extra& VizNode::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

// For other kinds an existing Extra is zeroed but none is allocated, so plain files and folders
// stay small.
void VizNode::refreshCollectionStats() {
  if (isCollectionKind(syntheticKind)) {
    describeChildren();
  } else if (extra_) {
    extra_->collectionItemCount = 0;
    extra_->collectionLargest = 0;
    extra_->collectionSmallest = 0;
    extra_->collectionHasFolder = false;
  }
}

void VizNode::describeChildren() {
  Extra& stats = extra();
  stats.collectionItemCount = static_cast<int64_t>(children_.size());
  stats.collectionLargest = 0;
  // Starts from a real child, because a start at 0 would win every comparison below.
  stats.collectionSmallest = children_.empty() ? 0 : children_.front()->bytes;
  stats.collectionHasFolder = false;
  for (const auto& child : children_) {
    stats.collectionLargest = std::max(stats.collectionLargest, child->bytes);
    stats.collectionSmallest = std::min(stats.collectionSmallest, child->bytes);
    stats.collectionHasFolder = stats.collectionHasFolder || !child->isFile;
  }
}

// Ignored when children are already there or the count is not positive. The count also serves as
// the item count, so the collection can be described before it is loaded; loading replaces it with
// the number of children delivered.
void VizNode::installLazyChildren(int64_t itemCount, Loader loader, DidLoad didLoad) {
  if (!children_.empty() || itemCount <= 0) return;
  Extra& lazy = extra();
  lazy.lazyChildCount = itemCount;
  lazy.collectionItemCount = itemCount;
  lazy.lazyChildrenLoader = std::move(loader);
  lazy.lazyChildrenDidLoad = std::move(didLoad);
}

// Completes at once when nothing is left to load. Otherwise the caller joins the waiters, and only
// the first one starts the loader, so several requests during one load share its result.
void VizNode::ensureChildrenLoaded(std::function<void(bool)> completion) {
  if (!children_.empty() || lazyChildCount() == 0) {
    if (completion) completion(true);
    return;
  }
  Extra& lazy = *extra_;
  lazy.lazyLoadWaiters.push_back(std::move(completion));
  if (lazy.lazyChildrenLoading || !lazy.lazyChildrenLoader) return;
  lazy.lazyChildrenLoading = true;
  // A load in progress does not keep the node alive; if the node goes first, the delivery is
  // dropped and its waiters are not called.
  std::weak_ptr<VizNode> weakSelf = weak_from_this();
  // Copied: the loader may deliver at once, and a successful delivery
  // drops the stored loader while it is still running.
  Loader loader = lazy.lazyChildrenLoader;
  loader([weakSelf](std::optional<VizNodes> delivered) {
    if (auto self = weakSelf.lock()) self->finishLoad(std::move(delivered));
  });
}

void VizNode::finishLoad(std::optional<VizNodes> delivered) {
  // A second delivery of one load would install children twice.
  if (!lazyChildrenLoading()) return;
  Extra& lazy = *extra_;
  // The flag and the waiters are reset before any callback runs, so a callback may ask for the
  // children again. After a failed load the loader is still stored, and such a request starts a
  // new attempt.
  lazy.lazyChildrenLoading = false;
  auto waiters = std::move(lazy.lazyLoadWaiters);
  lazy.lazyLoadWaiters.clear();
  if (!delivered) {
    for (auto& waiter : waiters) {
      if (waiter) waiter(false);
    }
    return;
  }
  children_ = std::move(*delivered);
  auto self = shared_from_this();
  for (const auto& child : children_) child->parent_ = self;
  // Also marks an empty delivery as loaded, so the loader does not run again. The node's bytes
  // stay untouched, as they covered the contents from the start.
  lazy.lazyChildCount = 0;
  lazy.lazyChildrenLoader = nullptr;
  refreshCollectionStats();
  if (auto didLoad = std::move(lazy.lazyChildrenDidLoad)) {
    lazy.lazyChildrenDidLoad = nullptr;
    didLoad(children_);
  }
  for (auto& waiter : waiters) {
    if (waiter) waiter(true);
  }
}

// Changes sizes only; reclaimable fractions along the way keep their values.
void VizNode::adjustBytesUpward(int64_t delta) {
  bytes += delta;
  for (auto ancestor = parent_.lock(); ancestor; ancestor = ancestor->parent_.lock()) ancestor->bytes += delta;
}

// Returns the index the child had, which insertChild() accepts to put it back in the same place.
// Null or a node that is not a child changes nothing.
std::optional<std::ptrdiff_t> VizNode::removeChild(const VizNodePtr& child) {
  auto found = std::find(children_.begin(), children_.end(), child);
  if (!child || found == children_.end()) return std::nullopt;
  const std::ptrdiff_t index = found - children_.begin();
  VizNodePtr removed = *found;  // keeps the child alive for the byte update
  children_.erase(found);
  removed->parent_.reset();
  refreshCollectionStats();
  adjustBytesUpward(-removed->bytes);
  return index;
}

void VizNode::insertChild(const VizNodePtr& child, std::ptrdiff_t index) {
  if (!child) return;
  const auto count = static_cast<std::ptrdiff_t>(children_.size());
  // With three children, index 9 becomes 3 (append) and -1 becomes 0. The child order is not
  // restored here, so the position is the caller's choice.
  index = std::clamp<std::ptrdiff_t>(index, 0, count);
  children_.insert(children_.begin() + index, child);
  child->parent_ = weak_from_this();
  refreshCollectionStats();
  adjustBytesUpward(child->bytes);
}

void VizNode::setFoldMembers(VizNodes members) {
  extra().foldMembers = std::move(members);
  refreshVirtualAttached();
}

// Lists the members that still have a parent: removeChild() clears that link, so a removed node
// leaves the bucket at the next refresh, and returns if it is inserted again, as foldMembers keeps
// it. Members of 300 bytes at 1.0 and 100 at 0 give 400 bytes at 0.75. The members' parent_ is
// left alone, and the sum is not passed upward, where it would be counted twice.
void VizNode::refreshVirtualAttached() {
  children_.clear();
  for (const auto& member : extra().foldMembers) {
    if (member && member->parent()) children_.push_back(member);
  }
  int64_t sum = 0;
  double weighted = 0;
  for (const auto& child : children_) {
    sum += child->bytes;
    weighted += static_cast<double>(child->bytes) * child->reclaimable;
  }
  bytes = sum;
  reclaimable = sum > 0 ? static_cast<float>(std::min(1.0, weighted / static_cast<double>(sum))) : 0.0f;
  describeChildren();
}

// Larger nodes come first, equal sizes by name; the stable sort below keeps the given order for
// full ties.
bool vizChildOrderLess(const VizNode& a, const VizNode& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return textLess(a.name, b.name);
}

void vizSortInChildOrder(VizNodes& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const VizNodePtr& a, const VizNodePtr& b) { return vizChildOrderLess(*a, *b); });
}

// Reuses the bucket of the same parent and kind with new members, so its id stays the same from
// call to call. The key -1 for no parent cannot meet a real id, as those start at 0.
VizNodePtr VizVirtualBucketCache::bucket(const VizNodePtr& parent, VizSyntheticKind kind, VizNodes members) {
  const auto key = std::make_pair(parent ? parent->id : int64_t{-1}, kind);
  auto found = buckets_.find(key);
  if (found != buckets_.end()) {
    found->second->setFoldMembers(std::move(members));
    return found->second;
  }
  auto made = VizNode::makeVirtualBucket(kind, parent, std::move(members));
  buckets_.emplace(key, made);
  return made;
}

}  // namespace tw
