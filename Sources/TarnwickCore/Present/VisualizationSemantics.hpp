// Names of the display tree's synthetic collection nodes, and the rule that
// shows a folder whose only child is its loose-files collection as that
// collection.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

enum class VisualizationChildRole { realFolder, realFile, looseFilesCollection, otherSynthetic };

class VisualizationSemantics {
 public:
  static constexpr std::string_view looseFilesName = "Loose files";
  static constexpr std::string_view remainingFilesName = "Remaining files";
  static constexpr std::string_view smallerFoldersName = "Smaller folders";
  static constexpr std::array<std::string_view, 3> collectionNames = {looseFilesName, remainingFilesName,
                                                                      smallerFoldersName};

  // 0 (the index of the child to show in the folder's place) when the node is
  // a real folder whose only child is its loose-files collection; else none.
  static std::optional<int> collapsedLooseFilesIndex(bool isRealFolder,
                                                     const std::vector<VisualizationChildRole>& childRoles);

  // "<folder> — <label>": the name shown for a collapsed folder.
  static std::string collapsedContextName(std::string_view folderName, std::string_view looseFilesLabel);
};

}  // namespace tw
