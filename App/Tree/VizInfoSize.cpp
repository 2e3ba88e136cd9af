#include "App/Tree/VizInfoSize.hpp"

#include "App/Tree/VizModel.hpp"

namespace tw {

std::optional<int64_t> vizMeasuredFolderBytes(const VizNode& node) {
  // A folder holding only files is drawn as its loose-files collection,
  // which stands at the folder's path for the whole folder.
  if (node.syntheticKind == VizSyntheticKind::looseFiles) {
    const VizNodePtr folder = node.parent();
    if (folder && folder->path == node.path && VizModel::collapsedLooseCollection(*folder).get() == &node) {
      return vizMeasuredFolderBytes(*folder);
    }
  }
  if (node.isFile || node.isVirtual || node.syntheticKind) return std::nullopt;
  return node.bytes;
}

}  // namespace tw
