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

// A text read on a line of its own (a log line, a line of a list on
// screen) breaks neither at a control nor where a text layout breaks lines
// (the C1 controls, the line and paragraph separators), and reads back.
TEST(LineSafeText, KeepsTheTextOnOneLineWhereverItIsLaidOutAndReadsItBack) {
  struct Case {
    std::string text;
    std::string line;
  };
  const std::vector<Case> cases{
      {"Permission denied", "Permission denied"},
      {"a\nb\rc\x1b[2Jd", "a\\012b\\015c\\033[2Jd"},
      {"back\\slash", "back\\134slash"},
      {"next\xc2\x85line", "next\\302\\205line"},
      {"csi\xc2\x9b" "2J", "csi\\302\\2332J"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9" "end", "line\\342\\200\\250para\\342\\200\\251end"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xe2\x80\xaf", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xe2\x80\xaf"},
      {"cut\xc2", "cut\xc2"},
      {"cut\xe2\x80", "cut\xe2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lineSafeText(c.text), c.line);
    EXPECT_EQ(pathFromLineSafe(c.line), c.text);
  }
}

TEST(LineSafePath, RefusesTextNotInItsForm) {
  for (const std::string text : {"/a\\", "/a\\12", "/a\\12x", "/a\\400", "/a\\8", "/a\nb", "/a\rb"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pathFromLineSafe(text), std::nullopt);
  }
}

// A snapshot's folder and name, and back: a name at the root lies in "/",
// not in "", and a bare name in the working folder.
TEST(FolderAndName, PartsAPathAtItsLastSlashAndJoinsItAgain) {
  struct Case {
    std::string path;
    std::string folder;
    std::string name;
    std::string joined;  // the parts joined again
  };
  const std::vector<Case> cases{
      {"/home/erin/.local/share/Tarnwick/snapshot.sqlite", "/home/erin/.local/share/Tarnwick", "snapshot.sqlite",
       "/home/erin/.local/share/Tarnwick/snapshot.sqlite"},
      {"/snapshot.sqlite", "/", "snapshot.sqlite", "/snapshot.sqlite"},
      {"snapshot.sqlite", ".", "snapshot.sqlite", "./snapshot.sqlite"},
      {"/srv/disk/", "/srv/disk", "", "/srv/disk/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [folder, name] = folderAndName(c.path);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(joinedPath(folder, name), c.joined);
  }
}

}  // namespace
}  // namespace tw::platform
