// Builds ScanResult trees by hand, as a finished walk would leave them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw::testing {

class ScanTreeBuilder {
 public:
  explicit ScanTreeBuilder(std::string rootPath);

  // The node at `path`, created with its missing ancestors below the root;
  // children keep the order of their first mention.
  std::shared_ptr<DirNode> dir(const std::string& path);

  // Adds a file record to the directory at dirPath (created when missing)
  // and charges it to that directory's own totals.
  FileRecord& file(const std::string& dirPath, const std::string& name, int64_t bytes, int64_t mtimeSec = 0);

  void error(const std::string& path, int32_t errnum) { result_.erroredDirs.push_back({path, errnum}); }

  // Computes every node's subtree sums and the totals; the builder is spent.
  ScanResult finish();

 private:
  ScanResult result_;
  std::map<std::string, std::shared_ptr<DirNode>> nodes_;
};

}  // namespace tw::testing
