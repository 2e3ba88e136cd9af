/*
 * Tests which guarded folders of a home the preflight asks about and which it reports as refused.
 * The fixture runs it over a scratch home with a hand-driven executor: questions are posted there
 * and reach the asked list only when the executor is drained. Most tests fix the answer to whether
 * access is granted through a static probe; one leaves the real check in place and runs it without
 * the right to bypass read permissions.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "App/Platform/TCCPreflight.hpp"
#include "App/Support/MainExecutor.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScratchDir;

class TCCPreflightTest : public ::testing::Test {
 protected:
  // The probe is static and would outlast the test, while the test of the real grant sets none and
  // relies on the default.
  void TearDown() override { TCCPreflight::setAccessProbe(nullptr); }

  // Runs the preflight over the scratch home and delivers its questions.
  std::vector<std::string> run() {
    // One test may call run() several times, so the questions of the run before are dropped.
    asked.clear();
    std::vector<std::string> refused =
        TCCPreflight::run([this](const std::string& name) { asked.push_back(name); }, main, home.path());
    EXPECT_THAT(asked, IsEmpty()) << "questions are posted, never asked on the calling thread";
    main.drain();
    return refused;
  }

  ScratchDir home;
  ManualExecutor main;
  std::vector<std::string> asked;
};

TEST_F(TCCPreflightTest, GrantedAccessTouchesNothing) {
  testing::makeDirs(home / "Desktop");
  TCCPreflight::setAccessProbe([] { return true; });
  EXPECT_THAT(run(), IsEmpty());
  // Desktop exists, so the silence comes from the grant and not from an empty home.
  EXPECT_THAT(asked, IsEmpty());
}

// The grant stands for reading the whole volume, other users' homes and
// root's folders included: only a process that bypasses read permissions
// has it, whatever its user id says.
TEST_F(TCCPreflightTest, AccessIsGrantedOnlyWhereEverythingMayBeRead) {
  testing::makeDirs(home / "Desktop");
  EXPECT_EQ(TCCPreflight::accessGranted(), TCCPreflight::readsEverything());
  if (::geteuid() == 0) {
    EXPECT_TRUE(TCCPreflight::accessGranted()) << "root reads everything";
  }
  // Both start with values the expectations below reject, so a callback that never ran cannot
  // pass.
  bool granted = true;
  std::vector<std::string> refused{"<not run>"};
  testing::runWithoutDacOverride([&] {
    granted = TCCPreflight::accessGranted();
    refused = run();
  });
  EXPECT_FALSE(granted) << "without the right to bypass read permissions";
  EXPECT_THAT(refused, IsEmpty());
  EXPECT_THAT(asked, ElementsAre("Desktop")) << "the preflight follows the grant";
}

TEST_F(TCCPreflightTest, AsksAboutEachExistingFolderInOrder) {
  TCCPreflight::setAccessProbe([] { return false; });
  for (const char* folder : {"Desktop", "Documents", "Downloads", "Library/Mobile Documents"}) {
    testing::makeDirs(home / folder);
  }
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_THAT(asked, ElementsAre("Desktop", "Documents", "Downloads", "iCloud Drive"));

  // Without iCloud Drive's folder there are three questions.
  testing::makeDirs(home / "Library");
  // Removes only the last folder and leaves Library in place, which shows that Library alone
  // raises no question.
  ASSERT_EQ(::rmdir((home / "Library/Mobile Documents").c_str()), 0);
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_THAT(asked, ElementsAre("Desktop", "Documents", "Downloads"));

  // No guarded folder at all: nothing to ask.
  for (const char* folder : {"Desktop", "Documents", "Downloads"}) ASSERT_EQ(::rmdir((home / folder).c_str()), 0);
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_THAT(asked, IsEmpty());
}

TEST_F(TCCPreflightTest, AFolderThatCannotBeOpenedIsReportedAndTheOthersStillOpened) {
  TCCPreflight::setAccessProbe([] { return false; });
  testing::makeDirs(home / "Desktop");
  // A regular file under a guarded name exists and so is asked about, but it cannot be opened as a
  // folder.
  testing::writeText(home / "Documents", "not a folder");
  testing::makeDirs(home / "Downloads");
  // Refusals come back as full paths, while questions carry the name shown to the user.
  EXPECT_THAT(run(), ElementsAre(home / "Documents"));
  EXPECT_THAT(asked, ElementsAre("Desktop", "Documents", "Downloads"));
}

}  // namespace
}  // namespace tw
