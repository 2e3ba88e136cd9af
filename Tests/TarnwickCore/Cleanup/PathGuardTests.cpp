/*
 * Checks PathGuard's verdicts on whether a path below a scan root may be deleted or inspected.
 * Most tests walk a table of path, root and expected verdict, expand both strings over a freshly
 * built scratch tree, and ask the guard. Real folders and links exercise the resolving of paths,
 * while textual ones such as /Users/alice need not exist on the machine. The same path can get
 * different verdicts from the resolving judgement and from the one on names alone, so the tables
 * are not interchangeable.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

// Every "@" becomes the canonical scratch folder and every "~" a NUL byte,
// so one table can hold both real and purely textual paths.
std::string expand(std::string_view pattern, const std::string& scratch) {
  // Because of this mapping, a table cannot hold a literal "@" or "~" in a path.
  std::string out;
  for (char c : pattern) {
    if (c == '@') {
      out += scratch;
    } else if (c == '~') {
      // The table fields are C strings, which a NUL written in the literal would cut short.
      // Appending it as a char keeps it inside the string, with the text after it intact.
      out += '\0';
    } else {
      out += c;
    }
  }
  return out;
}

// One judgement of a deletion table: `path` below `root`, in expand()'s
// form.
struct Deletion {
  // Kept in unexpanded form, which is also how a failure message prints it, so the message matches
  // the row in the table.
  const char* path;
  const char* root;
  // The verdict on the entry at the path itself: for a link that is the link, not its target.
  bool deletable;
  const char* why;
};

// The path must exist, or realpath returns null and no string can be built. The result is
// allocated by realpath and freed here. Resolving matters because a temporary folder may itself
// lie behind a link, as /tmp does on macOS, and the expected verdicts should rest only on the
// links a test makes.
std::string canonicalPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Asks both questions of every row, since the answers differ in both directions. The root,
// containers, homes and the inside of bundles may be looked at but not deleted, while a link that
// leads out may be deleted but not followed.
TEST(PathGuard, DecisionTable) {
  ScratchDir scratch;
  const std::string s = canonicalPath(scratch.path());
  testing::makeDirs(s + "/root/a");
  testing::writeFile(s + "/root/a/file.txt", 10);
  // The extension is in capitals, so the bundle is recognised only if case is ignored.
  testing::makeDirs(s + "/root/Tool.APP/bin");
  testing::makeDirs(s + "/outside");
  // Exists on disk beside root, so its row is refused for its scope and not for being missing.
  testing::makeDirs(s + "/root2");
  // The three links lead to a system folder, to a folder out of scope and to a folder inside the
  // root. Together they separate the verdict on a link from the verdict on a path through it.
  ASSERT_EQ(::symlink("/etc", (s + "/root/to-etc").c_str()), 0);
  ASSERT_EQ(::symlink((s + "/outside").c_str(), (s + "/root/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink("a", (s + "/root/to-a").c_str()), 0);

  // For "@/root/to-etc" only the parent is resolved, so the link lies below the root and may go.
  // For "@/root/to-etc/hostname" the parent resolves to /etc, which is out of scope, so both
  // answers are no. Scope compares whole components: "/Users/alice/Projects/" is no prefix of
  // "/Users/alice/Projects2/x". Rows with root "/" have every absolute path in scope, so a refusal
  // there comes from another rule.
  const struct {
    const char* path;
    const char* root;
    bool deletable;
    // Whether what the path leads to may be read. A final link is followed for this, unlike for
    // deletable.
    bool inspectable;
    const char* why;
  } cases[] = {
      // Malformed paths and roots.
      {"root/a/file.txt", "@/root", false, false, "relative"},
      {"@/root/a/./file.txt", "@/root", false, false, "a . component"},
      {"@/root/a/../a/file.txt", "@/root", false, false, "a .. component"},
      {"@/root~/a", "@/root", false, false, "a NUL would make the system act on the root"},
      {"@/root/a/file.txt", "", false, false, "an empty root would put everything in scope"},
      {"@/root/a/file.txt", "root", false, false, "a relative root"},
      // The root of everything and the scan root.
      {"/", "/", false, true, "/ itself"},
      {"//", "/", false, true, "/ written twice"},
      {"@/root", "@/root", false, true, "the scan root itself"},
      {"@/root/", "@/root", false, true, "the scan root with a trailing slash"},
      // Strictly below the scan root, and scope.
      {"@/root/a/file.txt", "@/root", true, true, "a real file below the root"},
      {"@/root/a", "@/root/", true, true, "a root given with a trailing slash"},
      {"@/root/gone/deeper/file", "@/root", true, true, "a vanished path is judged by its text"},
      {"@/root2/x", "@/root", false, false, "a sibling sharing the root's name is out of scope"},
      {"@/outside/x", "@/root", false, false, "out of scope"},
      {"/Users/alice/Projects2/x", "/Users/alice/Projects", false, false, "the prefix carries the slash"},
      {"/Users/alice/Projects/a.o", "/Users/alice/Projects", true, true, "below a textual root"},
      {"/Users/alice/Projects", "/Users/alice/Projects", false, true, "a textual root itself"},
      // Symbolic links are judged by where they lie; their parents are resolved.
      {"@/root/to-etc", "@/root", true, false, "a link to /etc is deletable, following it is not"},
      {"@/root/to-outside", "@/root", true, false, "a link out of scope"},
      {"@/root/to-etc/hostname", "@/root", false, false, "a path through a link lies where the link leads"},
      {"@/root/to-a/file.txt", "@/root", true, true, "a path through a link that stays inside"},
      {"@/root/to-a/file.txt", "@/root/to-a", true, true, "a root given through a link resolves"},
      // Blocked system locations: macOS, then Linux.
      {"/System/Library/x", "/", false, false, "/System"},
      {"//System/Library/x", "/", false, false, "/System behind a doubled slash"},
      {"/usr/bin/env", "/", false, false, "/usr"},
      {"/Library/Caches/x", "/", false, false, "/Library"},
      {"/Library", "/", false, false, "/Library itself"},
      {"/private/var/db/x", "/", false, false, "/private/var/db"},
      {"/Volumes/Backup/x", "/Volumes/Backup", false, false, "another volume, whatever the root"},
      {"/etc", "/", false, false, "/etc"},
      {"/Systemic/x", "/", true, true, "a prefix is a whole component"},
      {"/boot/vmlinuz", "/", false, false, "/boot"},
      {"/proc/self/status", "/", false, false, "/proc"},
      {"/sys/kernel", "/", false, false, "/sys"},
      {"/run/user/1000/x", "/", false, false, "/run"},
      {"/lib/x", "/", false, false, "/lib"},
      {"/lib64/x", "/", false, false, "/lib64"},
      {"/var/lib/dpkg/status", "/", false, false, "/var/lib"},
      {"/snap/core/x", "/", false, false, "/snap"},
      {"/var/cache/apt/x.deb", "/", true, true, "elsewhere in /var"},
      // Inside an application bundle; the bundle itself passes.
      {"/Applications/Foo.app", "/", true, true, "a bundle below /"},
      {"/Applications/Foo.app", "/Applications", true, true, "a bundle below /Applications"},
      {"/Applications/Foo.app/Contents/Resources/x", "/", false, true, "inside a bundle"},
      {"/Users/alice/Downloads/Tool.APP/bin", "/", false, true, "inside a bundle, any case"},
      {"@/root/Tool.APP/bin", "@/root", false, true, "inside a real bundle"},
      // Protected containers.
      {"/Applications", "/", false, true, "/Applications"},
      {"/Users/Shared", "/", false, true, "/Users/Shared"},
      {"/private/tmp", "/", false, true, "/private/tmp"},
      {"/private/var/folders", "/", false, true, "/private/var/folders"},
      {"/private/var/folders/xy/cache.db", "/", true, true, "below /private/var/folders"},
      {"/home", "/", false, true, "/home"},
      {"/root", "/", false, true, "/root"},
      {"/var", "/", false, true, "/var holds /var/lib"},
      {"/tmp", "/", false, true, "/tmp"},
      {"/tmp/x", "/", true, true, "below /tmp"},
      // Homes and their standard folders, on /Users and /home.
      {"/Users", "/", false, true, "/Users"},
      {"/Users/alice", "/", false, true, "a home"},
      {"/Users/alice/Desktop", "/", false, true, "a standard home folder"},
      {"/Users/alice/Desktop/", "/", false, true, "a standard home folder with a slash"},
      {"/Users/alice/library", "/", false, true, "a standard home folder in another case"},
      {"/Users/alice/Desktop/note.txt", "/", true, true, "inside a standard home folder"},
      {"/Users/alice/Library/Caches/x", "/", true, true, "inside a home's caches"},
      {"/Users/alice/Library/Caches/x", "/Users", true, true, "inside a home's caches, root above"},
      {"/Users/alice/Projects", "/", true, true, "not a standard folder"},
      {"/home/alice", "/", false, true, "a Linux home"},
      {"/home/alice/Documents", "/", false, true, "a standard folder of a Linux home"},
      {"/home/alice/Videos", "/", false, true, "Videos"},
      {"/home/alice/Templates", "/", false, true, "Templates"},
      {"/home/alice/.config", "/", false, true, ".config"},
      {"/home/alice/.local", "/", false, true, ".local"},
      {"/home/alice/.cache", "/", false, true, ".cache"},
      {"/home/alice/.cache/thumbnails", "/", true, true, "inside .cache"},
      {"/home/alice/.local/share/x", "/", true, true, "inside .local"},
  };
  // The expanded strings go to the guard and the patterns go to the message, which keeps failures
  // readable whatever the scratch folder is called.
  for (const auto& c : cases) {
    const std::string path = expand(c.path, s);
    const std::string root = expand(c.root, s);
    // No homes are passed, so the machine's own account homes are protected here too. A row
    // expected to be deletable must not name one of them or a standard folder in one.
    EXPECT_EQ(PathGuard::isDeletable(path, root), c.deletable) << c.path << " in " << c.root << ": " << c.why;
    EXPECT_EQ(PathGuard::isInspectable(path, root), c.inspectable) << c.path << " in " << c.root << ": " << c.why;
  }
}

// On the names alone, as the root removal tool asks it of a path it then
// walks to itself through real folders only: nothing is resolved, so a
// path through a link is judged where its names put it, whether anything
// lies behind the link or not (the walk refuses the link); the rules are
// the resolving judgement's.
TEST(PathGuard, AsWalkedJudgesTheNamesAlone) {
  // The counterpart of the decision table for isDeletableAsWalked. Blocked locations, containers,
  // bundles and homes give the same verdicts here, and only paths through links come out
  // differently.
  ScratchDir scratch;
  const std::string s = canonicalPath(scratch.path());
  testing::makeDirs(s + "/root/a");
  testing::makeDirs(s + "/elsewhere/there");
  // The path below this link is refused by the resolving judgement but allowed here, because its
  // names lie under the root.
  ASSERT_EQ(::symlink("/etc", (s + "/root/to-etc").c_str()), 0);
  // A link with real content behind it, so that one row can name something that exists and another
  // something missing, and both must get the same answer.
  ASSERT_EQ(::symlink((s + "/elsewhere").c_str(), (s + "/root/l").c_str()), 0);

  // Slashes are reduced on both sides before comparing, so "@//root///a" under "@/root/" reads as
  // "@/root/a" under "@/root". Dot components are refused, not reduced, and this holds for the
  // root as well: "@/root/." fails even though it names the same folder.
  const Deletion cases[] = {
      {"@/root/to-etc/hostname", "@/root", true, "through a link to /etc: its names lie below the root"},
      {"@/root/l/there/x", "@/root", true, "through a link, something behind it"},
      {"@/root/l/missing/x", "@/root", true, "through a link, nothing behind it"},
      {"@/root/a/file.txt", "@/root", true, "below the root"},
      {"@//root///a", "@/root/", true, "runs of slashes are one"},
      {"@/root", "@/root", false, "the root itself"},
      {"@/root2/x", "@/root", false, "a sibling sharing the root's name"},
      {"@/elsewhere/there", "@/root", false, "outside the root"},
      {"@/root/a/../../elsewhere", "@/root", false, "a .. component"},
      {"@/root/a", "@/root/.", false, "a . in the root"},
      {"@/root~/a", "@/root", false, "a NUL"},
      {"root/a", "@/root", false, "relative"},
      {"@/root/a", "root", false, "a relative root"},
      {"/", "/", false, "/ itself"},
      {"/etc/passwd", "/", false, "a system location"},
      {"/var/lib/dpkg/status", "/", false, "/var/lib"},
      {"/tmp", "/", false, "a protected container"},
      {"/tmp/x", "/", true, "below one"},
      {"/Applications/Foo.app/Contents/x", "/", false, "inside a bundle"},
      {"/home/alice", "/", false, "a home"},
      {"/home/alice/Documents", "/", false, "a standard home folder"},
      {"/home/alice/Documents/x", "/", true, "inside one"},
  };
  for (const auto& c : cases) {
    // Since nothing is resolved, the scratch path has to be canonical on both sides already, which
    // the expansion from one string ensures.
    EXPECT_EQ(PathGuard::isDeletableAsWalked(expand(c.path, s), expand(c.root, s)), c.deletable)
        << c.path << " in " << c.root << ": " << c.why;
  }
}

// The homes the machine knows are protected wherever they lie, as the
// users folders' are: the home itself and its standard folders, never
// what lies deeper. Each home counts as given and canonical: here
// "@/home-link" leads to "@/var/home", as /home does to /var/home on
// image-based systems, and a network path need not resolve at all.
TEST(PathGuard, KnownHomesWhereverTheyLie) {
  // Protection reaches exactly one level into a home. The home and its standard folders are kept,
  // a folder such as projects is not, and anything inside a standard folder may go.
  ScratchDir scratch;
  const std::string s = canonicalPath(scratch.path());
  testing::makeDirs(s + "/var/home/erin/Documents");
  testing::makeDirs(s + "/var/home/erin/.cache/pip");
  testing::writeFile(s + "/var/home/erin/Documents/taxes.pdf", 10);
  // Gives one home two spellings, so a match on the text as given would miss the canonical one.
  ASSERT_EQ(::symlink((s + "/var/home").c_str(), (s + "/home-link").c_str()), 0);
  testing::makeDirs(s + "/elsewhere/me/Desktop");
  // The entries cover an ordinary path, one through a link, one with a trailing slash that need
  // not exist, a canonical one and a relative one. No row lies below the relative entry, and its
  // presence must leave the other verdicts as they are.
  const std::vector<std::string> homes{"/root", expand("@/home-link/erin", s), "/net/fileserver/erin/",
                                       expand("@/elsewhere/me", s), "relative/home"};

  // "@/home-link/erin/.cache" resolves to "@/var/home/erin/.cache", a standard folder of a listed
  // home, so it is kept, while pip one level deeper may go. Making the home itself the scan root
  // lifts nothing. "erin2" shares only the beginning of a name with "erin" and is an ordinary
  // folder.
  const Deletion cases[] = {
      {"/root/Documents", "/", false, "root's home"},
      {"/root/.cache", "/", false, "root's caches folder"},
      {"/root/.cache/pip", "/", true, "inside root's caches"},
      {"/root/projects", "/", true, "not a standard folder"},
      {"@/var/home/erin", "@", false, "a home known through a link, met canonical"},
      {"@/var/home/erin/Documents", "@", false, "its standard folder, canonical"},
      {"@/var/home/erin/documents", "@", false, "in another case"},
      {"@/home-link/erin/.cache", "@", false, "its standard folder, through the link"},
      {"@/var/home/erin/.cache", "@/var/home/erin", false, "the home as the scan root"},
      {"@/var/home/erin/.cache/pip", "@/var/home/erin", true, "inside its caches"},
      {"@/var/home/erin/Documents/taxes.pdf", "@", true, "a file inside Documents"},
      {"/net/fileserver/erin", "/net", false, "a network home that does not resolve"},
      {"/net/fileserver/erin/Downloads", "/net", false, "its standard folder"},
      {"/net/fileserver/erin/Downloads/setup.iso", "/net", true, "a file inside it"},
      {"/net/fileserver/erin2/Downloads", "/net", true, "a sibling that is no one's home"},
      {"@/elsewhere/me", "@", false, "$HOME elsewhere"},
      {"@/elsewhere/me/Desktop", "@", false, "its Desktop"},
      {"@/elsewhere/me/Desktop/note.txt", "@", true, "a file on its Desktop"},
      {"@/elsewhere/Documents", "@", true, "beside a home, not in it"},
      {"/home/alice/Documents", "/", false, "the users folders' homes still count"},
  };
  for (const auto& c : cases) {
    // The list is passed explicitly, so these verdicts do not depend on the accounts of the
    // machine running the test. The last row's home is not in the list and is protected by its
    // place under /home.
    EXPECT_EQ(PathGuard::isDeletable(expand(c.path, s), expand(c.root, s), homes), c.deletable)
        << c.path << " in " << c.root << ": " << c.why;
  }
}

// Without a list of its own the guard knows the machine's homes: the
// password database's people's, root's among them.
TEST(PathGuard, KnowsTheMachinesAccountHomes) {
  // The homes differ between machines, so the test takes whatever the platform reports. With an
  // empty list it would pass without checking anything.
  for (const std::string& home : platform::accountHomes()) {
    // Root "/" puts every home in scope, so a refusal cannot be put down to scope.
    EXPECT_FALSE(PathGuard::isDeletable(home, "/")) << home;
    // The folder need not exist, as a missing path is judged by its text.
    EXPECT_FALSE(PathGuard::isDeletable(home + "/Documents", "/")) << home;
    EXPECT_FALSE(PathGuard::isDeletable(home + "/.cache", "/")) << home;
  }
}

}  // namespace
}  // namespace tw
