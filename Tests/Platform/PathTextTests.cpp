#include "Platform/PathText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

// A path on one line of an answer: whatever bytes its names hold, the
// line neither breaks nor reads back as another path.
TEST(LineSafePath, KeepsAnyNameOnOneLineAndReadsItBack) {
  struct Case {
    std::string path;
    std::string line;
  };
  const std::vector<Case> cases{
      {"/home/erin/clip copy.mkv", "/home/erin/clip copy.mkv"},
      {"/a/line\nbreak", "/a/line\\012break"},
      {"/a/back\\slash", "/a/back\\134slash"},
      {"/a/\\012", "/a/\\134012"},
      {std::string("/a/nul\0x", 8), "/a/nul\\000x"},
      {"/a/tab\there\x7f", "/a/tab\\011here\\177"},
      {"/caf\xc3\xa9/\xff", "/caf\xc3\xa9/\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lineSafePath(c.path), c.line);
    EXPECT_EQ(pathFromLineSafe(c.line), c.path);
  }
}

TEST(LineSafePath, RefusesTextNotInItsForm) {
  for (const std::string text : {"/a\\", "/a\\12", "/a\\12x", "/a\\400", "/a\\8", "/a\nb", "/a\rb"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pathFromLineSafe(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tw::platform
