/*
 * Assembles a scan result by hand: directories are made on demand up to the nearest known
 * ancestor, files are charged to their own directory, and the last step sums the tree. The path
 * map keeps one node per path spelling.
 */
#include "Support/ScanTreeBuilder.hpp"

#include <stdexcept>
#include <vector>

namespace tw::testing {

ScanTreeBuilder::ScanTreeBuilder(std::string rootPath) {
  auto root = std::make_shared<DirNode>(rootPath, std::weak_ptr<DirNode>(), rootPath);
  nodes_[rootPath] = root;
  result_.root = root;
}

std::shared_ptr<DirNode> ScanTreeBuilder::dir(const std::string& path) {
  if (auto found = nodes_.find(path); found != nodes_.end()) return found->second;
  const std::string& rootPath = result_.root->path;
  size_t slash = path.rfind('/');
  // Ends the climb for a path outside the root: with root "/r", "/x/y" asks for its parent "/x",
  // which is no longer than the root and throws.
  if (slash == std::string::npos || path.size() <= rootPath.size()) {
    throw std::invalid_argument("not below the root: " + path);
  }
  std::string parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
  auto parent = dir(parentPath);
  std::string name = path.substr(slash + 1);
  auto node = std::make_shared<DirNode>(name, parent, childPath(parent->path, name));
  parent->childDirs.push_back(node);
  nodes_[path] = node;
  return node;
}

FileRecord& ScanTreeBuilder::file(const std::string& dirPath, const std::string& name, int64_t bytes,
                                  int64_t mtimeSec) {
  auto node = dir(dirPath);
  node->ownFileBytes += bytes;
  node->ownFileCount += 1;
  FileRecord record;
  record.dirNode = node;
  record.name = name;
  record.ext = fileExtension(name);
  record.bytes = bytes;
  record.mtimeSec = mtimeSec;
  result_.files.push_back(std::move(record));
  return result_.files.back();
}

ScanResult ScanTreeBuilder::finish() {
  // Children come before their parent, so their sums are final when added: 5 own bytes with
  // children of 10 and 3 give 18.
  visitPostOrder(*result_.root, [](DirNode& node) {
    node.subtreeBytes = node.ownFileBytes;
    node.subtreeFiles = node.ownFileCount;
    for (const auto& child : node.childDirs) {
      node.subtreeBytes += child->subtreeBytes;
      node.subtreeFiles += child->subtreeFiles;
    }
    node.pending.add(-1);
  });
  result_.totalBytes = result_.root->subtreeBytes;
  result_.totalFiles = result_.root->subtreeFiles;
  return std::move(result_);
}

}  // namespace tw::testing
