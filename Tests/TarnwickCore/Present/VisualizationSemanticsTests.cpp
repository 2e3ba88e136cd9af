/*
 * Checks when a folder's only child can stand in for the folder itself, and the text shown for
 * that case. The answer is the child's index, or nullopt when the folder must keep its own level.
 */
#include "TarnwickCore/Present/VisualizationSemantics.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Role = VisualizationChildRole;

TEST(VisualizationSemantics, CollapsesOnlyARealFolderWithJustItsLooseFiles) {
  struct Case {
    const char* label;
    bool isRealFolder;
    std::vector<Role> roles;
    std::optional<int> index;
  };
  // All three conditions must hold: a real folder, exactly one child, and that child being the
  // loose files collection. The other rows each break one of them.
  const Case cases[] = {
      {"only loose files", true, {Role::looseFilesCollection}, 0},
      {"two children", true, {Role::looseFilesCollection, Role::realFile}, std::nullopt},
      {"single real file", true, {Role::realFile}, std::nullopt},
      {"single other collection", true, {Role::otherSynthetic}, std::nullopt},
      {"no children", true, {}, std::nullopt},
      {"not a real folder", false, {Role::looseFilesCollection}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisualizationSemantics::collapsedLooseFilesIndex(c.isRealFolder, c.roles), c.index) << c.label;
  }
}

TEST(VisualizationSemantics, NamesAndContext) {
  // The escaped bytes are an em dash in UTF-8. The space after \x94 also ends the escape, which
  // would otherwise swallow any hex digits that followed.
  EXPECT_EQ(VisualizationSemantics::collapsedContextName("Downloads", "Loose files"),
            "Downloads \xE2\x80\x94 Loose files");
  EXPECT_EQ(VisualizationSemantics::collectionNames[0], "Loose files");
  EXPECT_EQ(VisualizationSemantics::collectionNames[1], "Remaining files");
  EXPECT_EQ(VisualizationSemantics::collectionNames[2], "Smaller folders");
}

}  // namespace
}  // namespace tw
