/*
 * Runs openInBrowser with small shell scripts in the browser's place and judges it by the files
 * they leave. One script records its arguments, the other leaves a marker if it is started at all.
 * The program runs on its own, so one test polls for the result and the other waits a moment
 * before it looks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/BrowserOpener.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;

// Polls every 25 ms until the text holds END, and gives an empty string once the wait limit has
// passed, which then fails the caller's comparison.
std::string waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + tw::testing::kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("END") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

TEST(BrowserOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  ScratchDir dir;
  const std::string out = dir / "args";
  const std::string program = dir / "fake-open";
  // The script writes to a .tmp name and renames it at the end, so the polling test cannot pick up
  // a half-written list.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << out
                         << ".tmp'\necho END >> '" << out << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

  // Shell syntax in the address stays text: no command runs, no split.
  const std::string marker = dir / "pwned";
  const std::string url = "https://auth.example/authorize?a=1&b=$(touch " + marker + ") c;d";
  ASSERT_TRUE(openInBrowser(url, program));
  // One pair of brackets around the whole address proves a single argument, despite the spaces and
  // the semicolon.
  EXPECT_EQ(waitForFile(out), "[" + url + "]\nEND\n");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(BrowserOpener, RefusesWhatIsNoWebAddressAndMissingPrograms) {
  ScratchDir dir;
  const std::string program = dir / "never-run";
  const std::string marker = dir / "ran";
  std::ofstream(program) << "#!/bin/sh\ntouch '" << marker << "'\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  for (const std::string url : {"--help", "file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(openInBrowser(url, program)) << url;
  }
  EXPECT_FALSE(openInBrowser("https://example.com", dir / "missing-program"));
  // Gives a wrongly started script time to leave its marker; without the pause the check could
  // pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tw::platform
