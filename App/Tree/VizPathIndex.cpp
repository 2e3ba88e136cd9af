#include "App/Tree/VizPathIndex.hpp"

#include <utility>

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
  chain->nodes[next]->ensureChildrenLoaded([chain, next](bool) { loadInTurn(chain, next + 1); });
}

}  // namespace

std::string VizPathIndex::trimmed(std::string_view path) {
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
  return trimmed(standardizing(expandingTilde(path)));
}

VizPathIndex::VizPathIndex(VizNodePtr root, BuildMeter* meter, bool includeFiles,
                           const std::function<void(int64_t)>& progress)
    : root_(std::move(root)), scanRoot_(root_ ? trimmed(root_->path) : std::string()) {
  KeyMap map;
  map.reserve(32768);
  VizNodes stack;
  if (root_) stack.push_back(root_);
  int64_t visited = 0;
  while (!stack.empty()) {
    VizNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (isIndexable(*node) && (!node->isFile || includeFiles)) put(map, ownedKeys_, node);
    ++visited;
    if (visited % kProgressNodeBatch == 0) {
      if (meter) meter->advance(kProgressNodeBatch);
      if (progress) progress(visited);
    }
    stack.insert(stack.end(), node->children().begin(), node->children().end());
  }
  if (meter) meter->advance(visited % kProgressNodeBatch);
  if (progress) progress(visited);
  byPath_ = std::move(map);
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
  std::lock_guard lock(mutex_);
  for (auto& node : collected) put(byPath_, ownedKeys_, std::move(node));
}

void VizPathIndex::put(KeyMap& map, OwnedKeys& ownedKeys, VizNodePtr node) {
  std::string key = trimmed(node->path);
  // The old entry's key may view the old node's path or a kept text: it
  // goes first, and the text only once nothing views it.
  if (auto found = map.find(key); found != map.end()) map.erase(found);
  if (key == node->path) {
    if (!ownedKeys.empty()) ownedKeys.erase(key);
    map.emplace(std::string_view(node->path), std::move(node));
  } else {
    std::string_view view = *ownedKeys.insert(std::move(key)).first;
    map.emplace(view, std::move(node));
  }
}

size_t VizPathIndex::ownedKeyCount() const {
  std::lock_guard lock(mutex_);
  return ownedKeys_.size();
}

VizNodePtr VizPathIndex::nodeAt(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = byPath_.find(key);
  return found == byPath_.end() ? nullptr : found->second;
}

bool VizPathIndex::isAttached(const VizNode& node) const {
  if (&node == root_.get()) return true;
  for (auto up = node.parent(); up; up = up->parent()) {
    if (up == root_) return true;
  }
  return false;
}

VizNodePtr VizPathIndex::resolve(std::string_view path) const {
  if (auto exact = nodeAt(trimmed(path)); exact && isAttached(*exact)) return exact;
  std::string candidate = canonical(path);
  while (candidate.size() >= scanRoot_.size()) {
    if (auto node = nodeAt(candidate); node && isAttached(*node)) return node;
    std::string parent = trimmed(deletingLastComponent(candidate));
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
    if (!folder || canonical(folder->path) != folderKey) continue;
    for (const auto& child : folder->children()) {
      if (child->syntheticKind != VizSyntheticKind::looseFiles) continue;
      if (child->lazyChildCount() != 0 && seen.insert(child->id).second) pending.push_back(child);
      break;
    }
  }
  loadInTurn(std::make_shared<LoadChain>(LoadChain{std::move(pending), std::move(done)}), 0);
}

}  // namespace tw
