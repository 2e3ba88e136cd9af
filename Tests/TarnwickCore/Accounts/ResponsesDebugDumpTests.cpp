/*
 * Checks, against real files in a scratch directory, how ResponsesDebugDump writes its log and
 * which marker entries switch it on. Each test makes its own ScratchDir, so no scratch paths are
 * shared between them. The first two tests call append() with explicit log paths; the last asks
 * ownMarkerExists() about several kinds of entry, then drives record() through instances built
 * from a marker path and a log path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Support/Scratch.hpp"
#include "TarnwickCore/Accounts/ResponsesDebugDump.hpp"

namespace tw {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ResponsesDebugDump, AppendsEntriesToAPrivateFile) {
  testing::ScratchDir dir;
  const std::string log = dir / "log";
  ASSERT_TRUE(ResponsesDebugDump::append(log, "data: {}\n", 200, "m-1"));
  // With an empty body the header says bytes=0 and nothing follows it; the first entry counts 9
  // because its newline is part of the body.
  ASSERT_TRUE(ResponsesDebugDump::append(log, "", 401, "m-2"));
  EXPECT_EQ(contents(log),
            "\n===== response model=m-1 status=200 bytes=9 =====\ndata: {}\n"
            "\n===== response model=m-2 status=401 bytes=0 =====\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ResponsesDebugDump, RefusesPlantedLogs) {
  testing::ScratchDir dir;
  const std::string victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const struct {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, and the calls they wrap return 0
    // on success, which the assertion in the loop relies on.
    int (*plant)(const std::string& victim, const std::string& log);
  } cases[] = {
      {"symbolic link", [](const std::string& v, const std::string& l) { return ::symlink(v.c_str(), l.c_str()); }},
      {"dangling link",
       [](const std::string& v, const std::string& l) { return ::symlink((v + ".new").c_str(), l.c_str()); }},
      {"hard link", [](const std::string& v, const std::string& l) { return ::link(v.c_str(), l.c_str()); }},
      {"fifo", [](const std::string&, const std::string& l) { return ::mkfifo(l.c_str(), 0666); }},
      {"directory", [](const std::string&, const std::string& l) { return ::mkdir(l.c_str(), 0777); }},
  };
  for (const auto& c : cases) {
    // c is a reference into the array, so the pointer difference is the row index: the rows use
    // log-0 to log-4 and never meet an earlier row's entry.
    const std::string log = dir / (std::string("log-") + std::to_string(&c - cases));
    ASSERT_EQ(c.plant(victim, log), 0) << c.name;
    EXPECT_FALSE(ResponsesDebugDump::append(log, "secret path", 200, "m")) << c.name;
    EXPECT_EQ(contents(victim), "keep") << c.name;
    // victim.new is the dangling link's target, which would come into being if append() created a
    // file through that link.
    EXPECT_NE(::access((victim + ".new").c_str(), F_OK), 0) << c.name;
  }
}

TEST(ResponsesDebugDump, HonoursOnlyTheUsersOwnMarker) {
  testing::ScratchDir dir;
  EXPECT_FALSE(ResponsesDebugDump::ownMarkerExists(dir / "none"));
  std::ofstream(dir / "file").put('x');
  EXPECT_TRUE(ResponsesDebugDump::ownMarkerExists(dir / "file"));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  EXPECT_TRUE(ResponsesDebugDump::ownMarkerExists(dir / "folder"));
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  // The link's target was accepted just above, so the refusal comes from the entry being a link.
  EXPECT_FALSE(ResponsesDebugDump::ownMarkerExists(dir / "link"));
  // Someone else's entry, where the system has one to show.
  if (::geteuid() != 0) {
    EXPECT_FALSE(ResponsesDebugDump::ownMarkerExists("/"));
  }

  // Off: nothing is written, not even an empty log.
  const ResponsesDebugDump off{dir / "link", dir / "off.log"};
  if (!off.switchedOn()) {
    off.record("body", 200, "m");
    EXPECT_NE(::access((dir / "off.log").c_str(), F_OK), 0);
  }
  // The marker is the regular file accepted above, so record() writes; bytes=4 is the length of
  // the body, and no newline is added after it.
  const ResponsesDebugDump on{dir / "file", dir / "on.log"};
  on.record("body", 200, "m");
  EXPECT_EQ(contents(dir / "on.log"), "\n===== response model=m status=200 bytes=4 =====\nbody");
}

}  // namespace
}  // namespace tw
