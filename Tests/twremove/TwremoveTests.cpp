// twremove driven directly, as the user running the tests, over scratch
// trees: what it removes, what it refuses, how it answers, and what it
// writes to the deletion log. The tool's path comes from the build
// (TW_TWREMOVE_PATH).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/PathText.hpp"
#include "Support/FileText.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

extern char** environ;

namespace tw {
namespace {

using testing::entryExists;
using testing::plant;
using testing::readText;
using testing::ScratchDir;
using testing::writeText;

struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::vector<std::string> lines;
};

// Runs the tool with `args`, `input` on its standard input, PKEXEC_UID
// set to `pkexecUID` (unset when absent) and HOME to `home` (inherited
// when absent).
ToolRun runTool(const std::vector<std::string>& args, const std::string& input,
                const std::optional<std::string>& pkexecUID = std::nullopt,
                const std::optional<std::string>& home = std::nullopt) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced =
        std::strncmp(*entry, "PKEXEC_UID=", 11) == 0 || (home && std::strncmp(*entry, "HOME=", 5) == 0);
    if (!replaced) env.emplace_back(*entry);
  }
  if (pkexecUID) env.push_back("PKEXEC_UID=" + *pkexecUID);
  if (home) env.push_back("HOME=" + *home);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{TW_TWREMOVE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ToolRun run;
  if (spawned == 0) {
    // The tool reads all of its input before it answers, so writing first
    // cannot deadlock; a tool that stopped early makes the write fail.
    for (size_t sent = 0; sent < input.size();) {
      const ssize_t put = ::write(in[1], input.data() + sent, input.size() - sent);
      if (put <= 0) break;
      sent += static_cast<size_t>(put);
    }
  }
  ::close(in[1]);
  std::string output;
  char chunk[8192];
  for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(got));
  ::close(out[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

std::string nulList(const std::vector<std::string>& paths) {
  std::string bytes;
  for (const std::string& path : paths) {
    bytes += path;
    bytes += '\0';
  }
  return bytes;
}

std::vector<std::string> toolArgs(const std::string& root, const std::string& logDir) {
  return {"--once", "--scan-root", root, "--log-dir", logDir};
}

std::string todaysLog(const std::string& logDir) {
  return logDir + "/" + DeletionLog::fileName(std::chrono::system_clock::now());
}

// The folder at `path` as a map of it would have recorded it, in the
// form the tool takes.
std::string identityArgument(const std::string& path) {
  const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(path);
  return identity ? scanRootIdentityText(*identity) : std::string();
}

// The arguments the app gives: with the identity of the folder at `root`
// as it is now.
std::vector<std::string> appArgs(const std::string& root, const std::string& logDir) {
  return {"--once", "--scan-root", root, "--root-identity", identityArgument(root), "--log-dir", logDir};
}

// The paths the deletion log at `logDir` names today, in order.
std::vector<std::string> loggedPaths(const std::string& logDir) {
  std::istringstream log(readText(todaysLog(logDir)));
  std::vector<std::string> paths;
  for (std::string line; std::getline(log, line);) {
    paths.push_back(nlohmann::json::parse(line).at("path").get<std::string>());
  }
  return paths;
}

class Twremove : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeDirs(root);
    testing::makeDirs(outside);
    writeText(victim, "keep me");
  }

  ScratchDir scratch;
  const std::string root = scratch / "root";
  const std::string outside = scratch / "outside";
  const std::string victim = scratch / "outside/victim";
  const std::string logs = scratch / "logs";
};

TEST_F(Twremove, AnswersEveryPathInOrderAndRemovesOnlyWhatLiesBelowTheRootWithoutLinks) {
  plant(root, {{"junk.bin", "x"},
               {"cache/a/b/c.tmp", "x"},
               {"cache/a/d.tmp", "x"},
               {"cache/e.tmp", "x"},
               {"sub/kept", "x"},
               {"other/kept", "x"},
               {"Tool.app/Contents/Info.plist", "x"}});
  // A link inside a removed folder goes as a link; its target stays.
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/cache/a/to-victim").c_str()), 0);
  // A folder on the way swapped for a link to somewhere else, or to a
  // folder inside: the walk never follows it, wherever it leads.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/swapped").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/other").c_str(), (root + "/inner-link").c_str()), 0);
  // The item itself a link: the link is removed, never its target.
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string answer;  // the line after the index
    bool goneAfter;
  };
  const std::vector<Case> cases{
      {root + "/junk.bin", "removed", true},
      {root + "/cache", "removed", true},
      {root + "/nothing-here", "absent", true},
      {root + "/swapped/victim", "refused a link or a file on the way", false},
      {root + "/inner-link/kept", "refused a link or a file on the way", false},
      {root + "/link", "removed", true},
      {victim, "refused outside the scan root", false},
      {root + "/sub/../../outside/victim", "refused a \".\" or \"..\" in the path", false},
      {root + "/Tool.app/Contents/Info.plist", "refused refused by PathGuard", false},
      {root, "refused the scan root itself", false},
      {"relative/path", "refused not an absolute path", false},
      {root + "/pipe", "removed", true},  // never opened, so never blocks
      {root + "//sub///kept", "removed", true},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const ToolRun run = runTool(toolArgs(root, logs), nulList(paths));

  EXPECT_EQ(run.status, EX_OK);
  ASSERT_EQ(run.lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(run.lines[i], std::to_string(i) + " " + cases[i].answer);
    if (cases[i].path.front() == '/' && cases[i].path != root) {
      EXPECT_EQ(!entryExists(cases[i].path), cases[i].goneAfter);
    }
  }
  EXPECT_EQ(readText(victim), "keep me");
  EXPECT_TRUE(entryExists(outside));
  EXPECT_TRUE(entryExists(root + "/Tool.app/Contents/Info.plist"));

  // One log line per path, in the core's format, with the tool's results.
  std::istringstream log(readText(todaysLog(logs)));
  std::vector<std::string> logLines;
  for (std::string line; std::getline(log, line);) logLines.push_back(line);
  ASSERT_EQ(logLines.size(), cases.size());
  EXPECT_NE(logLines[0].find("\"path\":\"" + root + "/junk.bin\",\"result\":\"removed\",\"ts\":\""),
            std::string::npos);
  EXPECT_NE(logLines[2].find("\"result\":\"absent\""), std::string::npos);
  EXPECT_NE(logLines[3].find("\"result\":\"refused: a link or a file on the way\""), std::string::npos);
  EXPECT_NE(logLines[8].find("\"result\":\"blocked\""), std::string::npos);
  EXPECT_NE(logLines[4].find("\"result\":\"refused: a link or a file on the way\""), std::string::npos);
}

// A home at a path no users folder names (an image-based system's
// /var/home/<name>, a network path, wherever $HOME points): the tool's own
// check keeps the home and its standard folders, and removes what lies
// deeper.
TEST_F(Twremove, KeepsAHomeWhereverItLiesWithItsStandardFolders) {
  const std::string home = root + "/var/home/erin";
  plant(home, {{"Documents/taxes.pdf", "x"}, {".cache/pip/wheel", "x"}});
  const ToolRun run = runTool(toolArgs(root, logs),
                              nulList({home, home + "/Documents", home + "/.cache", home + "/.cache/pip"}),
                              std::nullopt, home);
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 refused refused by PathGuard", "1 refused refused by PathGuard",
                                                 "2 refused refused by PathGuard", "3 removed"}));
  EXPECT_TRUE(entryExists(home + "/Documents/taxes.pdf"));
  EXPECT_TRUE(entryExists(home + "/.cache"));
  EXPECT_FALSE(entryExists(home + "/.cache/pip"));
}

TEST_F(Twremove, TakesAListFarLongerThanACommandLine) {
  // 700 paths of about 3.5 KB: some 2.5 MB, past what one command line
  // may carry.
  std::string deep = root;
  for (int level = 0; level < 14; ++level) deep += "/" + std::string(250, 'n');
  testing::makeDirs(deep);
  std::vector<std::string> paths;
  for (int i = 0; i < 700; ++i) {
    paths.push_back(deep + "/" + std::to_string(100000 + i));
    writeText(paths.back(), "");
  }
  const ToolRun run = runTool(toolArgs(root, logs), nulList(paths));
  EXPECT_EQ(run.status, EX_OK);
  ASSERT_EQ(run.lines.size(), paths.size());
  EXPECT_EQ(run.lines.front(), "0 removed");
  EXPECT_EQ(run.lines.back(), "699 removed");
  for (const std::string& path : paths) ASSERT_FALSE(entryExists(path)) << path;
}

TEST_F(Twremove, NeverCrossesAMount) {
  auto mounted = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, root + "/mnt");
  if (!mounted) GTEST_SKIP() << "no tmpfs mount here";
  writeText(root + "/mnt/inside", "x");
  testing::makeDirs(root + "/holder");
  writeText(root + "/holder/own", "x");
  auto inner = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, root + "/holder/m");
  ASSERT_TRUE(inner);
  writeText(root + "/holder/m/inside", "x");
  // The same file system mounted a second time: same device, other mount.
  auto bound = testing::ScratchMount::bind(outside, root + "/bound");
  ASSERT_TRUE(bound);

  const ToolRun run = runTool(toolArgs(root, logs), nulList({root + "/mnt", root + "/mnt/inside", root + "/holder",
                                                             root + "/bound/victim", root + "/bound"}));
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 refused a mount point", "1 refused a mount point on the way",
                                                 "2 failed a mount point inside", "3 refused a mount point on the way",
                                                 "4 refused a mount point"}));
  EXPECT_TRUE(entryExists(root + "/mnt/inside"));
  EXPECT_TRUE(entryExists(root + "/holder/m/inside"));
  EXPECT_FALSE(entryExists(root + "/holder/own"));  // what was its own went
  EXPECT_EQ(readText(victim), "keep me");
}

TEST_F(Twremove, RefusesAnInvokerOrCommandLineItCannotTrustBeforeTouchingAnything) {
  writeText(root + "/junk", "x");
  struct Case {
    std::optional<std::string> pkexecUID;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<std::string> good = toolArgs(root, logs);
  const std::vector<Case> cases{
      {"", good, EX_NOUSER},
      {"abc", good, EX_NOUSER},
      {"-1", good, EX_NOUSER},
      {"+0", good, EX_NOUSER},
      {"007", good, EX_NOUSER},
      {"0 ", good, EX_NOUSER},
      {"4294967295", good, EX_NOUSER},
      {"99999999999", good, EX_NOUSER},
      {"4000000123", good, EX_NOUSER},  // no such user
      {std::nullopt, {"--scan-root", root}, EX_USAGE},
      {std::nullopt, {"--always", "--scan-root", root}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", "relative"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", root, "--log-dir", "relative"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", root, "--extra"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", root, "--root-identity", "12"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", root, "--root-identity", "1:-2"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", root, "--log-dir", logs, "--root-identity", "1:2"}, EX_USAGE},
      {std::nullopt, {"--once", "--scan-root", scratch / "no-such-root"}, EX_NOINPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pkexecUID.value_or("(unset)") + " " + (c.args.empty() ? "" : c.args[0]));
    const ToolRun run = runTool(c.args, nulList({root + "/junk"}), c.pkexecUID);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(entryExists(root + "/junk"));
  }
  EXPECT_FALSE(entryExists(logs));
}

TEST_F(Twremove, WritesTheLogAsTheInvokingUserAndSaysWhenItCouldNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const std::string uid = std::to_string(nobody->pw_uid);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  testing::makeDirs(logs);
  ASSERT_EQ(::chown(logs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // As an earlier version left the user's folder: open to all.
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  // Root's own folder, which the user may not write to.
  testing::makeDirs(scratch / "rootonly");
  ASSERT_EQ(::chmod((scratch / "rootonly").c_str(), 0755), 0);

  // The user's log file is a link into root's folder: written as root,
  // it would create that file. It is never followed, and the answer says
  // so after the removal it did not keep from happening.
  ASSERT_EQ(::symlink((scratch / "rootonly/planted.jsonl").c_str(), todaysLog(logs).c_str()), 0);
  writeText(root + "/first", "x");
  ToolRun run = runTool(appArgs(root, logs), nulList({root + "/first"}), uid);
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 removed " + root + "/first",
                                                  "log unwritten " + logs + ": the day's log is a symbolic link"}));
  EXPECT_FALSE(entryExists(root + "/first"));
  EXPECT_FALSE(entryExists(scratch / "rootonly/planted.jsonl"));

  // A FIFO no one reads: the write does not wait for a reader that never
  // comes, nor for the tool's limit.
  ASSERT_EQ(::unlink(todaysLog(logs).c_str()), 0);
  ASSERT_EQ(::mkfifo(todaysLog(logs).c_str(), 0600), 0);
  ASSERT_EQ(::lchown(todaysLog(logs).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  writeText(root + "/fifth", "x");
  run = runTool(appArgs(root, logs), nulList({root + "/fifth"}), uid);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 removed " + root + "/fifth",
                                                  "log unwritten " + logs + ": the day's log is not a regular file"}));
  EXPECT_FALSE(entryExists(root + "/fifth"));

  // Without the link the line lands, in a file that belongs to the user
  // and only the user may read, in the user's folder kept from others.
  ASSERT_EQ(::unlink(todaysLog(logs).c_str()), 0);
  writeText(root + "/second", "x");
  run = runTool(appArgs(root, logs), nulList({root + "/second"}), uid);
  EXPECT_EQ(run.lines, std::vector<std::string>{"0 removed " + root + "/second"});
  struct stat info {};
  ASSERT_EQ(::lstat(todaysLog(logs).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->pw_uid);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(logs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_NE(readText(todaysLog(logs)).find("\"path\":\"" + root + "/second\",\"result\":\"removed\""),
            std::string::npos);

  // A log folder the user may not write to: everything is removed, and
  // the answer ends with why nothing was recorded.
  testing::makeDirs(scratch / "rootonly/logs");
  ASSERT_EQ(::chmod((scratch / "rootonly/logs").c_str(), 0755), 0);
  writeText(root + "/third", "x");
  writeText(root + "/fourth", "x");
  run = runTool(appArgs(root, scratch / "rootonly/logs"), nulList({root + "/third", root + "/fourth"}), uid);
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 removed " + root + "/third", "1 removed " + root + "/fourth",
                                                  "log unwritten " + (scratch / "rootonly/logs") +
                                                      ": Permission denied"}));
  EXPECT_FALSE(entryExists(root + "/third"));
  EXPECT_FALSE(entryExists(todaysLog(scratch / "rootonly/logs")));
  // Root's folder is not the user's to narrow.
  ASSERT_EQ(::lstat((scratch / "rootonly/logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// The scan root is walked to from "/" the way items are: a "." or "..", or
// a link a user could have placed, anywhere in it refuses the whole run
// before anything is removed, whatever the user's link leads to.
TEST_F(Twremove, RefusesAScanRootThatLeadsThroughALinkAUserCouldHavePlaced) {
  // Root's own folder, which the user cannot read, and the user's folder.
  const std::string secret = scratch / "secret";
  plant(secret, {{"sub/victim", "root's"}, {"inner/victim", "root's"}});
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  const std::string user = scratch / "user";
  testing::makeDirs(user + "/a/b");
  // A folder only root owns but anyone may write to, as /tmp is.
  const std::string shared = scratch / "shared";
  testing::makeDirs(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (shared + "/linked").c_str()), 0);
  // The user's own folder and a link in it that root made.
  ASSERT_EQ(::symlink(secret.c_str(), (user + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (user + "/mid").c_str()), 0);
  // A folder of root's that no one else may write to, holding a link that
  // belongs to the user.
  const std::string system = scratch / "system";
  testing::makeDirs(system);
  ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (system + "/users-link").c_str()), 0);
  if (::geteuid() == 0) {
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const std::string& path : {user, user + "/a", user + "/a/b"}) {
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::lchown((system + "/users-link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }

  struct Case {
    std::string name;
    std::string scanRoot;
    std::string path;
  };
  const std::vector<Case> cases{
      {"the scan root is a link", user + "/linked", user + "/linked/sub/victim"},
      {"a folder on the way is a link", user + "/mid/inner", user + "/mid/inner/victim"},
      {"it climbs out with ..", user + "/a/b/../../../secret", secret + "/sub/victim"},
      {"a \".\" in it", user + "/./linked", user + "/linked/sub/victim"},
      {"root's link in a folder anyone may write", shared + "/linked", shared + "/linked/sub/victim"},
      {"the user's link in a folder of root's", system + "/users-link", system + "/users-link/sub/victim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool withIdentity : {false, true}) {
      std::vector<std::string> args{"--once", "--scan-root", c.scanRoot};
      // What a map of the folder the link leads to would have recorded.
      if (withIdentity) args.insert(args.end(), {"--root-identity", identityArgument(secret)});
      args.insert(args.end(), {"--log-dir", logs});
      const ToolRun run = runTool(args, nulList({c.path}));
      EXPECT_EQ(run.status, EX_NOINPUT);
      EXPECT_TRUE(run.lines.empty());
    }
  }
  EXPECT_EQ(readText(secret + "/sub/victim"), "root's");
  EXPECT_EQ(readText(secret + "/inner/victim"), "root's");
  EXPECT_FALSE(entryExists(todaysLog(logs)));
}

// A link that only root can have placed is followed, as the path to a home
// on an image-based system goes through "/home": relative or absolute, "."
// and ".." in its target taken from the folders it lies among. The answer
// and the deletion log name what was removed where the tool reached it.
TEST_F(Twremove, FollowsALinkOnlyRootCouldHavePlacedAndNamesWhatItReached) {
  if (::geteuid() != 0) GTEST_SKIP() << "a system link is root's";
  const std::string system = scratch / "system";
  plant(system, {{"real/data/junk.bin", "x"}, {"real/data/more.bin", "x"}, {"real/data/line\nbreak", "x"}});
  ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("./real/../real/data", (system + "/relative").c_str()), 0);
  ASSERT_EQ(::symlink((system + "/relative").c_str(), (system + "/absolute").c_str()), 0);
  const std::string reached = system + "/real/data";

  struct Case {
    std::string scanRoot;
    std::string name;  // removed below the root
  };
  const std::vector<Case> cases{
      {system + "/relative", "junk.bin"},
      {system + "/absolute", "more.bin"},
      {system + "/absolute", "line\nbreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanRoot);
    const std::string given = c.scanRoot + "/" + c.name;
    const ToolRun run = runTool({"--once", "--scan-root", c.scanRoot, "--root-identity", identityArgument(reached),
                                 "--log-dir", logs},
                                nulList({given}));
    EXPECT_EQ(run.status, EX_OK);
    EXPECT_EQ(run.lines, std::vector<std::string>{"0 removed " + platform::lineSafePath(reached + "/" + c.name)});
    EXPECT_FALSE(entryExists(reached + "/" + c.name));
    ASSERT_FALSE(loggedPaths(logs).empty());
    EXPECT_EQ(loggedPaths(logs).back(), reached + "/" + c.name);
  }
}

// Given the identity its map measured, the tool acts only in that very
// folder: one put in its place since (a user's swap, or a folder moved
// there) is refused before anything goes, while the answer of a caller
// that does not pass it keeps its form.
TEST_F(Twremove, ActsOnlyInTheFolderTheMapMeasured) {
  writeText(root + "/junk", "x");
  const std::string mapped = identityArgument(root);
  const auto args = [&](const std::string& identity) {
    return std::vector<std::string>{"--once", "--scan-root", root, "--root-identity", identity, "--log-dir", logs};
  };
  ASSERT_EQ(::rename(root.c_str(), (scratch / "moved-away").c_str()), 0);
  testing::makeDirs(root);
  writeText(root + "/junk", "x");
  ToolRun run = runTool(args(mapped), nulList({root + "/junk"}));
  EXPECT_EQ(run.status, EX_NOINPUT);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_TRUE(entryExists(root + "/junk"));
  EXPECT_TRUE(entryExists(scratch / "moved-away/junk"));

  run = runTool(args(identityArgument(root)), nulList({root + "/junk", root + "/gone"}));
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 removed " + root + "/junk", "1 absent"}));
  EXPECT_FALSE(entryExists(root + "/junk"));
}

// Run through pkexec, as the app runs it, the tool acts only given the
// identity of the mapped folder: without it every path is refused alike,
// whatever lies at the scan root's path now, and nothing goes.
TEST_F(Twremove, ThroughPkexecActsOnlyGivenTheMappedFoldersIdentity) {
  writeText(root + "/junk", "x");
  const std::string invoker = std::to_string(::geteuid());
  const std::string refused = "refused the identity of the mapped folder was not given";
  ToolRun run = runTool(toolArgs(root, logs), nulList({root + "/junk", root + "/gone", victim}), invoker);
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 " + refused, "1 " + refused, "2 " + refused}));
  EXPECT_TRUE(entryExists(root + "/junk"));
  EXPECT_EQ(readText(victim), "keep me");
  EXPECT_EQ(loggedPaths(logs), (std::vector<std::string>{root + "/junk", root + "/gone", victim}));

  run = runTool(appArgs(root, logs), nulList({root + "/junk"}), invoker);
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, std::vector<std::string>{"0 removed " + root + "/junk"});
  EXPECT_FALSE(entryExists(root + "/junk"));
}

// An item the user leads out of the scan root through a link of theirs
// gets one answer, whatever the link leads to and whether anything lies
// there: the tool neither follows the link nor asks where it leads, so a
// grant tells nobody which names exist where they may not look.
TEST_F(Twremove, AnswersAlikeForEveryItemThroughAUsersLinkWhateverLiesBehindIt) {
  const std::string secret = scratch / "secret";
  plant(secret, {{"exists/x", "root's"}, {"exists/y/z", "root's"}});
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  plant(root, {{"inside/x", "the user's"}});
  // To a folder only root may read, to a system folder, back inside.
  ASSERT_EQ(::symlink(secret.c_str(), (root + "/l").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", (root + "/etc-link").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/inside").c_str(), (root + "/back-in").c_str()), 0);

  struct Case {
    std::string there;     // something lies there behind the link
    std::string notThere;  // nothing does
  };
  const std::vector<Case> cases{
      {root + "/l/exists/x", root + "/l/missing/x"},
      {root + "/l/exists/y/z", root + "/l/exists/y/missing"},
      {root + "/l/exists", root + "/l/missing"},
      {root + "/etc-link/passwd", root + "/etc-link/tw-never-here"},
      {root + "/back-in/x", root + "/back-in/missing"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.insert(paths.end(), {c.there, c.notThere});
  const ToolRun run = runTool(appArgs(root, logs), nulList(paths));
  EXPECT_EQ(run.status, EX_OK);
  ASSERT_EQ(run.lines.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(run.lines[i], std::to_string(i) + " refused a link or a file on the way") << paths[i];
  }
  EXPECT_EQ(readText(secret + "/exists/x"), "root's");
  EXPECT_EQ(readText(secret + "/exists/y/z"), "root's");
  EXPECT_TRUE(entryExists("/etc/passwd"));
  EXPECT_EQ(readText(root + "/inside/x"), "the user's");
}

// "/" is an administrator's map of the startup disk: allowed, with every
// item still judged by the deletion gate.
TEST_F(Twremove, TakesTheWholeDiskAsItsRootAndStillAsksTheGateForEachItem) {
  writeText(root + "/junk", "x");
  const ToolRun run = runTool({"--once", "--scan-root", "/", "--root-identity", identityArgument("/"), "--log-dir", logs},
                              nulList({root + "/junk", "/etc/tw-never-here"}));
  EXPECT_EQ(run.status, EX_OK);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0 removed " + root + "/junk", "1 refused refused by PathGuard"}));
  EXPECT_FALSE(entryExists(root + "/junk"));
}

TEST_F(Twremove, StopsWhenItsAnswersAreNoLongerRead) {
  // An output nobody reads (the app cancelled and closed it): the tool
  // stops before the next path instead of going on removing.
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(root + "/f" + std::to_string(i));
    writeText(paths.back(), "");
  }
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);  // the answers go nowhere
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{TW_TWREMOVE_PATH, "--once", "--scan-root", root, "--log-dir", logs};
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  const std::string input = nulList(paths);
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EX_IOERR);
  EXPECT_FALSE(entryExists(paths[0]));  // the path it was on when it noticed
  EXPECT_TRUE(entryExists(paths[1]));
}

}  // namespace
}  // namespace tw
