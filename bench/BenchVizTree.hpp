// Generated display trees and small helpers shared by the scenes' frame
// benchmarks: folders of eight sub-folders and twelve files each, spread
// over 24 top-level folders, sizes from a fixed generator, so every run
// measures the same tree.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>

#include "App/Tree/VizNode.hpp"

namespace tw::bench {

using tw::VizNode;
using tw::VizNodePtr;
using tw::VizNodes;

struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
  int64_t bytes() { return int64_t(1 + (next() >> 40) % 4000000); }
};

// Folders of eight sub-folders and twelve files each, down to the depth at
// which `budget` nodes are used up; children largest first, as builders
// leave them.
inline VizNodePtr makeFolder(const std::string& path, int depth, int64_t& budget, Lcg& rng) {
  VizNodes children;
  int64_t total = 0;
  for (int i = 0; i < 12 && budget > 0; ++i, --budget) {
    const int64_t b = rng.bytes();
    total += b;
    children.push_back(VizNode::make({.name = "f" + std::to_string(i), .path = path + "/f" + std::to_string(i),
                                      .bytes = b, .isFile = true, .depth = depth + 1}));
  }
  for (int i = 0; i < 8 && budget > 0 && depth < 7; ++i) {
    --budget;
    auto child = makeFolder(path + "/d" + std::to_string(i), depth + 1, budget, rng);
    total += child->bytes;
    children.push_back(std::move(child));
  }
  std::sort(children.begin(), children.end(), [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  const std::string name = path.substr(path.rfind('/') + 1);
  return VizNode::make({.name = name, .path = path, .bytes = total, .depth = depth, .children = std::move(children)});
}

// Breadth matters more than depth for the scene: spread the budget over
// wide top levels first. `rootPath` names the root folder (it need not exist).
inline VizNodePtr makeTree(int64_t nodes, const std::string& rootPath = "/bench") {
  Lcg rng;
  int64_t budget = nodes;
  VizNodes top;
  int64_t total = 0;
  const int64_t perTop = std::max<int64_t>(nodes / 24, 1);
  for (int i = 0; i < 24 && budget > 0; ++i) {
    int64_t share = std::min(perTop, budget);
    const int64_t before = share;
    auto child = makeFolder(rootPath + "/t" + std::to_string(i), 1, share, rng);
    budget -= before - share;
    total += child->bytes;
    top.push_back(std::move(child));
  }
  std::sort(top.begin(), top.end(), [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  const std::string name = rootPath.substr(rootPath.rfind('/') + 1);
  return VizNode::make({.name = name, .path = rootPath, .bytes = total, .depth = 0, .children = std::move(top)});
}

inline int64_t countNodes(const VizNodePtr& n) {
  int64_t c = 1;
  for (const auto& k : n->children()) c += countNodes(k);
  return c;
}

inline double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// CPU milliseconds of `clock`: CLOCK_THREAD_CPUTIME_ID for the calling
// thread, CLOCK_PROCESS_CPUTIME_ID for every thread (the software
// renderer's included), steadier than wall time on a busy machine.
inline double cpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

}  // namespace tw::bench
