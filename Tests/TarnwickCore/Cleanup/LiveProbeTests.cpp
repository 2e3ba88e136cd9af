/*
 * Runs LiveFSProbe's ls and stat against real entries on disk and compares the text they return,
 * mostly word for word. A test builds its tree in a ScratchDir of its own, resolves that folder's
 * path, and then calls the tools with a path and a scan root. The resolved path matters because
 * the answers print paths and the guard refuses links that leave the root. Modes and times that
 * appear in expected text are set explicitly after an entry is made, so neither the umask nor the
 * clock can change them. No state passes from one test to the next.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/LiveProbe.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

// Compared as a whole string, so a refusal that added a reason or the path would fail.
constexpr const char* kBlocked = "error: path blocked by PathGuard";
// UTF-8 for U+FFFD, the replacement character, which is expected in place of a byte that may not
// be printed.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The path must exist: realpath returns null for a missing one, and a string cannot be built from
// null. With a null second argument realpath allocates the result, so it has to be freed here.
std::string canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// A sparse file of exactly `bytes` bytes; false where the file system
// cannot hold one that large.
bool sizedFile(const std::string& path, int64_t bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // ftruncate extends the file without writing data, which is what makes sizes in the tebibytes
  // practical.
  const bool ok = ::ftruncate(fd, bytes) == 0;
  ::close(fd);
  return ok;
}

// Returns void because the ASSERT macros need that. A failure leaves only this helper, and the
// calling test runs on.
void setModTime(const std::string& path, int64_t seconds) {
  // The first element is the access time, which is left alone. Seconds may be negative for times
  // before 1970.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  // Without AT_SYMLINK_NOFOLLOW the time would land on a link's target, and the call would fail
  // for a dangling link.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void makeDir(const std::string& path, mode_t mode) {
  // mkdir's mode is filtered by the umask, so the exact bits, such as 01777 or 0, are set by the
  // chmod that follows.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// getline drops the newline and yields no empty last line for text that ends in one. Exact endings
// are therefore checked on the whole string, not through this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The order in which the directory hands out its names, which is what
// names of equal rank keep.
std::vector<std::string> directoryOrder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  while (const struct dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// A directory's own size depends on the file system, so the expected text takes it from lstat
// instead of a constant.
int64_t ownSize(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_size;
}

// Needs a case-sensitive file system, since "A" and "a" must be two files. The six entries counted
// leave out .hidden and .git.
TEST(LiveFSProbe, ListsVisibleEntriesInCaseInsensitiveOrder) {
  ScratchDir scratch;
  const std::string s = canonical(scratch.path());
  // Two folders that differ only in which of "A" and "a" was made first, so
  // that one of them hands "A" out first whatever the file system's order.
  for (const char* first : {"A", "a"}) {
    const std::string r = s + "/" + first;
    testing::makeDirs(r);
    ASSERT_TRUE(sizedFile(r + "/b", 1023));
    // The second name is the other case of the first, so both folders end up with the same
    // entries. Size follows the name, not the order of creation, which lets the two lines be told
    // apart.
    for (const std::string name : {first, first[0] == 'A' ? "a" : "A"}) {
      ASSERT_TRUE(sizedFile(r + "/" + name, name == "A" ? 1024 : 0));
    }
    testing::makeDirs(r + "/Sub");
    testing::writeFile(r + "/Sub/inner", 5);
    ASSERT_EQ(::symlink("Sub", (r + "/link-to-sub").c_str()), 0);
    ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0600), 0);
    testing::writeFile(r + "/.hidden", 7);
    testing::makeDirs(r + "/.git");

    // Creation order does not fix the order readdir returns, so the order is read back and the
    // expected text is built from it.
    const auto order = directoryOrder(r);
    const bool upperFirst = std::find(order.begin(), order.end(), "A") < std::find(order.begin(), order.end(), "a");
    const std::string capital = "f  1.0K  A";
    const std::string small = "f  0B  a";
    // The link shows 3B, the length of its text "Sub", because a listing does not follow the links
    // in it. A folder shows "-" instead of a size, and the text ends without a newline.
    const std::string expected = "path: " + r + "\nentries: 6\n" + (upperFirst ? capital : small) + "\n" +
                                 (upperFirst ? small : capital) +
                                 "\n"
                                 "f  1023B  b\n"
                                 "l  3B  link-to-sub\n"
                                 "f  0B  pipe\n"
                                 "d  -  Sub";
    // The scan root may be named by an empty path, and a trailing or
    // doubled "/" is not shown.
    for (const std::string& path : {std::string(), r, r + "/", r + "//"}) {
      EXPECT_EQ(LiveFSProbe::ls(path, r), expected) << "path \"" << path << "\"";
    }

    // A link to a folder is listed as the folder it leads to, under its
    // own name.
    EXPECT_EQ(LiveFSProbe::ls(r + "/link-to-sub", r), "path: " + r + "/link-to-sub\nentries: 1\nf  5B  inner");
  }
}

// The count covers all 250 visible entries while the lines stop at 200. The hidden .DS_Store must
// not raise the count to 251.
TEST(LiveFSProbe, ListingShowsTheFirstTwoHundredOfAllEntries) {
  ScratchDir scratch;
  const std::string r = canonical(scratch.path());
  // Created out of order and in mixed case, so neither creation order nor
  // case decides which entries make the cut.
  std::vector<int> numbers(250);
  for (int i = 0; i < 250; ++i) numbers[i] = i;
  // The fixed seed repeats the same order on each run, so a failure can be reproduced.
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  auto nameOf = [](int i) {
    char name[8];
    // Three padded digits make text order equal number order. Even numbers get "e" and odd ones
    // "E", so a case-sensitive sort would put E001 ahead of e000 and fail.
    std::snprintf(name, sizeof name, "%c%03d", i % 2 ? 'E' : 'e', i);
    return std::string(name);
  };
  for (int i : numbers) ASSERT_TRUE(sizedFile(r + "/" + nameOf(i), i));
  testing::writeFile(r + "/.DS_Store", 1);

  auto text = lines(LiveFSProbe::ls(r, r));
  // 202 lines are the path, the count and 200 entries.
  ASSERT_EQ(text.size(), 202u);
  EXPECT_EQ(text[1], "entries: 250 (showing 200)");
  for (int i = 0; i < 200; ++i) {
    // The names hold no spaces, so whatever follows the last space is the name.
    ASSERT_EQ(text[2 + i].substr(text[2 + i].rfind(' ') + 1), nameOf(i)) << "line " << 2 + i;
  }

  // Removing 200 to 249 leaves exactly 200 entries, the largest folder that is shown without the
  // "showing" note.
  for (int i = 200; i < 250; ++i) ASSERT_EQ(::unlink((r + "/" + nameOf(i)).c_str()), 0);
  text = lines(LiveFSProbe::ls(r, r));
  ASSERT_EQ(text.size(), 202u);
  EXPECT_EQ(text[1], "entries: 200");
  EXPECT_EQ(text.back(), "f  199B  E199");
}

TEST(LiveFSProbe, SizesAtUnitBoundaries) {
  ScratchDir scratch;
  const std::string r = canonical(scratch.path());
  // tmpfs holds sparse files of any size, up to the pebibyte that shows
  // the largest unit's cap; elsewhere that row may have to be left out.
  const auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, r + "/mnt");
  // Where no mount is available the files go into the scratch folder itself.
  const std::string base = mount ? mount->mountPoint() : r;
  constexpr int64_t kKi = 1024, kMi = kKi * kKi, kGi = kMi * kKi, kTi = kGi * kKi;
  // The unit follows from the byte count before rounding: kMi - 1 is still below a mebibyte, so it
  // stays in K and rounds up to 1024K. Likewise 10239 / 1024 is 9.999, which keeps its decimal and
  // prints as 10.0K, while 10240 loses it.
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.0K"},
      {1536, "1.5K"},
      {10239, "10.0K"},  // just under ten: one decimal, rounded up
      {10240, "10K"},
      {kMi - 1, "1024K"},
      {kMi, "1.0M"},
      {5 * kGi, "5.0G"},
      {kTi + kTi / 2, "1.5T"},
      {1024 * kTi, "1024T"},  // there is no unit above T
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // One folder per size, so the last line of the listing is the file under test.
    const std::string dir = base + "/" + std::to_string(i);
    testing::makeDirs(dir);
    if (!sizedFile(dir + "/f", cases[i].bytes)) {
      std::printf("note: this file system cannot hold a file of %lld bytes\n", static_cast<long long>(cases[i].bytes));
      continue;
    }
    EXPECT_EQ(lines(LiveFSProbe::ls(dir, r)).back(), std::string("f  ") + cases[i].text + "  f") << cases[i].bytes;
    // The third line of stat, after path and type, gives the exact byte count where ls rounds.
    EXPECT_EQ(lines(LiveFSProbe::stat(dir + "/f", r))[2], "size: " + std::to_string(cases[i].bytes));
  }
}

TEST(LiveFSProbe, DescribesEntriesWithoutFollowingLinks) {
  ScratchDir scratch;
  const std::string r = canonical(scratch.path());
  testing::writeFile(r + "/file", 10);
  ASSERT_EQ(::chmod((r + "/file").c_str(), 0644), 0);
  setModTime(r + "/file", 1000000000);
  testing::writeFile(r + "/tool", 3);
  // Set after the content is written, because a write can clear the set-user-ID bit.
  ASSERT_EQ(::chmod((r + "/tool").c_str(), 04755), 0);
  // One second before the epoch, which must come out as 23:59:59 on the last day of 1969.
  setModTime(r + "/tool", -1);
  makeDir(r + "/shared", 01777);
  setModTime(r + "/shared", 0);
  ASSERT_EQ(::symlink("shared", (r + "/link").c_str()), 0);
  setModTime(r + "/link", 1700000000);
  ASSERT_EQ(::symlink("nowhere/x", (r + "/dangling").c_str()), 0);
  setModTime(r + "/dangling", 1700000000);
  ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((r + "/pipe").c_str(), 0600), 0);
  setModTime(r + "/pipe", 1700000000);
  const std::string dirSize = std::to_string(ownSize(r + "/shared"));

  // A link's size is the length of its target text: 6 for "shared", 9 for "nowhere/x". Linux gives
  // symbolic links mode 777. Modes print in octal, with a fourth digit only when a special bit is
  // set, as in 4755 and 1777.
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"file", "type: file\nsize: 10\nmtime: 2001-09-09T01:46:40Z\nmode: 644"},
      {"tool", "type: file\nsize: 3\nmtime: 1969-12-31T23:59:59Z\nmode: 4755"},
      {"shared", "type: dir\nsize: " + dirSize + "\nmtime: 1970-01-01T00:00:00Z\nmode: 1777"},
      {"link", "type: symlink\nsize: 6\nmtime: 2023-11-14T22:13:20Z\nmode: 777\ntarget: shared"},
      {"dangling", "type: symlink\nsize: 9\nmtime: 2023-11-14T22:13:20Z\nmode: 777\ntarget: nowhere/x"},
      // Only looked at: opening a FIFO for reading would wait for a writer.
      {"pipe", "type: other\nsize: 0\nmtime: 2023-11-14T22:13:20Z\nmode: 600"},
  };
  for (const auto& c : cases) {
    const std::string path = r + "/" + c.name;
    EXPECT_EQ(LiveFSProbe::stat(path, r), "path: " + path + "\n" + c.expected) << c.name;
    // To the system a trailing slash means "follow the link" and is an error after a plain file.
    // The answer must still be the one without the slash.
    EXPECT_EQ(LiveFSProbe::stat(path + "/", r), "path: " + path + "\n" + c.expected) << c.name << "/";
  }

  // The scan root itself, named or not, and the root of everything.
  EXPECT_EQ(lines(LiveFSProbe::stat("", r))[0], "path: " + r);
  // An empty path stands for the scan root, and "/" must keep its only slash when trailing ones
  // are dropped.
  EXPECT_EQ(lines(LiveFSProbe::stat("", r))[1], "type: dir");
  EXPECT_EQ(lines(LiveFSProbe::stat("/", "/"))[0], "path: /");
  EXPECT_EQ(lines(LiveFSProbe::stat("/", "/"))[1], "type: dir");
}

// Existing and missing targets get the same text, so the answer does not reveal what lies out of
// scope.
TEST(LiveFSProbe, RefusedPathsGetOneAnswer) {
  ScratchDir scratch;
  const std::string s = canonical(scratch.path());
  const std::string r = s + "/root";
  testing::makeDirs(r + "/inside");
  testing::makeDirs(s + "/outside");
  testing::writeFile(s + "/outside/secret", 4);
  ASSERT_EQ(::symlink((s + "/outside").c_str(), (r + "/escape").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", (r + "/to-etc").c_str()), 0);

  // Rows with root "/" have everything in scope, so their refusal can only come from the location.
  // In the root2 row a plain prefix comparison would wrongly match "root".
  const struct {
    std::string path;
    std::string root;
    const char* why;
  } cases[] = {
      {s + "/outside", r, "an existing folder out of scope"},
      {s + "/outside/secret", r, "an existing file out of scope"},
      {s + "/outside/none", r, "a missing path out of scope"},
      {s + "/root2", r, "a sibling that shares the root's name"},
      {r + "/escape", r, "a link that leads out of scope"},
      {r + "/escape/secret", r, "a path through such a link"},
      {r + "/to-etc", r, "a link into a system folder"},
      {r + "/inside/../../outside", r, "a climb out of the root"},
      {r + "/./inside", r, "a . component"},
      {"inside", r, "a relative path"},
      {"/etc", "/", "a system folder"},
      {"/etc/missing", "/", "a missing path in a system folder"},
      {"/proc/self", "/", "a kernel view"},
      {"/System/Library", "/", "a macOS system folder"},
      {"/Volumes/Other/x", "/", "another volume"},
      {r + "/inside", "", "no scan root"},
      {"", "", "no path and no scan root"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiveFSProbe::ls(c.path, c.root), kBlocked) << c.why;
    EXPECT_EQ(LiveFSProbe::stat(c.path, c.root), kBlocked) << c.why;
  }
}

// A link swapped between the guard's check and the open must not let
// either tool read the folder it now leads to.
TEST(LiveFSProbe, LinkSwappedAfterTheCheckIsNotFollowedOut) {
  ScratchDir scratch;
  const std::string s = canonical(scratch.path());
  const std::string r = s + "/root";
  testing::makeDirs(r + "/inside");
  testing::makeDirs(s + "/outside");
  // The two files named x differ in size, so 777 in an answer proves that the outside folder was
  // read.
  ASSERT_TRUE(sizedFile(r + "/inside/x", 1));
  ASSERT_TRUE(sizedFile(s + "/outside/x", 777));
  ASSERT_EQ(::symlink("inside", (r + "/flip").c_str()), 0);

  std::atomic<bool> stop{false};
  // Each link is made under a spare name and renamed over flip, so flip exists at every moment and
  // changes target in one step. The rename also frees the spare name for the next round.
  std::thread flipper([&] {
    const std::string in = r + "/.in", out = r + "/.out", flip = r + "/flip";
    while (!stop) {
      ::symlink("inside", in.c_str());
      ::rename(in.c_str(), flip.c_str());
      ::symlink((s + "/outside").c_str(), out.c_str());
      ::rename(out.c_str(), flip.c_str());
    }
  });
  int leaks = 0;
  // Refusals and errors are acceptable here, and only the outside size counts. This is a race, so
  // a leak is proof of a failure while a pass only makes one unlikely.
  for (int i = 0; i < 3000; ++i) {
    if (LiveFSProbe::ls(r + "/flip", r).find("777B") != std::string::npos) ++leaks;
    if (LiveFSProbe::stat(r + "/flip/x", r).find("size: 777") != std::string::npos) ++leaks;
  }
  // Must come before the join, which would otherwise wait forever. An ASSERT between starting and
  // joining the thread could return early and destroy it while joinable, which ends the program.
  stop = true;
  flipper.join();
  EXPECT_EQ(leaks, 0);
}

TEST(LiveFSProbe, ReportsWhatCannotBeListedOrDescribed) {
  ScratchDir scratch;
  const std::string r = canonical(scratch.path());
  testing::writeFile(r + "/file", 1);
  ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("gone", (r + "/dangling").c_str()), 0);
  makeDir(r + "/locked", 0);

  // ls has a few phrases of its own, so a missing name, a path through a file, a dangling link and
  // a name below a locked folder all read "not found". stat passes on the system's message and
  // tells them apart. An empty stat text means that row checks ls only.
  const struct {
    std::string path;
    std::string ls;
    std::string stat;
  } cases[] = {
      {r + "/missing", "error: not found (" + r + "/missing)", "error: No such file or directory (" + r + "/missing)"},
      {r + "/file", "error: not a directory (" + r + "/file)", ""},
      {r + "/file/x", "error: not found (" + r + "/file/x)", "error: Not a directory (" + r + "/file/x)"},
      {r + "/pipe", "error: not a directory (" + r + "/pipe)", ""},
      {r + "/dangling", "error: not found (" + r + "/dangling)", ""},
      {r + "/locked", "error: unreadable (" + r + "/locked)", ""},
      {r + "/locked/x", "error: not found (" + r + "/locked/x)", "error: Permission denied (" + r + "/locked/x)"},
  };
  // The locked rows hold only for a process bound by permission bits, since one that may override
  // them could open a folder of mode 0.
  testing::runWithoutDacOverride([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(LiveFSProbe::ls(c.path, r), c.ls) << c.path;
      if (!c.stat.empty()) {
        EXPECT_EQ(LiveFSProbe::stat(c.path, r), c.stat) << c.path;
      }
    }
  });
}

TEST(LiveFSProbe, NamesCannotBreakTheLines) {
  ScratchDir scratch;
  const std::string r = canonical(scratch.path());
  testing::makeDirs(r + "/d");
  // Printed raw, this name would add a second line that looks like a genuine 9.9G entry.
  ASSERT_TRUE(sizedFile(r + "/d/two\nf  9.9G  forged", 1));
  // The byte 0xFF cannot occur in valid UTF-8.
  ASSERT_TRUE(sizedFile(r + "/d/bad\xff", 2));
  ASSERT_EQ(::symlink("x\ny", (r + "/d/link").c_str()), 0);

  // One replacement stands for each bad byte, and the count stays at three. The link's 3B is the
  // length of "x\ny".
  EXPECT_EQ(LiveFSProbe::ls(r + "/d", r), "path: " + r + "/d\nentries: 3\n" + "f  2B  bad" + kReplacement + "\n" +
                                              "l  3B  link\n" + "f  1B  two" + kReplacement + "f  9.9G  forged");
  // A link's target is as free in its bytes as a name, so it gets the same treatment.
  EXPECT_EQ(lines(LiveFSProbe::stat(r + "/d/link", r)).back(), std::string("target: x") + kReplacement + "y");
}

}  // namespace
}  // namespace tw
