// scan_bench ROOT [--threads N]: walks ROOT with the scan engine and prints one
// JSON line: {"files":..,"bytes":..,"dirs":..,"erroredDirs":..,"seconds":..},
// where dirs counts the directories of the scanned tree, the root included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchArgs.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"

namespace {

int64_t countDirs(const std::shared_ptr<tw::DirNode>& root) {
  int64_t count = 0;
  std::vector<const tw::DirNode*> stack{root.get()};
  while (!stack.empty()) {
    const tw::DirNode* node = stack.back();
    stack.pop_back();
    ++count;
    for (const auto& child : node->childDirs) stack.push_back(child.get());
  }
  return count;
}

int usage() {
  std::cerr << "usage: scan_bench ROOT [--threads N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tw::bench::parseBenchArgs(argc, argv);
  if (!args) return usage();

  tw::ScanEngine engine(tw::ScanEngine::defaultSkipPaths(args->root), args->threads);
  const auto start = std::chrono::steady_clock::now();
  tw::ScanResult result = engine.scan(args->root);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  nlohmann::ordered_json line;
  line["files"] = result.totalFiles;
  line["bytes"] = result.totalBytes;
  line["dirs"] = countDirs(result.root);
  line["erroredDirs"] = result.erroredDirs.size();
  line["seconds"] = seconds;
  std::cout << line.dump() << std::endl;
  // Like any one-shot tool, leave the tree to the kernel rather than freeing
  // half a million records one by one on the way out.
  std::_Exit(0);
}
