/*
 * Decides when a folder gives way to its loose-files child and builds the label shown for it.
 */
#include "TarnwickCore/Present/VisualizationSemantics.hpp"

namespace tw {

std::optional<int> VisualizationSemantics::collapsedLooseFilesIndex(
    bool isRealFolder, const std::vector<VisualizationChildRole>& childRoles) {
  // The size test must precede childRoles[0], which would be undefined on an empty list.
  if (isRealFolder && childRoles.size() == 1 && childRoles[0] == VisualizationChildRole::looseFilesCollection) {
    return 0;
  }
  return std::nullopt;
}

std::string VisualizationSemantics::collapsedContextName(std::string_view folderName,
                                                         std::string_view looseFilesLabel) {
  std::string out(folderName);
  out += " \xE2\x80\x94 ";  // blank, em dash, blank
  out += looseFilesLabel;
  return out;
}

}  // namespace tw
