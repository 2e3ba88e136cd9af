#include "Platform/DataFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tw::platform {
namespace {

TEST(DataFolder, UnderTheGivenHome) {
  EXPECT_EQ(dataFolder("/h"), "/h/.local/share/Tarnwick");
  EXPECT_EQ(dataFolder("/h/"), "/h/.local/share/Tarnwick");
}

TEST(DataFolder, CurrentUserHonoursAbsoluteXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(currentUserDataFolder(), "/tmp/xdg-data/Tarnwick");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);  // the XDG rules say relative values are invalid
  auto fallback = currentUserDataFolder();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_NE(fallback->find("/.local/share/Tarnwick"), std::string::npos);
  if (saved) setenv("XDG_DATA_HOME", keep.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tw::platform
