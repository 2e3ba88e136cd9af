// The values one walk of a volume or folder produces.
//
// DirNode is a reference type shared through std::shared_ptr: a parent owns
// its children through childDirs, a child refers to its parent weakly, and a
// FileRecord points at its directory without owning it: the result's tree
// (or, for a directory no path from the root reaches, the result's storage)
// keeps it alive. A node's own fields are written by the
// one worker that lists it, its sums by the worker whose completion brings
// `pending` to 0; after the walk the whole tree is read-only and may be read
// from any thread.
//
// Sizes are bytes. Allocated bytes (what the file system reserved, with hard
// links and clones charged once) are what the tree and the totals count;
// logical bytes are a file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/RecordText.hpp"
#include "TarnwickCore/Scan/UnsafeAtomicCounter.hpp"

namespace tw {

class DirNode final {
 public:
  // Every counter starts at 0, errorCode at 0, childDirs empty, pending at 1.
  DirNode(std::string name, std::weak_ptr<DirNode> parent, std::string path)
      : name(std::move(name)), parent(std::move(parent)), path(std::move(path)) {}

  // Frees the subtree this node alone owns without recursing, so that a
  // folder chain of any depth can be dropped.
  ~DirNode();

  DirNode(const DirNode&) = delete;
  DirNode& operator=(const DirNode&) = delete;

  // The entry name; for a walk's root, the whole root path as given.
  const std::string name;
  std::weak_ptr<DirNode> parent;
  std::vector<std::shared_ptr<DirNode>> childDirs;
  int64_t ownFileBytes = 0;
  int64_t ownFileCount = 0;
  int64_t subtreeBytes = 0;   // 0 until the node is complete
  int64_t subtreeFiles = 0;   // 0 until the node is complete
  int32_t errorCode = 0;      // errno of a failed open or read of this directory
  const std::string path;
  // 1 for the node's own listing plus 1 per child added by the walk.
  UnsafeAtomicCounter pending{1};
};

// Decrements node's pending count; when that brings it to 0, the subtree sums
// become final and the parent is completed the same way. `onComplete` (may be
// empty) sees every node that becomes final, before its parent is completed.
// Returns nothing; never throws for well-formed trees.
template <typename OnComplete>
void completeDirNode(const std::shared_ptr<DirNode>& node, OnComplete&& onComplete);

// A FileRecord's directory: a plain pointer, 8 bytes and no reference count
// per file, read the way a shared pointer is (get, ->, test, compare with a
// node's shared pointer).
class DirNodeLink final {
 public:
  DirNodeLink() noexcept = default;
  DirNodeLink(std::nullptr_t) noexcept {}
  DirNodeLink(DirNode* node) noexcept : node_(node) {}
  DirNodeLink(const std::shared_ptr<DirNode>& node) noexcept : node_(node.get()) {}

  DirNode* get() const noexcept { return node_; }
  DirNode* operator->() const noexcept { return node_; }
  DirNode& operator*() const noexcept { return *node_; }
  explicit operator bool() const noexcept { return node_ != nullptr; }

  friend bool operator==(DirNodeLink a, DirNodeLink b) noexcept { return a.node_ == b.node_; }
  friend bool operator==(DirNodeLink a, const std::shared_ptr<DirNode>& b) noexcept { return a.node_ == b.get(); }

 private:
  DirNode* node_ = nullptr;
};

// 64 bytes: a walk holds one per file, and they are most of its memory.
struct FileRecord {
  DirNodeLink dirNode;
  RecordText name;
  RecordText ext;           // lower-cased extension, or empty (see fileExtension)
  int64_t bytes = 0;        // allocated bytes charged to this file
  int64_t mtimeSec = 0;
  bool isDataless = false;
  uint32_t dev = 0;
  uint64_t ino = 0;
  int64_t logicalBytes = 0;
};

struct ErroredDir {
  std::string path;
  int32_t errnum = 0;  // the "errno" of the pair; named so to avoid the libc macro

  friend bool operator==(const ErroredDir&, const ErroredDir&) = default;
};

// The unreadable roots of a list of errored directories: empty paths dropped,
// sorted stably by depth (count of "/") then by path in text order (see
// TextOrder.hpp), and a path kept only when no kept path is a proper
// "/"-bounded prefix of it.
std::vector<std::string> unreadableRootsOf(const std::vector<ErroredDir>& erroredDirs);

// What the records of a result borrow: the arenas of their names and
// extensions, and directories that hold records but hang from no node of
// the tree.
struct RecordStorage {
  std::vector<TextArena> texts;
  std::vector<std::shared_ptr<DirNode>> detachedDirs;
};

// The scan root's folder as the walk opened it: its device (the low 32
// bits, as BulkAttributes reports it) and its inode. What acts on the map
// later as root checks that it reached this very folder, not another one
// that took the root's name since.
struct ScanRootIdentity {
  uint32_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const ScanRootIdentity&, const ScanRootIdentity&) = default;
};

// Its text, "<device>:<inode>" in decimal, as snapshots keep it and the
// root removal tool takes it; parsing takes exactly that form (digits only,
// no sign, no leading zero, each within its type) and nothing else.
std::string scanRootIdentityText(const ScanRootIdentity& identity);
std::optional<ScanRootIdentity> parseScanRootIdentity(std::string_view text);

struct ScanResult {
  std::shared_ptr<DirNode> root;
  // Valid while this result or a copy of it lives (see RecordStorage).
  std::vector<FileRecord> files;
  std::shared_ptr<RecordStorage> storage;
  int64_t totalBytes = 0;
  int64_t totalFiles = 0;
  std::vector<ErroredDir> erroredDirs;
  bool wasCancelled = false;
  // None when the root could not be opened (or the snapshot it was read
  // back from does not say).
  std::optional<ScanRootIdentity> rootIdentity;

  std::vector<std::string> unreadableRoots() const { return unreadableRootsOf(erroredDirs); }
};

struct DirectoryScanResult {
  DirectoryScanResult(std::shared_ptr<DirNode> root, int64_t totalBytes, int64_t totalFiles,
                      std::vector<ErroredDir> erroredDirs)
      : root(std::move(root)),
        totalBytes(totalBytes),
        totalFiles(totalFiles),
        erroredDirs(std::move(erroredDirs)) {}

  std::shared_ptr<DirNode> root;
  int64_t totalBytes = 0;
  int64_t totalFiles = 0;
  std::vector<ErroredDir> erroredDirs;

  std::vector<std::string> unreadableRoots() const { return unreadableRootsOf(erroredDirs); }
};

struct ScanProgress {
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t dirs = 0;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// Calls visit(DirNode&) for every node of the tree under root, each after all
// of its children, without recursion (trees can be deeper than the stack).
template <typename Visit>
void visitPostOrder(DirNode& root, Visit&& visit);

// The extension of an entry name: the text after the last ".", lower-cased
// with full Unicode case mapping; empty when there is no ".", when the last
// "." is the first character, or when the text after it is longer than 12
// user-perceived characters. "x." has the empty extension.
std::string fileExtension(std::string_view name);

// A child's path under parentPath: parentPath + "/" + name, except under "/"
// itself, which gives "/" + name. parentPath is used verbatim otherwise.
std::string childPath(std::string_view parentPath, std::string_view name);

// ---------------------------------------------------------------------------

template <typename OnComplete>
void completeDirNode(const std::shared_ptr<DirNode>& start, OnComplete&& onComplete) {
  std::shared_ptr<DirNode> node = start;
  while (node) {
    if (node->pending.add(-1) != 1) return;  // still waiting for children
    int64_t bytes = node->ownFileBytes;
    int64_t files = node->ownFileCount;
    for (const auto& child : node->childDirs) {
      bytes += child->subtreeBytes;
      files += child->subtreeFiles;
    }
    node->subtreeBytes = bytes;
    node->subtreeFiles = files;
    onComplete(node);
    node = node->parent.lock();
  }
}

template <typename Visit>
void visitPostOrder(DirNode& root, Visit&& visit) {
  std::vector<std::pair<DirNode*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    auto [node, childrenDone] = stack.back();
    stack.pop_back();
    if (childrenDone) {
      visit(*node);
      continue;
    }
    stack.emplace_back(node, true);
    for (const auto& child : node->childDirs) stack.emplace_back(child.get(), false);
  }
}

}  // namespace tw
