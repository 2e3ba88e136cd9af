/*
 * Tests the unprivileged side of removing protected items, from parsing the tool's answer lines to
 * a whole run that turns answers, exit status and the state of the disk into one result. In most
 * runs a shell script takes the tool's place, started by a test backend, so each test chooses the
 * answers, the words on standard error and how the process ends. Paths go out on standard input,
 * and answers come back carrying the zero-based position of the path they speak of. Where the tool
 * may have worked without answering, a path is judged by whether it still exists, so files meant
 * to count as left behind must be planted before the run. The last test drives the real tool when
 * it has been built.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "Support/FileText.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using Kind = AdminRemovalOutcome::Kind;
using testing::entryExists;
using testing::readText;
using testing::ScratchDir;
using testing::writeText;

// The grammar is strict: a plain decimal index without sign or leading zero, one space, a
// lower-case verdict, then a tail that depends on the verdict. Refused and failed must carry a
// reason, absent must carry nothing, and removed may carry an absolute path. A line that breaks a
// rule gives no outcome at all, so its path is treated as unanswered instead of being credited
// with a half-read verdict.
TEST(AdminRemovalLine, ParsesOnlyWellFormedOutcomeLines) {
  struct Case {
    std::string line;
    std::optional<AdminRemovalOutcome> parsed;
  };
  // Escapes are a backslash and three octal digits. In the line for index 8, the carriage return
  // is byte 13, octal 015, so "a\r1" becomes "a\0151", where the last 1 belongs to the text. The
  // backslash itself becomes \134, which keeps an escape distinct from a backslash that was in the
  // reason. A path after "removed" is decoded the other way: \012 turns back into a newline, while
  // \9 is not octal and voids the whole line.
  const std::vector<Case> cases{
      {"0 removed", AdminRemovalOutcome{0, Kind::removed, ""}},
      {"12 absent", AdminRemovalOutcome{12, Kind::absent, ""}},
      {"3 refused outside the scan root", AdminRemovalOutcome{3, Kind::refused, "outside the scan root"}},
      {"4 failed Permission denied", AdminRemovalOutcome{4, Kind::failed, "Permission denied"}},
      {"5 failed  two spaces", AdminRemovalOutcome{5, Kind::failed, " two spaces"}},
      // A reason is shown and logged on a line of its own: what would break
      // that line (a control, a C1 control, a line separator) is escaped.
      {"8 failed cannot remove a\r1 removed\x1b[2K",
       AdminRemovalOutcome{8, Kind::failed, "cannot remove a\\0151 removed\\033[2K"}},
      {"9 refused next\xc2\x85line\xe2\x80\xa8para", AdminRemovalOutcome{9, Kind::refused,
                                                                 "next\\302\\205line\\342\\200\\250para"}},
      {"10 failed back\\slash", AdminRemovalOutcome{10, Kind::failed, "back\\134slash"}},
      {"", std::nullopt},
      {"removed", std::nullopt},
      {"0", std::nullopt},
      {"0 ", std::nullopt},
      {"-1 removed", std::nullopt},
      {"+1 removed", std::nullopt},
      {"01 removed", std::nullopt},
      {"1x removed", std::nullopt},
      {"99999999999999999999 removed", std::nullopt},
      {"0 removed extra", std::nullopt},
      {"6 removed /a/clip copy.mkv", AdminRemovalOutcome{6, Kind::removed, "", "/a/clip copy.mkv"}},
      {"7 removed /a/line\\012break", AdminRemovalOutcome{7, Kind::removed, "", "/a/line\nbreak"}},
      {"0 removed a/relative", std::nullopt},
      {"0 removed /a/bad\\9", std::nullopt},
      {"0 absent /a", std::nullopt},
      {"0 absent ", std::nullopt},
      {"0 refused", std::nullopt},
      {"0 failed ", std::nullopt},
      {"0 trashed", std::nullopt},
      {"0 Removed", std::nullopt},
      {" 0 removed", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make leading and trailing spaces visible in a failure message, which is what
    // tells "0" from "0 ".
    SCOPED_TRACE("\"" + c.line + "\"");
    EXPECT_EQ(parseAdminRemovalLine(c.line), c.parsed);
  }
}

// This line shares standard output with the indexed answers, so each parser must turn down the
// other's lines. The text after the prefix is escaped like a reason: the tab becomes \011, and the
// three bytes of the line separator become \342\200\250. A prefix with nothing after it counts as
// no report.
TEST(AdminRemovalLine, ReadsTheLineOfAnUnwrittenLog) {
  EXPECT_EQ(parseLogUnwrittenLine("log unwritten /home/u/.local/share/Tarnwick: Permission denied"),
            "/home/u/.local/share/Tarnwick: Permission denied");
  EXPECT_EQ(parseLogUnwrittenLine("log unwritten /home/u/Tar\xe2\x80\xa8nwick\t: Permission denied"),
            "/home/u/Tar\\342\\200\\250nwick\\011: Permission denied");
  EXPECT_EQ(parseLogUnwrittenLine("log unwritten "), std::nullopt);
  EXPECT_EQ(parseLogUnwrittenLine("0 removed"), std::nullopt);
  EXPECT_EQ(parseAdminRemovalLine("log unwritten x"), std::nullopt);
}

// Both counts are needed because the noun follows the number: 3 gives "items", 1 gives "item".
TEST(AdminRemovalLine, AsksWithTheCountOfProtectedItems) {
  EXPECT_EQ(AdminRemoval::requestText(3),
            QStringLiteral("Quillmoor needs administrator access to permanently remove 3 protected items."));
  EXPECT_EQ(AdminRemoval::requestText(1),
            QStringLiteral("Quillmoor needs administrator access to permanently remove 1 protected item."));
}

// Runs a shell script in place of the root tool, so each test decides what
// the "tool" answers and how it ends; the script sees the real tool's
// arguments as $1... and its input on standard input.
class ScriptBackend final : public AuthorizationBackend {
 public:
  explicit ScriptBackend(std::string script) : script_(std::move(script)) {}
  // Grants the scope at once, without a prompt, so no test waits for a person.
  Authorization createAuthorization(PrivilegeScope scope) override {
    return std::make_shared<const ElevatedAuthorization>(scope);
  }
  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const ElevatedAuthorization& auth) override {
    // With sh -c, the first word after the script becomes $0, so "sh" fills that slot and the
    // tool's path lands in $1. The scope argument follows as $2, ahead of the arguments from
    // AdminRemoval. This is why the recorded arguments begin with /bin/true and --once; leaving
    // out the extra "sh" would shift the tool's path out of "$@".
    std::vector<std::string> argv{"/bin/sh", "-c", script_, "sh", tool, scopeArgument(auth.scope())};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnWithPipes(argv);
  }

 private:
  std::string script_;
};

class AdminRemovalTest : public ::testing::Test {
 protected:
  // Builds a new AdminRemoval for each call with the same root, identity and log folder, so the
  // script, paths, cancel check and clock are what varies. The tool path has to name an existing
  // file, because a run with a missing tool does not start. /bin/true meets that, and the backend
  // merely hands it to the script as $1.
  AdminRemovalResult runWith(const std::string& script, const std::vector<std::string>& paths,
                             const std::function<bool()>& cancelled = {}, AdminRemoval::Clock clock = {}) {
    // One hour is far longer than any script here lasts, so the limit is reached just where a test
    // supplies its own clock.
    AdminRemoval removal(std::make_shared<ScriptBackend>(script), "/bin/true", scratch / "logs",
                         std::chrono::hours(1), std::move(clock));
    return removal.run(scratch / "root", kIdentity, paths, auth, cancelled);
  }

  // Reaches the command line as 2049:131073. The scripts do not compare it with the folder, so any
  // fixed pair serves for them; the test with the real tool measures the folder's own identity.
  static constexpr ScanRootIdentity kIdentity{2049, 131073};

  ScratchDir scratch;
  // The scope is what the backend turns into --once on the command line.
  Authorization auth = std::make_shared<const ElevatedAuthorization>(PrivilegeScope::once);
};

// Answers refer to positions: 5 is paths[5], the file f, and "absent" counts as removed because
// the item is gone either way. Both result lists follow the order in which the paths were sent, so
// d, settled without an answer, still stands between a and f.
TEST_F(AdminRemovalTest, FeedsThePathsAndMapsEachAnswerBackToItsPath) {
  testing::makeDirs(scratch / "root");
  const std::vector<std::string> paths{scratch / "root/a", scratch / "root/b", scratch / "root/c",
                                       scratch / "root/d", scratch / "root/e\nwith newline", scratch / "root/f"};
  // b refused and c failed (still there); d and e got no answer: d is gone,
  // e is still there; an answer for a path never sent is ignored.
  for (const char* name : {"b", "c", "e\nwith newline"}) writeText(scratch / "root" + "/" + name, "x");
  // The script saves its input and its arguments before it answers, so the checks below see
  // exactly what was sent. cat returns at end of input, so the answers come after the sender has
  // closed its end of the pipe.
  const std::string script = "cat > '" + (scratch / "input") + "'; printf '%s\\n' \"$@\" > '" + (scratch / "args") +
                             "'; printf '0 removed\\n1 refused refused by PathGuard\\n2 failed Busy\\n"
                             "5 absent\\n9 removed\\n'";
  const AdminRemovalResult result = runWith(script, paths);

  EXPECT_EQ(result.status, AdminRemovalStatus::completed);
  EXPECT_EQ(result.removed, (std::vector<std::string>{paths[0], paths[3], paths[5]}));
  // Each failure with the tool's own reason, when it gave one.
  EXPECT_EQ(result.failures, (std::vector<TrashFailure>{{paths[1], "refused by PathGuard"},
                                                        {paths[2], "Busy"},
                                                        {paths[4], std::string(AdminRemoval::incompleteReason)}}));
  // Each path ends in a NUL byte, not a newline, because a file name can hold a newline, as
  // paths[4] does, but cannot hold a NUL.
  std::string expectedInput;
  // The character '\0' is appended as a real byte; a string literal "\0" would count as empty and
  // append nothing.
  for (const std::string& path : paths) expectedInput += path + '\0';
  EXPECT_EQ(readText(scratch / "input"), expectedInput);
  EXPECT_EQ(readText(scratch / "args"), "/bin/true\n--once\n--scan-root\n" + (scratch / "root") +
                                            "\n--root-identity\n2049:131073\n--log-dir\n" + (scratch / "logs") +
                                            "\n");
}

// One status can mean two things. 127 without an answer is pkexec's own, so no path was touched;
// after an answer line it belongs to the tool, and the disk settles what was left unanswered. 74
// and a kill do not tell how far the tool got, so the disk decides there as well.
TEST_F(AdminRemovalTest, TheExitStatusDecidesHowTheRunEnded) {
  writeText(scratch / "present", "x");
  // One path exists and the other does not, which tells the rules apart. Judged by disk, "present"
  // fails and "gone" counts as removed; when the tool reports that it removed nothing, both fail,
  // although "gone" is not there.
  const std::vector<std::string> paths{scratch / "present", scratch / "gone"};
  using Kind = ElevationRefusal::Kind;
  // What becomes of paths the tool gave no answer for.
  enum class Paths {
    none,       // pkexec ran nothing: neither list
    byDisk,     // each judged by whether it is still there
    allFailed,  // the tool says it removed nothing: whatever the disk shows
  };
  struct Case {
    std::string script;
    AdminRemovalStatus status;
    Paths paths;
    // Holds a value in exactly the cases where the paths end up in neither list.
    std::optional<Kind> refusal;
    // Why "present" stayed, when the tool said it.
    std::string reason = std::string(AdminRemoval::incompleteReason);
  };
  // pkexec's own words, as it writes them on standard error.
  const std::string refused =
      "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
      "reported.\\n' >&2; exit 127";
  // Shares its exit status with the script above; the words on standard error are what separate a
  // missing agent from a refusal.
  const std::string noAgent =
      "printf 'Error executing command as another user: No authentication agent found.\\n' >&2; exit 127";
  // Some scripts drain their input and others exit at once. The sender may then find the pipe
  // closed before it has written everything, and the exit status must still decide the result.
  // \047 is an apostrophe written so that it does not close the shell's single quotes. Of several
  // lines on standard error, the last one starting with "twremove: " gives the reason, without
  // that prefix.
  const std::vector<Case> cases{
      {"cat >/dev/null; exit 126", AdminRemovalStatus::notAuthorized, Paths::none, Kind::dismissed},
      {refused, AdminRemovalStatus::notAuthorized, Paths::none, Kind::notAuthorized},
      {noAgent, AdminRemovalStatus::notAuthorized, Paths::none, Kind::noAgent},
      {"cat >/dev/null; exit 127", AdminRemovalStatus::notAuthorized, Paths::none, Kind::unavailable},
      // The tool refused its command line, its scan root or its user.
      {"exit 64", AdminRemovalStatus::toolFailed, Paths::allFailed, std::nullopt},
      {"cat >/dev/null; exit 66", AdminRemovalStatus::toolFailed, Paths::allFailed, std::nullopt},
      {"exit 67", AdminRemovalStatus::toolFailed, Paths::allFailed, std::nullopt},
      // The tool's own words on standard error, its last line of them.
      {"cat >/dev/null; printf 'twremove: the scan root is no longer the folder that was mapped\\n' >&2; exit 66",
       AdminRemovalStatus::toolFailed, Paths::allFailed, std::nullopt,
       "the scan root is no longer the folder that was mapped"},
      {"cat >/dev/null; printf 'pkexec: noise\\ntwremove: first\\ntwremove: the scan root\\047s path goes through "
       "a link that is not the system\\047s own\\n' >&2; exit 66",
       AdminRemovalStatus::toolFailed, Paths::allFailed, std::nullopt,
       "the scan root's path goes through a link that is not the system's own"},
      // Kept on one line: its controls escaped.
      {"cat >/dev/null; printf 'twremove: root\\tgone\\302\\205x\\n' >&2; exit 66", AdminRemovalStatus::toolFailed,
       Paths::allFailed, std::nullopt, "root\\011gone\\302\\205x"},
      {"cat >/dev/null; echo '0 failed x'; exit 127", AdminRemovalStatus::toolFailed, Paths::byDisk, std::nullopt,
       "x"},  // it ran
      {"cat >/dev/null; exit 74", AdminRemovalStatus::toolFailed, Paths::byDisk, std::nullopt},
      {"cat >/dev/null; kill -9 $$", AdminRemovalStatus::toolFailed, Paths::byDisk, std::nullopt},
  };
  const std::string reason(AdminRemoval::incompleteReason);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const AdminRemovalResult result = runWith(c.script, paths);
    EXPECT_EQ(result.status, c.status);
    // Reduced to the kind, since a refusal's detail and wording are checked together with
    // ElevationRefusal itself.
    EXPECT_EQ(result.refusal ? std::optional<Kind>(result.refusal->kind) : std::nullopt, c.refusal);
    switch (c.paths) {
      case Paths::none:
        EXPECT_TRUE(result.removed.empty());
        EXPECT_TRUE(result.failures.empty());
        break;
      case Paths::byDisk:
        EXPECT_EQ(result.removed, std::vector<std::string>{scratch / "gone"});
        EXPECT_EQ(result.failures, (std::vector<TrashFailure>{{scratch / "present", c.reason}}));
        break;
      case Paths::allFailed:
        EXPECT_TRUE(result.removed.empty());
        EXPECT_EQ(result.failures,
                  (std::vector<TrashFailure>{{scratch / "present", c.reason}, {scratch / "gone", c.reason}}));
        break;
    }
  }
}

// The map's root goes to the tool with the identity its walk measured, and
// what the tool names as removed comes back beside the path asked for.
TEST_F(AdminRemovalTest, PassesTheMapRootsIdentityAndKeepsWhatTheToolSaysItReached) {
  const std::vector<std::string> paths{scratch / "root/a", scratch / "root/b"};
  const std::string script = "cat >/dev/null; printf '%s\\n' \"$@\" > '" + (scratch / "args") +
                             "'; printf '0 removed /var/root/a\\n1 removed\\n'";
  // Built without a time limit, a clock or a cancel check, so this run also covers the defaults.
  AdminRemoval removal(std::make_shared<ScriptBackend>(script), "/bin/true", scratch / "logs");
  const AdminRemovalResult result = removal.run(scratch / "root", kIdentity, paths, auth);

  EXPECT_EQ(result.status, AdminRemovalStatus::completed);
  EXPECT_EQ(result.removed, paths);
  // Index 0 named the path it reached, so paths[0] has an entry. The bare "1 removed" puts
  // paths[1] among the removed but adds nothing to this map.
  EXPECT_EQ(result.reached, (std::map<std::string, std::string>{{paths[0], "/var/root/a"}}));
  EXPECT_EQ(readText(scratch / "args"), "/bin/true\n--once\n--scan-root\n" + (scratch / "root") +
                                            "\n--root-identity\n2049:131073\n--log-dir\n" + (scratch / "logs") +
                                            "\n");
}

// An unwritten log is reported beside the result and does not turn a completed run into a failed
// one. The report is picked out of standard output, while standard error is kept word for word in
// errors, its newline included.
TEST_F(AdminRemovalTest, SaysWhenTheToolCouldNotWriteTheLog) {
  const std::vector<std::string> paths{scratch / "a"};
  const AdminRemovalResult result =
      runWith("cat >/dev/null; echo 'twremove: noise' >&2; printf '0 removed\\nlog unwritten /logs: Permission "
              "denied\\n'",
              paths);
  EXPECT_EQ(result.status, AdminRemovalStatus::completed);
  EXPECT_EQ(result.removed, paths);
  EXPECT_EQ(result.logUnwritten, "/logs: Permission denied");
  EXPECT_EQ(result.errors, "twremove: noise\n");
  EXPECT_EQ(runWith("cat >/dev/null; echo '0 removed'", paths).logUnwritten, std::nullopt);
}

// exec replaces the shell with sleep, so the tool is one process and not a shell waiting for a
// child. The planted file matters too: an unanswered path that is still on disk must come back as
// a failure and not drop out of the result.
TEST_F(AdminRemovalTest, StopsWaitingWhenCancelledOrPastItsTime) {
  writeText(scratch / "present", "x");
  const std::vector<std::string> paths{scratch / "present"};
  // A tool that answers nothing and does not end soon.
  const std::string stuck = "cat >/dev/null; exec sleep 5";

  std::atomic<int> asked = 0;
  // The check says no twice and yes from the third call on, so the run goes on past two checks
  // before it is told to stop.
  AdminRemovalResult result = runWith(stuck, paths, [&] { return ++asked > 2; });
  EXPECT_EQ(result.status, AdminRemovalStatus::cancelled);
  EXPECT_EQ(result.failures.size(), 1u);

  // A clock that has moved past the hour by its second reading.
  int readings = 0;
  const auto start = std::chrono::steady_clock::now();
  // The first reading gives start and each later one gives start plus two hours, which is beyond
  // the one-hour limit set in runWith. The run therefore times out without the test waiting for
  // real.
  result = runWith(stuck, paths, {}, [&] { return start + std::chrono::hours(2) * (readings++ > 0 ? 1 : 0); });
  EXPECT_EQ(result.status, AdminRemovalStatus::timedOut);
  EXPECT_EQ(result.failures.size(), 1u);
}

TEST_F(AdminRemovalTest, StartsNothingWithoutAnAuthorizationOrATool) {
  const std::vector<std::string> paths{scratch / "x"};
  // With no paths there is nothing to do, and that counts as completed, not as a run that failed
  // to start.
  EXPECT_EQ(runWith("exit 0", {}).status, AdminRemovalStatus::completed);
  AdminRemoval removal(std::make_shared<ScriptBackend>("touch '" + (scratch / "ran") + "'"), "/bin/true", "");
  EXPECT_EQ(removal.run("/", kIdentity, paths, nullptr).status, AdminRemovalStatus::notStarted);
  AdminRemoval missing(std::make_shared<ScriptBackend>("touch '" + (scratch / "ran") + "'"), scratch / "no-tool", "");
  EXPECT_EQ(missing.run("/", kIdentity, paths, auth).status, AdminRemovalStatus::notStarted);
  // Both scripts would create this same file, so its absence shows that neither the null
  // authorization nor the missing tool got as far as starting a process.
  EXPECT_FALSE(entryExists(scratch / "ran"));
  // An empty log folder leaves --log-dir out altogether. The scope is missing from this list
  // because the backend adds it when it builds the command line.
  EXPECT_EQ(removal.toolArguments("/r", kIdentity),
            (std::vector<std::string>{"--scan-root", "/r", "--root-identity", "2049:131073"}));
}

// The real tool, started directly as the test's user, end to end.
TEST_F(AdminRemovalTest, RemovesThroughTheRealTool) {
  // Found from the test binary's own location, so the working directory does not matter, but the
  // place of the two binaries relative to each other in the build tree does.
  const std::filesystem::path tool =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../Sources/twremove/twremove";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "twremove is not built";
  testing::makeDirs(scratch / "root/cache/deep");
  writeText(scratch / "root/cache/deep/f", "x");
  writeText(scratch / "outside", "keep");
  // The link leads back to the scratch folder, so root/link/outside names a real file beyond the
  // scan root. Following the link would delete that file.
  ASSERT_EQ(::symlink(scratch.path().c_str(), (scratch / "root/link").c_str()), 0);

  // Starts the tool with the test's own rights and no prompt, using the command line DirectBackend
  // builds. The overrides are private here but can still be called through the
  // AuthorizationBackend interface.
  class Direct final : public AuthorizationBackend {
    Authorization createAuthorization(PrivilegeScope scope) override {
      return std::make_shared<const ElevatedAuthorization>(scope);
    }
    std::optional<ElevatedProcess> runElevated(const std::string& path, const std::vector<std::string>& args,
                                               const ElevatedAuthorization& granted) override {
      return spawnWithPipes(DirectBackend::commandLine(path, args, granted.scope()));
    }
  };
  // canonical resolves the ".." steps and any links, so the tool gets a plain absolute path.
  AdminRemoval removal(std::make_shared<Direct>(), std::filesystem::canonical(tool).string(), scratch / "logs");
  // The real tool needs the identity of the folder it is given, so it is measured here, after the
  // folder has been made; kIdentity would not describe it.
  const std::optional<ScanRootIdentity> identity = testing::rootIdentityOf(scratch / "root");
  ASSERT_TRUE(identity);
  const AdminRemovalResult result =
      removal.run(scratch / "root", *identity, {scratch / "root/cache", scratch / "root/link/outside"}, auth);
  // The status speaks of the run and not of each path: one refused path still leaves it completed.
  EXPECT_EQ(result.status, AdminRemovalStatus::completed);
  EXPECT_EQ(result.removed, std::vector<std::string>{scratch / "root/cache"});
  EXPECT_EQ(result.failures,
            (std::vector<TrashFailure>{{scratch / "root/link/outside", "a link or a file on the way"}}));
  EXPECT_FALSE(entryExists(scratch / "root/cache"));
  // The unchanged text shows that the tool stopped at the link instead of reaching the file behind
  // it.
  EXPECT_EQ(readText(scratch / "outside"), "keep");
}

}  // namespace
}  // namespace tw
