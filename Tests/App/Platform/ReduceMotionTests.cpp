/*
 * Checks how the wish for less motion is read from the desktop's settings and how the answer is
 * kept. Two parsers turn GNOME's or KDE's text into yes, no or no answer; choose() asks one
 * desktop and, failing an answer, the other; refresh() and current() hold the result. A Desktop
 * carries the name and the two reading functions, so tests can swap in their own through
 * setDesktop(). That setting is shared by the process, so tests that change it put it back. The
 * rest covers the real config files and the helper that runs a program for its output.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Platform/CommandOutput.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/QtTestApp.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// The sense is turned round: the printed value says whether animations are on, so "true" means not
// reduced. Text that is no plain boolean, "falsehood" included, gives no answer rather than a
// guess.
TEST(ReduceMotion, ReadsGSettingsPrintedBoolean) {
  struct Case {
    const char* printed;
    std::optional<bool> reduce;
  };
  for (const Case& c : {Case{"true\n", false}, Case{"false\n", true}, Case{"  false", true}, Case{"", std::nullopt},
                        Case{"No such schema \u201Corg.gnome.desktop.interface\u201D\n", std::nullopt},
                        Case{"falsehood", std::nullopt}}) {
    EXPECT_EQ(ReduceMotion::fromGnome(c.printed), c.reduce) << c.printed;
  }
}

TEST(ReduceMotion, ReadsTheAnimationFactorOfKdeGlobals) {
  struct Case {
    const char* text;
    std::optional<bool> reduce;
  };
  // A factor of 0 means reduced, and other numbers, even 0.5, do not. The last value in a [KDE]
  // group wins, so 0 followed by 1 gives false. A [$i] mark after the group or the key changes
  // nothing, while [KDE][Sub] is a different group. No answer is kept apart from false because it
  // sends choose() on to the other desktop.
  const Case cases[] = {
      {"[KDE]\nAnimationDurationFactor=0\n", true},
      {"[KDE]\nAnimationDurationFactor=0.0\n", true},
      {"[KDE]\nAnimationDurationFactor=0.5\n", false},
      {"[KDE]\nAnimationDurationFactor=2\n", false},
      {"[General]\nColorScheme=Breeze\n\n[KDE]\r\nAnimationDurationFactor = 0 \r\n", true},
      {"[KDE][$i]\nAnimationDurationFactor[$i]=0\n", true},
      // The user's file comes last and overrides the system's.
      {"[KDE]\nAnimationDurationFactor=0\n[KDE]\nAnimationDurationFactor=1\n", false},
      {"[KDE]\nAnimationDurationFactor=1\n[General]\nx=y\n[KDE]\nAnimationDurationFactor=0\n", true},
      // Not the key of the [KDE] group.
      {"[General]\nAnimationDurationFactor=0\n", std::nullopt},
      {"[KDE][Sub]\nAnimationDurationFactor=0\n", std::nullopt},
      {"[KDE]\n# AnimationDurationFactor=0\nSingleClick=false\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactorX=0\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=slow\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReduceMotion::fromKdeGlobals(c.text), c.reduce) << c.text;
}

TEST(ReduceMotion, AsksTheDesktopsOwnSettingFirstAndTheOtherWhenItHasNoAnswer) {
  struct Case {
    const char* desktop;
    std::optional<std::string> gnome;
    std::optional<std::string> kde;
    bool reduce;
    // The exact list of questions, in order: the second desktop must not be asked once the first
    // has answered.
    std::vector<std::string> asked;
  };
  // Off and On speak of the animations, so kdeOff is the text that leads to reduced motion.
  const std::string kdeOff = "[KDE]\nAnimationDurationFactor=0\n";
  const std::string kdeOn = "[KDE]\nAnimationDurationFactor=1\n";
  // Take KDE with only SingleClick set: its file is there but holds no factor, so GNOME is asked
  // next, and its "false" gives reduced. With no desktop name GNOME goes first, and when neither
  // answers motion is not reduced.
  const Case cases[] = {
      {"GNOME", "false\n", kdeOn, true, {"gnome"}},
      {"ubuntu:GNOME", "true\n", kdeOff, false, {"gnome"}},
      {"GNOME", std::nullopt, kdeOff, true, {"gnome", "kde"}},
      {"X-Cinnamon", "false\n", std::nullopt, true, {"gnome"}},
      {"KDE", "false\n", kdeOn, false, {"kde"}},
      {"KDE", "true\n", kdeOff, true, {"kde"}},
      {"kde", "true\n", kdeOff, true, {"kde"}},
      {"KDE", "false\n", "[KDE]\nSingleClick=true\n", true, {"kde", "gnome"}},
      {"KDE", std::nullopt, std::nullopt, false, {"kde", "gnome"}},
      {"", std::nullopt, std::nullopt, false, {"gnome", "kde"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    ReduceMotion::Desktop desktop;
    desktop.currentDesktop = c.desktop;
    desktop.gnomeAnimations = [&] {
      asked.push_back("gnome");
      return c.gnome;
    };
    desktop.kdeGlobals = [&] {
      asked.push_back("kde");
      return c.kde;
    };
    EXPECT_EQ(ReduceMotion::choose(desktop), c.reduce) << c.desktop << " " << c.gnome.value_or("-");
    EXPECT_EQ(asked, c.asked) << c.desktop << " " << c.gnome.value_or("-");
  }
}

TEST(ReduceMotion, KeepsTheAnswerUntilRefreshed) {
  bool reduce = true;
  ReduceMotion::Desktop desktop;
  desktop.currentDesktop = "GNOME";
  // Captures the flag by reference, so flipping it below changes the setting behind the kept
  // answer.
  desktop.gnomeAnimations = [&] { return std::optional<std::string>(reduce ? "false\n" : "true\n"); };
  desktop.kdeGlobals = [] { return std::nullopt; };
  ReduceMotion::setDesktop(desktop);
  EXPECT_TRUE(ReduceMotion::refresh());
  EXPECT_TRUE(ReduceMotion::current());
  reduce = false;
  EXPECT_TRUE(ReduceMotion::current()) << "kept until refreshed";
  EXPECT_FALSE(ReduceMotion::refresh());
  EXPECT_FALSE(ReduceMotion::current());
  // The functions set above refer to a local of this test, so they must be replaced before it
  // ends.
  ReduceMotion::setDesktop(std::nullopt);
}

// The desktop's setting may take a settings program up to a second to
// tell: the main thread asks without waiting, hears "not reduced" until
// the read on a thread of its own is kept, and then the read's answer.
TEST(ReduceMotion, TheMainThreadNeverWaitsForTheRead) {
  testing::ensureQtApp();
  // Guards the three flags below, which the test and the reading thread share.
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
  bool finished = false;
  ReduceMotion::Desktop desktop;
  desktop.currentDesktop = "GNOME";
  // Held until the test lets go (or, should the main thread be the one
  // waiting, for the tests' wait limit, so that the test ends and fails).
  desktop.gnomeAnimations = [&] {
    std::unique_lock<std::mutex> guard(lock);
    started = true;
    changed.notify_all();
    // Waiting gives up the lock, which lets the test set released. The condition is checked before
    // sleeping too, so a release that came first is not missed.
    changed.wait_for(guard, testing::kWaitLimit, [&] { return released; });
    finished = true;
    return std::optional<std::string>("false\n");
  };
  desktop.kdeGlobals = [] { return std::nullopt; };
  ReduceMotion::setDesktop(desktop);
  // A failed ASSERT leaves the test early; the destructor still takes back the functions that
  // refer to these locals. Declared after them, it runs before they are gone.
  struct Restore {
    ~Restore() { ReduceMotion::setDesktop(std::nullopt); }
  } restore;

  // Had this call done the read itself, it would have sat out the whole wait limit and come back
  // with finished already set.
  const bool answer = ReduceMotion::current();
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_FALSE(finished) << "the main thread waited for the read";
    ASSERT_TRUE(changed.wait_for(guard, testing::kWaitLimit, [&] { return started; })) << "nothing read the setting";
    released = true;
    changed.notify_all();
  }
  EXPECT_FALSE(answer) << "not reduced while the read runs";
  // Waits with the event loop running, so an answer handed to the main thread as an event can
  // arrive.
  EXPECT_TRUE(QTest::qWaitFor([] { return ReduceMotion::current(); }, testing::kWaitLimitMs))
      << "the read's answer was not kept";
}

// Sets an environment variable for one scope.
class ScopedVariable final {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // Copied, because the setenv() below may invalidate the pointer. A variable that was not set
    // stays nullopt and is unset again later, not set to an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer: the name must outlive this object, as the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ReduceMotion, TheSystemsDesktopReadsTheUsersKdeGlobalsOverTheSystems) {
  ScratchDir scratch;
  testing::plant(scratch.path(), {{"system/xdg/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n"},
                                  {"user/kdeglobals", "[KDE]\nAnimationDurationFactor=1.5\n"}});
  ScopedVariable desktopName("XDG_CURRENT_DESKTOP", "KDE");
  ScopedVariable userConfig("XDG_CONFIG_HOME", scratch / "user");
  // A colon-separated list whose first folder does not exist, so the search has to go on to the
  // second.
  ScopedVariable systemConfig("XDG_CONFIG_DIRS", scratch / "elsewhere:" + (scratch / "system/xdg"));
  const ReduceMotion::Desktop desktop = ReduceMotion::systemDesktop();
  EXPECT_EQ(desktop.currentDesktop, "KDE");
  const std::optional<std::string> globals = desktop.kdeGlobals();
  ASSERT_TRUE(globals.has_value());
  // The system's 0 would mean reduced; the user's 1.5 overrides it, so the answer is false.
  EXPECT_EQ(ReduceMotion::fromKdeGlobals(*globals), false);

  // The Desktop was made before this change, so the call below must read the files anew. Without a
  // factor in the user's file, the system's 0 counts again.
  testing::writeText(scratch / "user/kdeglobals", "[General]\nx=1\n");
  EXPECT_EQ(ReduceMotion::fromKdeGlobals(*desktop.kdeGlobals()), true) << "the system's value stands";
}

TEST(CommandOutput, TakesWhatAProgramPrintsAndWaitsOnlyABoundedTime) {
  EXPECT_EQ(commandOutput({"printf", "%s\\n", "hello"}, testing::kWaitLimit), "hello\n");
  // A program that fails gives no answer, which is not the same as one that printed nothing.
  EXPECT_EQ(commandOutput({"false"}, testing::kWaitLimit), std::nullopt);
  EXPECT_EQ(commandOutput({"/nonexistent/gsettings"}, testing::kWaitLimit), std::nullopt);
  EXPECT_EQ(commandOutput({}, testing::kWaitLimit), std::nullopt);
  // A program that would run far beyond the wait: it ends at the limit.
  const auto runs = std::chrono::duration_cast<std::chrono::seconds>(4 * testing::kWaitLimit);
  const auto start = std::chrono::steady_clock::now();
  // The sleep would last four times the wait limit. Ending below one limit proves it was cut
  // short, with ample room beyond the 200 ms for a slow machine.
  EXPECT_EQ(commandOutput({"sleep", std::to_string(runs.count())}, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kWaitLimit);
}

}  // namespace
}  // namespace tw
