/*
 * Checks the sentences a user reads when a folder cannot be scanned. Real files, folders and links
 * in a scratch folder go through problem(), which yields no value for a folder that can be scanned
 * and a short reason otherwise. Errno values go straight to reason(), which covers failures that
 * are hard to stage, and message() is checked for how it wraps a reason.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "App/Platform/ScanRootCheck.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

TEST(ScanRootCheck, NamesWhyAFolderCannotBeScanned) {
  ScratchDir scratch;
  testing::makeDirs(scratch / "folder");
  testing::writeText(scratch / "file", "x");
  ASSERT_EQ(::symlink((scratch / "folder").c_str(), (scratch / "link").c_str()), 0);
  struct Case {
    std::string path;
    std::optional<std::string> problem;
  };
  // Looking up a path through a regular file fails with ENOTDIR, while a missing parent or an
  // empty path fails with ENOENT, hence the different answers for "file/inside" and
  // "missing/deeper".
  const Case cases[] = {
      {scratch / "folder", std::nullopt},
      {scratch.path(), std::nullopt},
      {scratch / "missing", "there is no folder at that path"},
      {scratch / "missing/deeper", "there is no folder at that path"},
      {scratch / "file", "that is not a folder"},
      {scratch / "file/inside", "that is not a folder"},
      // The scan never follows a link at its root, so neither does the check.
      {scratch / "link", "that is a symbolic link, not a folder"},
      {"", "there is no folder at that path"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanRootCheck::problem(c.path), c.problem) << c.path;
}

TEST(ScanRootCheck, NamesAFolderTheUserMayNotRead) {
  ScratchDir scratch;
  testing::makeDirs(scratch / "locked");
  // Mode 0 shuts out the folder's owner as well.
  ASSERT_EQ(::chmod((scratch / "locked").c_str(), 0), 0);
  // Starts empty, so a callback that never ran would fail the expectation below.
  std::optional<std::string> problem;
  // Root reads every folder; the check runs as an ordinary user would.
  testing::runWithoutDacOverride([&] { problem = ScanRootCheck::problem(scratch / "locked"); });
  EXPECT_EQ(problem, "you don't have permission to read it");
}

TEST(ScanRootCheck, SaysWhatWentWrongInPlainWords) {
  EXPECT_EQ(ScanRootCheck::reason(EACCES), "you don't have permission to read it");
  EXPECT_EQ(ScanRootCheck::reason(EPERM), "you don't have permission to read it");
  EXPECT_EQ(ScanRootCheck::reason(ENOENT), "there is no folder at that path");
  EXPECT_EQ(ScanRootCheck::reason(ENOTDIR), "that is not a folder");
  // Anything else in the system's own words, lower-cased to fit the sentence.
  EXPECT_EQ(ScanRootCheck::reason(EIO), "input/output error");
  // message() sets the reason after a colon and adds the full stop, so a reason starts in lower
  // case and ends without one.
  EXPECT_EQ(ScanRootCheck::message("/nonexistent", "there is no folder at that path"),
            "Can't scan \u201C/nonexistent\u201D: there is no folder at that path.");
}

}  // namespace
}  // namespace tw
