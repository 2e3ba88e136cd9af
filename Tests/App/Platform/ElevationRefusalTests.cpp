// How pkexec's end is read: its exit status and its own words on standard
// error tell a dismissed prompt, a refusal, a missing agent and anything
// else apart; a tool that ran is never taken for a refusal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Platform/ElevationRefusal.hpp"

namespace tw {
namespace {

// The status is not enough by itself: 127 covers a refusal, a missing agent and everything else
// that kept pkexec from running the tool. The words on standard error choose between these, and an
// answer from the tool overrules both status and words.
TEST(ElevationRefusal, ReadsPkexecsStatusAndWords) {
  using Kind = ElevationRefusal::Kind;
  struct Case {
    const char* name;
    int status;
    // True once the tool has sent an answer, which proves that it ran.
    bool answered;
    std::string errors;
    // No value means that the end was not a refusal and the status is the tool's own.
    std::optional<ElevationRefusal> refusal;
    std::string sentence;
  };
  // Only an unavailable refusal keeps pkexec's words as its detail; the other kinds have a fixed
  // sentence and leave it empty. The detail follows the sentence after a colon, and the colon goes
  // too when there is none. It is trimmed and its controls become spaces, so "  bad\tline\r\n"
  // ends as "bad line".
  const std::vector<Case> cases{
      {"prompt dismissed", 126, false, "\nThis incident has been reported.\n", ElevationRefusal{Kind::dismissed, {}},
       "The administrator password prompt was dismissed"},
      {"refused", 127, false,
       "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
       ElevationRefusal{Kind::notAuthorized, {}}, "Administrator access was refused"},
      {"no agent", 127, false, "Error executing command as another user: No authentication agent found.\n",
       ElevationRefusal{Kind::noAgent, {}},
       "No authentication agent is running to ask for the administrator password"},
      {"no such action", 127, false,
       "Error checking for authorization com.fenmarrow.tarnwick.scan.once: GDBus.Error:org.freedesktop.PolicyKit1."
       "Error.Failed: Action com.fenmarrow.tarnwick.scan.once is not registered\n",
       ElevationRefusal{Kind::unavailable,
                        "Error checking for authorization com.fenmarrow.tarnwick.scan.once: GDBus.Error:org.freedesktop."
                        "PolicyKit1.Error.Failed: Action com.fenmarrow.tarnwick.scan.once is not registered"},
       "Administrator access couldn't be asked for: Error checking for authorization com.fenmarrow.tarnwick.scan."
       "once: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: Action com.fenmarrow.tarnwick.scan.once is not "
       "registered"},
      {"no polkit", 127, false,
       "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
       ElevationRefusal{Kind::unavailable,
                        "Error getting authority: Error initializing authority: Could not connect: No such file or "
                        "directory"},
       "Administrator access couldn't be asked for: Error getting authority: Error initializing authority: Could "
       "not connect: No such file or directory"},
      {"silent", 127, false, "", ElevationRefusal{Kind::unavailable, {}}, "Administrator access couldn't be asked for"},
      {"controls taken out", 127, false, "  bad\tline\r\n", ElevationRefusal{Kind::unavailable, "bad line"},
       "Administrator access couldn't be asked for: bad line"},
      // A tool that answered ran: its status is its own.
      {"the tool ran", 127, true, "Not authorized\n", std::nullopt, ""},
      {"the tool failed", 74, false, "twremove: the input could not be read\n", std::nullopt, ""},
      {"success", 0, false, "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ElevationRefusal> refusal = ElevationRefusal::fromExit(c.status, c.answered, c.errors);
    EXPECT_EQ(refusal, c.refusal);
    // A case without a refusal has no sentence to compare, and reading through the empty optional
    // would be undefined.
    if (refusal) {
      EXPECT_EQ(refusal->sentence(), c.sentence);
    }
  }
  // Begins in lower case, so that it can stand inside a longer sentence, unlike sentence().
  EXPECT_EQ((ElevationRefusal{Kind::notAuthorized, {}}).clause(), "administrator access was refused");
  // Matches the name of the enumerator, which is shorter than the wording shown to people.
  EXPECT_EQ((ElevationRefusal{Kind::noAgent, {}}).logName(), "noAgent");
}

// The detail is cut at 240 characters, with no mark to show the cut: 1000 go in and exactly the
// first 240 come out.
TEST(ElevationRefusal, KeepsALongLineShort) {
  const std::string errors(1000, 'x');
  const std::optional<ElevationRefusal> refusal = ElevationRefusal::fromExit(127, false, errors);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->detail, std::string(240, 'x'));
}

}  // namespace
}  // namespace tw
