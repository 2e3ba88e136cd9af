/*
 * Finds tree nodes by path through a vector kept sorted by key. The constructor walks the tree and
 * registerNodes() walks nodes loaded later; both hand their batch to put(), which merges it in.
 * Lookups go through nodeAt() and count only if isAttached() can still climb from the node to the
 * root. materializeExact() builds on these lookups to choose the lazy lists to load, and
 * loadInTurn() runs them one by one. put() takes no lock itself, so a caller on a shared index
 * must hold the mutex.
 */
#include "App/Tree/VizPathIndex.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/UserHome.hpp"

namespace tw {

namespace {

constexpr int64_t kProgressNodeBatch = 16384;

bool isIndexable(const VizNode& node) { return !node.isInert && !node.syntheticKind; }

// The path without its last component: "/a/b" -> "/a", "/a" -> "/",
// "/" -> "/", "a" -> "".
std::string deletingLastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string expandingTilde(std::string_view path) {
  // Only "~" alone or before a slash is expanded; "~name" stays as it is. Dropping one character
  // keeps the slash, so "~/x" becomes the home path followed by "/x".
  if (path == "~" || path.starts_with("~/")) return UserHome::path() + std::string(path.substr(1));
  return std::string(path);
}

// Removes empty and "." components and resolves ".." as text; ".." above
// the root of an absolute path stays at the root.
std::string standardizing(const std::string& path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // A ".." cancels the component before it, unless that is itself a kept "..". So "/a/b/../c"
    // gives "/a/c", and the relative "a/../../b" gives "../b".
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (part != ".." || !absolute) {
      kept.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

// The lists still to load; holding them keeps each node alive until its
// completion has run.
struct LoadChain {
  VizNodes nodes;
  std::function<void()> done;
};

// One load at a time, each started from the previous one's completion.
void loadInTurn(const std::shared_ptr<LoadChain>& chain, size_t next) {
  if (next >= chain->nodes.size()) {
    auto done = std::move(chain->done);
    if (done) done();
    return;
  }
  // The outcome is ignored, so a list that fails to load does not stop those after it or keep
  // `done` from running.
  chain->nodes[next]->ensureChildrenLoaded([chain, next](bool) { loadInTurn(chain, next + 1); });
}

}  // namespace

std::string VizPathIndex::trimmed(std::string_view path) {
  // Each round cuts one character: "///a/" goes through "///a" and "//a" to "/a". The size test
  // keeps a lone "/" from becoming empty.
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.starts_with("//")) {
      path.remove_prefix(1);
    } else {
      return std::string(path);
    }
  }
}

std::string VizPathIndex::canonical(std::string_view path) {
  // The tilde is expanded first so that the ".." in "~/../x" climbs from the home folder;
  // standardised first, it would cancel the "~" itself.
  return trimmed(standardizing(expandingTilde(path)));
}

// No lock is needed while the index is still being constructed. scanRoot_ reads root_, since the
// parameter has been moved from, so root_ must stay declared before it.
VizPathIndex::VizPathIndex(VizNodePtr root, BuildMeter* meter, bool includeFiles,
                           const std::function<void(int64_t)>& progress)
    : root_(std::move(root)), scanRoot_(root_ ? trimmed(root_->path) : std::string()) {
  VizNodes indexed;
  VizNodes stack;
  if (root_) stack.push_back(root_);
  int64_t visited = 0;
  while (!stack.empty()) {
    VizNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (isIndexable(*node) && (!node->isFile || includeFiles)) indexed.push_back(node);
    ++visited;
    if (visited % kProgressNodeBatch == 0) {
      if (meter) meter->advance(kProgressNodeBatch);
      if (progress) progress(visited);
    }
    // Children of nodes left out of the index are walked too, so real files below a synthetic node
    // are still found.
    stack.insert(stack.end(), node->children().begin(), node->children().end());
  }
  // The meter gets what the full batches left over: 40000 nodes make two batches of 16384 and a
  // rest of 7232.
  if (meter) meter->advance(visited % kProgressNodeBatch);
  if (progress) progress(visited);
  put(std::move(indexed));
}

void VizPathIndex::registerNodes(const VizNodes& nodes) {
  VizNodes collected;
  VizNodes stack(nodes.begin(), nodes.end());
  while (!stack.empty()) {
    VizNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (!node) continue;
    if (isIndexable(*node)) collected.push_back(node);
    stack.insert(stack.end(), node->children().begin(), node->children().end());
  }
  if (collected.empty()) return;
  // Locked only after the walk, so lookups on another thread wait for the merge alone.
  std::lock_guard lock(mutex_);
  put(std::move(collected));
}

void VizPathIndex::put(VizNodes nodes) {
  const auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  // Later nodes of the batch replace earlier ones of the same key.
  Entries added;
  added.reserve(nodes.size());
  std::vector<std::string> freedTexts;
  for (VizNodePtr& node : nodes) {
    std::string key = trimmed(node->path);
    std::string_view view;
    if (key == node->path) {
      // The view stays valid because the entry holds the node, and moving the pointer does not
      // move the node or its path.
      view = node->path;
      // A kept text of this key is views' no more once its entry is
      // pointed at this node's path: it goes after the batch.
      if (!ownedKeys_.empty() && ownedKeys_.count(key) != 0) freedTexts.push_back(key);
    } else {
      // Elements of an unordered_set stay in place when it grows, so entries can view the stored
      // text.
      view = *ownedKeys_.insert(std::move(key)).first;
    }
    const auto at = std::lower_bound(byPath_.begin(), byPath_.end(), Entry{view, nullptr}, byKey);
    if (at != byPath_.end() && at->key == view) {
      // The key is repointed before the node is replaced, because that assignment may free the old
      // node and the path the old key viewed.
      at->key = view;
      at->node = std::move(node);
    } else {
      added.push_back(Entry{view, std::move(node)});
    }
  }
  // Stability matters: equal keys stay in batch order, which lets the loop below keep the last.
  std::stable_sort(added.begin(), added.end(), byKey);
  // Of equal keys the last one registered stays.
  Entries unique;
  unique.reserve(added.size());
  for (Entry& entry : added) {
    if (!unique.empty() && unique.back().key == entry.key) {
      unique.back() = std::move(entry);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  const auto middle = static_cast<std::ptrdiff_t>(byPath_.size());
  byPath_.reserve(byPath_.size() + unique.size());
  std::move(unique.begin(), unique.end(), std::back_inserter(byPath_));
  // Both halves are sorted and share no key, since known keys were replaced in place above.
  std::inplace_merge(byPath_.begin(), byPath_.begin() + middle, byPath_.end(), byKey);
  for (const std::string& text : freedTexts) {
    const auto at = std::lower_bound(byPath_.begin(), byPath_.end(), Entry{text, nullptr}, byKey);
    // A key that does not point into its node's path still views the kept text. This happens when
    // a later node of the batch needed the trimmed form again.
    const bool viewed = at != byPath_.end() && at->key == text && at->key.data() != at->node->path.data();
    if (!viewed) ownedKeys_.erase(text);
  }
}

size_t VizPathIndex::ownedKeyCount() const {
  std::lock_guard lock(mutex_);
  return ownedKeys_.size();
}

VizNodePtr VizPathIndex::nodeAt(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto at = std::lower_bound(byPath_.begin(), byPath_.end(), std::string_view(key),
                                   [](const Entry& entry, std::string_view k) { return entry.key < k; });
  return at != byPath_.end() && at->key == key ? at->node : nullptr;
}

bool VizPathIndex::isAttached(const VizNode& node) const {
  if (&node == root_.get()) return true;
  for (auto up = node.parent(); up; up = up->parent()) {
    if (up == root_) return true;
  }
  return false;
}

VizNodePtr VizPathIndex::resolve(std::string_view path) const {
  // Tried as given first, so a node is found even if canonical() would alter its stored path.
  if (auto exact = nodeAt(trimmed(path)); exact && isAttached(*exact)) return exact;
  std::string candidate = canonical(path);
  while (candidate.size() >= scanRoot_.size()) {
    if (auto node = nodeAt(candidate); node && isAttached(*node)) return node;
    std::string parent = trimmed(deletingLastComponent(candidate));
    // "/" is its own parent, and with a scan root of "/" the length test alone would never end the
    // loop.
    if (parent == candidate) break;
    candidate = std::move(parent);
  }
  return nullptr;
}

void VizPathIndex::materializeExact(const std::vector<std::string>& paths, std::function<void()> done) {
  VizNodes pending;
  std::unordered_set<int64_t> seen;
  for (const auto& path : paths) {
    const std::string key = canonical(path);
    if (auto exact = nodeAt(key); exact && isAttached(*exact)) continue;
    const std::string folderKey = trimmed(deletingLastComponent(key));
    auto folder = resolve(folderKey);
    // resolve() may answer with a higher ancestor, whose loose files are not the ones wanted.
    if (!folder || canonical(folder->path) != folderKey) continue;
    for (const auto& child : folder->children()) {
      if (child->syntheticKind != VizSyntheticKind::looseFiles) continue;
      // Several paths in one folder share its list, which is queued once.
      if (child->lazyChildCount() != 0 && seen.insert(child->id).second) pending.push_back(child);
      break;
    }
  }
  // With nothing pending, `done` runs before this call returns.
  loadInTurn(std::make_shared<LoadChain>(LoadChain{std::move(pending), std::move(done)}), 0);
}

}  // namespace tw
