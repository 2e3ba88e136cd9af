/*
 * Pins the choice of noun form: only a count of exactly 1 takes the singular, so 0, -1 and 21 all
 * take the plural.
 */
#include <gtest/gtest.h>

#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

TEST(CountText, TheNounAgreesWithTheCount) {
  EXPECT_EQ(countText(0, "item", "items"), "0 items");
  EXPECT_EQ(countText(1, "item", "items"), "1 item");
  EXPECT_EQ(countText(2, "item", "items"), "2 items");
  EXPECT_EQ(countText(-1, "item", "items"), "-1 items");
  EXPECT_EQ(countText(1, "folder was", "folders were"), "1 folder was");
  EXPECT_EQ(countNoun(21, "file", "files"), "files");
}

}  // namespace
}  // namespace tw
