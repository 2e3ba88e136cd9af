/*
 * Checks that a click runs the caller's own step first and then the shared opener, which may be
 * set after the link is built.
 */
#include <gtest/gtest.h>

#include <string>

#include "App/QtTestApp.hpp"
#include "App/Widgets/SettingsLink12.hpp"

namespace tw {
namespace {

TEST(SettingsLink12, RunsBeforeOpenThenTheShellsOpener) {
  testing::ensureQtApp();
  std::string log;
  SettingsLink12 link(QStringLiteral("Set Up AI\u2026"), [&] { log += "before "; });
  link.click();
  EXPECT_EQ(log, "before ") << "without an opener only the caller's part runs";

  // The shell sets its opener after the button was made.
  SettingsLink12::setOpener([&] { log += "open "; });
  log.clear();
  link.click();
  EXPECT_EQ(log, "before open ");

  log.clear();
  SettingsLink12::action({})();
  EXPECT_EQ(log, "open ");
  // The opener is static and captures the local log by reference, so it is cleared before log goes
  // away.
  SettingsLink12::setOpener({});
}

}  // namespace
}  // namespace tw
