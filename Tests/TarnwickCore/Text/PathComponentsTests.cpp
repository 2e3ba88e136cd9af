/*
 * Pins the last component of a path: trailing and doubled slashes are skipped, a path of slashes
 * alone gives "/", and an empty path stays empty.
 */
#include "TarnwickCore/Text/PathComponents.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(LastPathComponent, TableOfPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/me/Library", "Library"}, {"/Users/me/", "me"}, {"/", "/"},      {"///", "/"},
      {"relative", "relative"},         {"a//b//", "b"},      {"", ""},        {"/a b", "a b"},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(lastPathComponent(path), last) << path;
}

}  // namespace
}  // namespace tw
