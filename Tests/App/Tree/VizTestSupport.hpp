// Small helpers for the display-tree tests: node makers, a background
// runner whose threads the test joins, and a drain that waits for
// deliveries from those threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "App/Support/MainExecutor.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizSnapshotFileSource.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace tw::testing {

inline VizNodePtr vizFile(const std::string& path, int64_t bytes, int depth = 2) {
  return VizNode::make({.name = path.substr(path.rfind('/') + 1),
                        .path = path,
                        .bytes = bytes,
                        .isFile = true,
                        .depth = depth});
}

inline VizNodePtr vizFolder(const std::string& path, int64_t bytes, int depth, VizNodes children = {}) {
  return VizNode::make({.name = path == "/" ? path : path.substr(path.rfind('/') + 1),
                        .path = path,
                        .bytes = bytes,
                        .depth = depth,
                        .children = std::move(children)});
}

inline VizNodePtr vizLooseFiles(const std::string& folderPath, int64_t bytes, int depth, VizNodes files = {}) {
  return VizNode::make({.name = "loose files",
                        .path = folderPath,
                        .bytes = bytes,
                        .isFile = true,
                        .depth = depth,
                        .syntheticKind = VizSyntheticKind::looseFiles,
                        .children = std::move(files)});
}

// Runs each closure on its own thread; the threads are joined when the
// runner goes, so no read outlives the test.
class JoinedThreads {
 public:
  ~JoinedThreads() { join(); }

  VizSnapshotFileSource::BackgroundRunner runner() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
    };
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Joins the background reads, then runs what they handed to the owning
// thread; answers how many closures ran.
inline int deliver(JoinedThreads& threads, ManualExecutor& executor) {
  threads.join();
  return executor.drain();
}

// Writes `result` as the snapshot at `path`, scanned at `scanTime`, the way
// the writers do: a private sibling moved over the file, so a reader that
// has the old one open keeps it.
inline void writeSnapshot(const std::string& path, const ScanResult& result, const std::string& scanRoot,
                          int64_t scanTime) {
  SnapshotTemporaryFile temp(path + ".writing", path);
  {
    SnapshotStore writer(temp.path(), false);
    writer.write(result, scanRoot, scanTime);
  }
  if (temp.moveIntoPlace() != 0) throw std::runtime_error("could not move the snapshot into place");
}

// Every loose-files node of the tree, depth first.
inline VizNodes looseFilesNodes(const VizNodePtr& root) {
  VizNodes out;
  VizNodes stack{root};
  while (!stack.empty()) {
    auto node = stack.back();
    stack.pop_back();
    if (node->syntheticKind == VizSyntheticKind::looseFiles) out.push_back(node);
    stack.insert(stack.end(), node->children().begin(), node->children().end());
  }
  return out;
}

}  // namespace tw::testing
