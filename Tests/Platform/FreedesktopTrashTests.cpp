/*
 * Takes real files through FreedesktopTrash: into a Trash, through the info record kept beside
 * them, and back to their former path. The location that moveToTrash returns ties the steps
 * together: infoOf derives the record's path from it, recordedOriginal reads the former path
 * through it, and restore takes the item back from it. Refusals are checked from both ends, by the
 * error and by what is still on disk. Tests that need a mount or the desktop's own tools skip
 * themselves where these are missing, and the last test changes the process environment and puts
 * it back.
 */
#include "Platform/FreedesktopTrash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Platform/FolderChain.hpp"
#include "Platform/PathText.hpp"
#include "Support/FileText.hpp"
#include "Support/PutBackHooks.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using testing::entryExists;
using testing::MovedOutHook;
using testing::readText;
using testing::ScratchDir;
using testing::writeText;
using Clock = std::chrono::system_clock;

// Throws when the path does not exist, so it is called only on files and folders already made.
std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

// A record's DeletionDate is local time without a zone, so the expected text is computed rather
// than written out, and the tests hold in any time zone. tm_year counts from 1900 and tm_mon from
// 0: 131 and 2 print as "2031-03".
std::string localDate(Clock::time_point moment) {
  const std::time_t seconds = Clock::to_time_t(moment);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Room for six ints at their widest: 6 times 11 characters, 5 separators and the final NUL make
  // 72.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Works on the text alone, so it also answers for items that are gone. "/t/Trash/files/a.txt"
// gives "/t/Trash/info/a.txt.trashinfo": the suffix is added to the whole name, extension
// included.
std::string infoOf(const std::string& location) {
  const fs::path item(location);
  return (item.parent_path().parent_path() / "info" / (item.filename().string() + ".trashinfo")).string();
}

// A scratch folder holding a home Trash and the items to throw away.
struct Home {
  // Each member below is built from the one before it, and members are initialised in the order
  // they are declared, so this order must be kept.
  ScratchDir scratch;
  std::string root = canonical(scratch.path());
  // Nothing creates this folder here: the first successful move does. It lies under "data" so that
  // a desktop tool given XDG_DATA_HOME=root/data looks at the same Trash.
  std::string homeTrash = root + "/data/Trash";
  FreedesktopTrash trash{homeTrash};
  // A fixed moment, so that the whole text of a record can be compared.
  Clock::time_point when = Clock::from_time_t(1715950000);
};

TEST(FreedesktopTrash, HomeTrashRecordsEachItemUnderAUniqueName) {
  Home home;
  // The binary content is given with its length, as it starts with a NUL and would otherwise end
  // up empty.
  testing::plant(home.root, {{"items/report 100%.txt", "one"},
                             {"other/report 100%.txt", "two"},
                             {"items/café ü.txt", "three"},
                             {"items/folder/inner/deep.bin", std::string("\0\1\2", 3)}});
  ASSERT_EQ(::symlink("/etc", (home.root + "/items/link").c_str()), 0);

  // The order of the rows matters: the second "report 100%.txt" gets ".2" only because the first
  // is already in the Trash. The recorded path is percent-encoded byte by byte, so a space becomes
  // %20, "%" becomes %25 and "é", two bytes in UTF-8, becomes %C3%A9, while slashes stay.
  const struct {
    const char* original;
    const char* trashName;
    const char* recorded;
  } cases[] = {
      {"/items/report 100%.txt", "report 100%.txt", "/items/report%20100%25.txt"},
      {"/other/report 100%.txt", "report 100%.txt.2", "/other/report%20100%25.txt"},
      {"/items/café ü.txt", "café ü.txt", "/items/caf%C3%A9%20%C3%BC.txt"},
      {"/items/folder", "folder", "/items/folder"},
      {"/items/link", "link", "/items/link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original);
    const std::string original = home.root + c.original;
    const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
    ASSERT_TRUE(moved.ok()) << moved.description;
    EXPECT_EQ(moved.location, home.homeTrash + "/files/" + c.trashName);
    EXPECT_FALSE(entryExists(original));
    // The record of a home Trash holds the absolute path. The root is compared as it is, so the
    // scratch path must not contain characters that would be escaped.
    EXPECT_EQ(readText(infoOf(moved.location)),
              "[Trash Info]\nPath=" + home.root + c.recorded + "\nDeletionDate=" + localDate(home.when) + "\n");
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(moved.location), original);
  }
  // Two items of the same name must keep their own contents; a mere check that both names exist
  // would not notice one overwriting the other.
  EXPECT_EQ(readText(home.homeTrash + "/files/report 100%.txt"), "one");
  EXPECT_EQ(readText(home.homeTrash + "/files/report 100%.txt.2"), "two");
  EXPECT_EQ(readText(home.homeTrash + "/files/folder/inner/deep.bin"), std::string("\0\1\2", 3));
  // The link itself went, not what it points to.
  EXPECT_TRUE(fs::is_symlink(home.homeTrash + "/files/link"));
  EXPECT_TRUE(entryExists("/etc"));
}

// On Linux a file name has at most 255 bytes, and ".trashinfo" takes 10 of them, so a name in the
// Trash can have 245. With ".2" appended, 243 are left for the original name.
TEST(FreedesktopTrash, NamesTooLongForTheirInfoFileAreCutWholeCharactersAtATime) {
  Home home;
  testing::makeDirs(home.root + "/a");
  testing::makeDirs(home.root + "/b");
  const std::string longest(NAME_MAX, 'n');
  // At 245 bytes this name just fits the first time. The second time a cut at 243 would fall
  // between the two bytes of "é", so the whole character goes and 242 bytes remain before ".2".
  const std::string accented = std::string(242, 'a') + "\xC3\xA9" + "b";  // 245 bytes, "é" at 242
  const struct {
    std::string name;
    std::string firstName;
    std::string secondName;
  } cases[] = {
      {longest, std::string(245, 'n'), std::string(243, 'n') + ".2"},
      {accented, accented, std::string(242, 'a') + ".2"},
  };
  for (const auto& c : cases) {
    writeText(home.root + "/a/" + c.name, "first");
    writeText(home.root + "/b/" + c.name, "second");
    const TrashMoveResult first = home.trash.moveToTrash(home.root + "/a/" + c.name, home.when);
    const TrashMoveResult second = home.trash.moveToTrash(home.root + "/b/" + c.name, home.when);
    ASSERT_TRUE(first.ok() && second.ok()) << first.description << second.description;
    EXPECT_EQ(first.location, home.homeTrash + "/files/" + c.firstName);
    EXPECT_EQ(second.location, home.homeTrash + "/files/" + c.secondName);
    // Only the name in the Trash is cut; the record still holds the full former name, so the item
    // can go back under it.
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(second.location), home.root + "/b/" + c.name);
    EXPECT_EQ(readText(second.location), "second");
  }
}

TEST(FreedesktopTrash, RecordedOriginalReadsOnlyWellFormedRecords) {
  ScratchDir scratch;
  const std::string root = canonical(scratch.path());
  const std::string good = "[Trash Info]\nPath=/a/b%20c\nDeletionDate=2024-05-17T10:00:00\n";
  // The raw NUL row gives its length, 22, because a plain literal would end at the NUL: 13 bytes
  // for the group line, 7 for "Path=/a", then the NUL and "b".
  const struct {
    const char* trash;  // below root
    std::optional<std::string> info;      // absent: no info file
    std::optional<std::string> expected;  // "@" stands for root
    const char* why;
  } cases[] = {
      {"T", good.c_str(), "/a/b c", "an absolute record"},
      {"T", "# note\n\n[Trash Info]\n Path = /a//b/ \n", "/a/b", "comments, spaces and slashes"},
      {"T", "[Trash Info]\nDeletionDate=x\nPath=dir/f\n", "@/dir/f", "relative to the folder holding the Trash"},
      {".Trash/0", "[Trash Info]\nPath=dir/f\n", "@/dir/f", "relative to the top of a shared Trash"},
      {"T", "Path=/a\n", std::nullopt, "no group"},
      {"T", "[Other]\nPath=/a\n", std::nullopt, "another group first"},
      {"T", "[Trash Info]\nDeletionDate=x\n[Other]\nPath=/a\n", std::nullopt, "Path in another group"},
      {"T", "[Trash Info]\nPath=/a%2\n", std::nullopt, "a broken escape"},
      {"T", "[Trash Info]\nPath=/a%zz\n", std::nullopt, "a non-hex escape"},
      {"T", "[Trash Info]\nPath=/a%00b\n", std::nullopt, "an escaped NUL"},
      {"T", std::string("[Trash Info]\nPath=/a\0b\n", 22), std::nullopt, "a raw NUL"},
      {"T", "[Trash Info]\nPath=\n", std::nullopt, "an empty path"},
      {"T", "[Trash Info]\nDeletionDate=x\n", std::nullopt, "no path"},
      {"T", std::nullopt, std::nullopt, "no info file"},
  };
  // Most cases share the folder "T", so each item gets a name of its own. Otherwise a record left
  // by an earlier case could answer for the one that has no info file.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string trash = root + "/" + c.trash;
    const std::string name = "item" + std::to_string(n++);
    testing::makeDirs(trash + "/files");
    testing::makeDirs(trash + "/info");
    // A shared Trash is only one when its folder is sticky.
    if (std::string_view(c.trash).starts_with(".Trash/")) {
      ASSERT_EQ(::chmod((root + "/.Trash").c_str(), 01777), 0);
    }
    writeText(trash + "/files/" + name, "x");
    if (c.info) writeText(trash + "/info/" + name + ".trashinfo", *c.info);
    std::optional<std::string> expected = c.expected;
    // "@/dir/f" becomes root + "/dir/f". Both layouts resolve to the root: "T" lies directly in
    // it, and for ".Trash/0" the top is two levels up.
    if (expected && expected->front() == '@') expected = root + expected->substr(1);
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(trash + "/files/" + name), expected);
  }

  // Only an item directly in a "files" folder has a record, and the record
  // must be a plain file.
  testing::makeDirs(root + "/L/files");
  testing::makeDirs(root + "/L/info");
  writeText(root + "/L/files/x", "x");
  writeText(root + "/L/real.trashinfo", good);
  // The link leads to a well-formed record, so only its being a link can make the answer empty.
  ASSERT_EQ(::symlink((root + "/L/real.trashinfo").c_str(), (root + "/L/info/x.trashinfo").c_str()), 0);
  // "y" has a good record in info/, but the item itself lies beside files/ and not in it.
  writeText(root + "/L/info/y.trashinfo", good);
  writeText(root + "/L/y", "y");
  EXPECT_EQ(FreedesktopTrash::recordedOriginal(root + "/L/files/x"), std::nullopt);
  EXPECT_EQ(FreedesktopTrash::recordedOriginal(root + "/L/y"), std::nullopt);
  EXPECT_EQ(FreedesktopTrash::recordedOriginal("relative/files/x"), std::nullopt);
  EXPECT_EQ(FreedesktopTrash::recordedOriginal("/"), std::nullopt);
}

// One location goes through its whole life here: refused while the former path is occupied,
// restored once that is free, and unknown afterwards.
TEST(FreedesktopTrash, RestoreNeverReplacesAndDropsTheRecord) {
  Home home;
  const std::string original = home.root + "/kept.txt";
  writeText(original, "trashed");
  const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
  ASSERT_TRUE(moved.ok()) << moved.description;

  writeText(original, "newcomer");
  // A refusal must change nothing on either side, since the item and its record are needed for the
  // later attempt with the same location.
  EXPECT_EQ(FreedesktopTrash::restore(moved.location, original), EEXIST);
  EXPECT_EQ(readText(original), "newcomer");
  EXPECT_EQ(readText(moved.location), "trashed");
  EXPECT_TRUE(entryExists(infoOf(moved.location)));

  ASSERT_EQ(::unlink(original.c_str()), 0);
  EXPECT_EQ(FreedesktopTrash::restore(moved.location, original), 0);
  EXPECT_EQ(readText(original), "trashed");
  EXPECT_FALSE(entryExists(moved.location));
  EXPECT_FALSE(entryExists(infoOf(moved.location)));
  // The first restore used the item up, so the location no longer names anything.
  EXPECT_EQ(FreedesktopTrash::restore(moved.location, original), ENOENT);
}

TEST(FreedesktopTrash, PutBackNeverFollowsALinkOnTheWayToTheFormerPath) {
  Home home;
  testing::makeDirs(home.root + "/items");
  // The folder behind the links really exists and could take the item, so a put-back that followed
  // a link would succeed here instead of failing for want of a folder.
  testing::makeDirs(home.root + "/outside/items");
  ASSERT_EQ(::symlink((home.root + "/outside").c_str(), (home.root + "/up").c_str()), 0);
  ASSERT_EQ(::symlink((home.root + "/outside/items").c_str(), (home.root + "/via").c_str()), 0);
  const std::string original = home.root + "/items/a";
  writeText(original, "a");
  const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
  ASSERT_TRUE(moved.ok()) << moved.description;

  // The path with ".." answers EINVAL although it goes on through the link "via", and a relative
  // path is refused in the same way. ELOOP is left for paths that are well formed but cross a
  // link.
  const struct {
    std::string given;
    int error;
  } cases[] = {
      {home.root + "/via/a", ELOOP},       // the folder itself is a link
      {home.root + "/up/items/a", ELOOP},  // a link further up
      {home.root + "/items/../via/a", EINVAL},
      {"items/a", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(FreedesktopTrash::restore(moved.location, c.given), c.error);
    EXPECT_EQ(readText(moved.location), "a");
    EXPECT_TRUE(entryExists(infoOf(moved.location)));
  }
  // Looked at after all the refusals: nothing may have landed behind the links, not even under
  // another name.
  EXPECT_TRUE(fs::is_empty(home.root + "/outside/items"));
  // The same item still goes back by its real path, which shows that the refusals came from the
  // paths given and not from the state of the Trash.
  EXPECT_EQ(FreedesktopTrash::restore(moved.location, original), 0);
  EXPECT_EQ(readText(original), "a");
}

TEST(FreedesktopTrash, PutBackUsesOnlyATrashWhoseFoldersAreItsOwn) {
  ScratchDir scratch;
  const std::string root = canonical(scratch.path());
  // The per-user folders ".Trash/<uid>" and ".Trash-<uid>" carry the numeric id of the user who is
  // using them.
  const std::string uid = std::to_string(::geteuid());
  // Leaves a link where the folder was, so everything in it can still be reached by the old path.
  // What makes the Trash unusable is then the link alone, not missing contents.
  const auto moveAway = [](const std::string& from, const std::string& to) {
    testing::makeDirs(fs::path(to).parent_path().string());
    fs::rename(from, to);
    ASSERT_EQ(::symlink(to.c_str(), from.c_str()), 0);
  };
  // Each case lays out a Trash at `trash` below its own folder and then
  // spoils it; "outside" is where a link leads.
  const struct {
    const char* why;
    std::string trash;
    std::function<void(const std::string& base, const std::string& trash)> spoil;
    bool usable;
  } cases[] = {
      {"a home Trash", "Trash", [](auto&, auto&) {}, true},
      {"a sticky shared Trash", ".Trash/" + uid, [](auto&, auto&) {}, true},
      {"a Trash of the top folder", ".Trash-" + uid, [](auto&, auto&) {}, true},
      {"files/ is a link", "Trash",
       [&](auto& base, auto& trash) { moveAway(trash + "/files", base + "/outside/files"); }, false},
      {"info/ is a link", "Trash", [&](auto& base, auto& trash) { moveAway(trash + "/info", base + "/outside/info"); },
       false},
      {"the Trash is a link", "Trash", [&](auto& base, auto& trash) { moveAway(trash, base + "/outside/Trash"); },
       false},
      {"a home Trash of someone else", "Trash", [](auto&, auto& trash) { ::chown(trash.c_str(), 4321, 4321); },
       false},
      {"a top folder's Trash of someone else", ".Trash-" + uid,
       [](auto&, auto& trash) { ::chown(trash.c_str(), 4321, 4321); }, false},
      {"a shared folder without the sticky bit", ".Trash/" + uid,
       [](auto& base, auto&) { ::chmod((base + "/.Trash").c_str(), 0777); }, false},
      {"a shared folder that is a link", ".Trash/" + uid,
       [&](auto& base, auto&) { moveAway(base + "/.Trash", base + "/outside/.Trash"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case gets a tree of its own, as spoiling moves folders and changes owners and modes.
    const std::string base = root + "/case" + std::to_string(n++);
    const std::string trash = base + "/" + c.trash;
    const std::string original = base + "/home/item";
    testing::makeDirs(base + "/home");
    testing::makeDirs(trash + "/files");
    testing::makeDirs(trash + "/info");
    if (c.trash.starts_with(".Trash/")) {
      // Every shared Trash starts out sticky, including the one that loses the bit when it is
      // spoiled.
      ASSERT_EQ(::chmod((base + "/.Trash").c_str(), 01777), 0);
    }
    const std::string location = trash + "/files/item";
    // The Trash is filled by hand and in full before it is spoiled, so that item and record would
    // be good for a put-back if it were not for the one thing changed.
    writeText(location, "in the Trash");
    writeText(infoOf(location), "[Trash Info]\nPath=" + original + "\n");
    c.spoil(base, trash);
    // Where the item and its record really lie, links resolved.
    const std::string itemAt = canonical(location);
    const std::string recordAt = canonical(infoOf(location));

    if (c.usable) {
      EXPECT_EQ(FreedesktopTrash::recordedOriginal(location), original);
      EXPECT_EQ(FreedesktopTrash::restore(location, original), 0);
      EXPECT_EQ(readText(original), "in the Trash");
      EXPECT_FALSE(entryExists(recordAt));
      continue;
    }
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(location), std::nullopt);
    // The error depends on what is wrong with the folders, so only failure is asked for. The
    // checks after it show that the item and its record stayed where they really lie.
    EXPECT_NE(FreedesktopTrash::restore(location, original), 0);
    EXPECT_FALSE(entryExists(original));
    EXPECT_EQ(readText(itemAt), "in the Trash");
    EXPECT_TRUE(entryExists(recordAt));
  }
}

// trashUnavailable separates the two kinds of failure: false when the item itself is at fault, as
// when it is missing or its folder refuses, true when there is no Trash that can take it.
TEST(FreedesktopTrash, FailuresTellTheItemFromTheTrash) {
  Home home;
  const std::string item = home.root + "/item";

  // The item is missing.
  TrashMoveResult moved = home.trash.moveToTrash(item, home.when);
  EXPECT_EQ(moved.error, ENOENT);
  EXPECT_FALSE(moved.trashUnavailable);
  EXPECT_FALSE(moved.description.empty());
  EXPECT_TRUE(moved.location.empty());

  // No home Trash, or one that cannot be made: the item stays.
  writeText(item, "x");
  for (const char* homeTrash : {"", "relative/Trash"}) {
    moved = FreedesktopTrash(homeTrash).moveToTrash(item, home.when);
    EXPECT_TRUE(moved.trashUnavailable) << homeTrash;
  }
  testing::makeDirs(home.root + "/data");
  // A plain file at this path keeps the Trash folder from being made.
  writeText(home.homeTrash, "a file where the Trash should be");
  moved = home.trash.moveToTrash(item, home.when);
  EXPECT_TRUE(moved.trashUnavailable);
  EXPECT_NE(moved.error, 0);
  EXPECT_EQ(readText(item), "x");
  // Each obstacle is removed before the next is set up, so that every refusal has a single cause.
  ASSERT_EQ(::unlink(home.homeTrash.c_str()), 0);

  // Nor is a home Trash used that is a link or someone else's: put-back
  // would refuse what went there.
  testing::makeDirs(home.root + "/elsewhere");
  ASSERT_EQ(::symlink((home.root + "/elsewhere").c_str(), home.homeTrash.c_str()), 0);
  moved = home.trash.moveToTrash(item, home.when);
  EXPECT_TRUE(moved.trashUnavailable);
  EXPECT_TRUE(fs::is_empty(home.root + "/elsewhere"));
  ASSERT_EQ(::unlink(home.homeTrash.c_str()), 0);
  testing::makeDirs(home.homeTrash);
  // Giving a folder to another user needs privilege, so this part of the test depends on running
  // as root.
  ASSERT_EQ(::chown(home.homeTrash.c_str(), 4321, 4321), 0);
  moved = home.trash.moveToTrash(item, home.when);
  EXPECT_TRUE(moved.trashUnavailable);
  EXPECT_EQ(readText(item), "x");
  // The refusal has to come before anything is written: not even files/ and info/ may appear in a
  // folder of someone else's.
  EXPECT_TRUE(fs::is_empty(home.homeTrash));
  // rmdir takes only an empty folder. Once it is gone, the move below can make a Trash of its own.
  ASSERT_EQ(::rmdir(home.homeTrash.c_str()), 0);

  // The item's folder may not be changed: the item's own refusal, and no
  // record is left behind for it.
  testing::makeDirs(home.root + "/locked");
  writeText(home.root + "/locked/f", "y");
  ASSERT_EQ(::chmod((home.root + "/locked").c_str(), 0555), 0);
  // Moving an item out needs write permission on its folder. Root passes such mode checks through
  // CAP_DAC_OVERRIDE, so without this wrapper the move would succeed and there would be no refusal
  // to look at.
  testing::runWithoutDacOverride([&] { moved = home.trash.moveToTrash(home.root + "/locked/f", home.when); });
  EXPECT_EQ(moved.error, EACCES);
  EXPECT_FALSE(moved.trashUnavailable);
  EXPECT_EQ(readText(home.root + "/locked/f"), "y");
  // is_empty throws when the folder does not exist, so this also shows that the Trash had been set
  // up and the failure came from the item's side.
  EXPECT_TRUE(fs::is_empty(home.homeTrash + "/info"));
}

// A rename cannot cross file systems, so an item on another disk goes to a Trash at the top of
// that disk. ".Trash/<uid>" is used when ".Trash" is a real folder with the sticky bit, and
// ".Trash-<uid>" otherwise. When that one cannot be used either, the move fails and does not fall
// back on the home Trash.
TEST(FreedesktopTrash, ItemsOnAnotherFileSystemUseTheTrashAtItsTop) {
  ScratchDir scratch;
  const std::string root = canonical(scratch.path());
  const std::string mnt = root + "/mnt";
  auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, mnt);
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here";
  const FreedesktopTrash trash(root + "/data/Trash");
  const Clock::time_point when = Clock::from_time_t(1715950000);
  const std::string uid = std::to_string(::geteuid());
  const std::string own = mnt + "/.Trash-" + uid;
  const std::string shared = mnt + "/.Trash/" + uid;
  ASSERT_EQ(::symlink(mnt.c_str(), (root + "/to-mnt").c_str()), 0);
  testing::makeDirs(root + "/sticky");
  // The target of the linked ".Trash" is sticky itself, so that case can fail the check only by
  // being a link.
  ASSERT_EQ(::chmod((root + "/sticky").c_str(), 01777), 0);

  const struct {
    const char* why;
    std::function<void()> prepare;
    const char* given;     // the path as the caller has it, below root
    std::string trashDir;  // empty: no Trash can be used
  } cases[] = {
      {"no shared folder", [] {}, "/mnt/sub/f", own},
      {"a sticky shared folder", [&] { ::mkdir((mnt + "/.Trash").c_str(), 01777); }, "/mnt/sub/f", shared},
      {"a shared folder without the sticky bit", [&] { ::mkdir((mnt + "/.Trash").c_str(), 0777); }, "/mnt/sub/f",
       own},
      {"a shared folder that is a link", [&] { ::symlink((root + "/sticky").c_str(), (mnt + "/.Trash").c_str()); },
       "/mnt/sub/f", own},
      {"reached through a link", [] {}, "/to-mnt/sub/f", own},
      {"a per-user Trash that is a file", [&] { writeText(own, "x"); }, "/mnt/sub/f", ""},
      {"a per-user Trash of someone else",
       [&] {
         ::mkdir(own.c_str(), 0700);
         ::chown(own.c_str(), 4321, 4321);
       },
       "/mnt/sub/f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::error_code ignored;
    // Both possible Trash folders are cleared so that no case inherits one. remove_all removes a
    // link and not its target, so "sticky" outlives the case that links to it.
    fs::remove_all(mnt + "/.Trash", ignored);
    fs::remove_all(own, ignored);
    testing::makeDirs(mnt + "/sub");
    // Each case writes its own text, so a file left over from another case cannot pass for this
    // one.
    writeText(mnt + "/sub/f", c.why);
    c.prepare();

    const std::string given = root + c.given;
    const TrashMoveResult moved = trash.moveToTrash(given, when);
    if (c.trashDir.empty()) {
      EXPECT_TRUE(moved.trashUnavailable);
      EXPECT_EQ(readText(mnt + "/sub/f"), c.why);
      continue;
    }
    ASSERT_TRUE(moved.ok()) << moved.description;
    // The name has no ".2" because the Trash folders were cleared before this case.
    EXPECT_EQ(moved.location, c.trashDir + "/files/f");
    // Recorded relative to the top, so the disk may be mounted elsewhere.
    EXPECT_EQ(readText(infoOf(moved.location)),
              "[Trash Info]\nPath=sub/f\nDeletionDate=" + localDate(when) + "\n");
    // The relative "sub/f" is resolved against the folder at the top of the disk. An item given as
    // "/to-mnt/sub/f" is therefore recorded by its real path, without the link.
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(moved.location), mnt + "/sub/f");
    // Put-back follows no link on the way: only the real path takes it.
    if (given != mnt + "/sub/f") {
      // This refusal comes first on purpose: it has to leave the item in the Trash for the
      // put-back by the real path that follows.
      EXPECT_EQ(FreedesktopTrash::restore(moved.location, given), ELOOP);
    }
    EXPECT_EQ(FreedesktopTrash::restore(moved.location, mnt + "/sub/f"), 0);
    EXPECT_EQ(readText(mnt + "/sub/f"), c.why);
  }
  // Holds after all cases, including those where the disk offered no usable Trash.
  EXPECT_FALSE(entryExists(root + "/data/Trash"));
}

// Runs a command and returns its standard output; absent when it fails.
std::optional<std::string> outputOf(const std::string& command) {
  // The command goes through a shell, so callers have to quote the paths they put into it.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
  // with code 0. Output already read is dropped otherwise, so a partial listing is not taken for a
  // whole one.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// gio prints the bytes of an original path outside ASCII as "\xHH".
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure that two characters follow "\x". For "\xC3\xA9", 8 characters long, i =
    // 0 gives the byte C3 and moves on to 4, where 4 + 3 < 8 still holds and A9 follows. A shorter
    // tail is copied as it stands.
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

TEST(FreedesktopTrash, TheDesktopsOwnToolsListAndRestoreWhatWeTrash) {
  if (!testing::runQuietly("command -v gio >/dev/null && command -v dbus-run-session")) {
    GTEST_SKIP() << "gio or dbus-run-session is missing";
  }
  Home home;
  // Serves as HOME for the commands below, so that they leave the real one alone.
  testing::makeDirs(home.root + "/home");
  testing::plant(home.root, {{"items/plain.txt", "plain"},
                             {"items/with space & 100%.txt", "spaced"},
                             {"items/ü.txt", "accented"},
                             {"items/dir/in.txt", "inside"}});
  std::map<std::string, std::string> trashedAt;
  // "dir" is trashed as a whole and makes one entry; the file inside it gets neither a record nor
  // a line in the listing.
  for (const char* name : {"plain.txt", "with space & 100%.txt", "ü.txt", "dir"}) {
    const std::string original = home.root + "/items/" + name;
    const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
    ASSERT_TRUE(moved.ok()) << moved.description;
    trashedAt[original] = moved.location;
  }

  // The Trash is served by the desktop's file system daemon, which needs a
  // session bus of its own; HOME keeps its caches in the scratch folder.
  const std::string gio = "cd '" + home.root + "' && XDG_DATA_HOME='" + home.root + "/data' HOME='" + home.root +
                          "/home' timeout 60 dbus-run-session -- gio trash ";
  const std::optional<std::string> listing = outputOf(gio + "--list 2>/dev/null");
  if (!listing) GTEST_SKIP() << "gio cannot reach the Trash here (is gvfs installed?)";

  std::map<std::string, std::string> uriOf;  // original path -> trash:// URI
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    uriOf[unescaped(line.substr(tab + 1))] = line.substr(0, tab);
  }
  // Equal counts, together with finding every original below, show that the listing holds exactly
  // what was trashed. It also guards the uriOf[...] lookups, which would quietly add an empty URI
  // for a missing path.
  ASSERT_EQ(uriOf.size(), trashedAt.size()) << *listing;
  for (const auto& [original, location] : trashedAt) EXPECT_TRUE(uriOf.count(original)) << original;

  // Only names in ASCII are restored here: this gio restores others to
  // the escaped text it prints.
  const std::string spaced = home.root + "/items/with space & 100%.txt";
  ASSERT_TRUE(outputOf(gio + "--restore '" + uriOf[spaced] + "' 2>/dev/null"));
  EXPECT_EQ(readText(spaced), "spaced");
  EXPECT_FALSE(entryExists(trashedAt[spaced]));
  // The other tool removes our record along with the item, so it recognised the two as a pair.
  EXPECT_FALSE(entryExists(infoOf(trashedAt[spaced])));
  const std::string dir = home.root + "/items/dir";
  ASSERT_TRUE(outputOf(gio + "--restore '" + uriOf[dir] + "' 2>/dev/null"));
  EXPECT_EQ(readText(dir + "/in.txt"), "inside");
}

// The item's folder moved away while the item was on its way into it, and
// its name in the Trash taken meanwhile by an item without a record: it goes
// back to the Trash under a fresh name with the record it had, the record at
// the old name goes with it, and the answer says where it is. When not even
// a fresh name can be written, it stays in the folder moved away, and the
// answer names that folder where it now is.
TEST(FreedesktopTrash, AnItemWhosePlaceMovedMeanwhileGoesBackToTheTrashUnderAFreeName) {
  const struct {
    const char* name;
    bool nameTaken;
    bool infoLocked;  // no info file can be written
    const char* location;  // below the scratch folder, where the item lies after the restore
    bool inTrash;
  } cases[] = {
      {"its name still free", false, false, "/data/Trash/files/a", true},
      {"its name taken", true, false, "/data/Trash/files/a.2", true},
      {"its name taken and the Trash closed", true, true, "/moved/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const std::string original = home.root + "/items/dir/a";
    testing::plant(home.root, {{"items/dir/a", "bytes"}});
    const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
    ASSERT_TRUE(moved.ok()) << moved.description;
    // Kept as text before anything moves, to show later that the record was carried over and not
    // written anew with another date.
    const std::string record = readText(infoOf(moved.location));
    // The chain is opened while the folder is still in its place. It goes on holding that same
    // folder after the rename, which is how the item can end up in "/moved".
    FolderChain parent;
    ASSERT_EQ(parent.descendPath(home.root + "/items/dir", /*make=*/false), 0);

    TrashRestoreResult result;
    {
      // Runs in the middle of the restore, when the item has left its name in the Trash and that
      // name can be taken. The surrounding block ends the hook's life before the ordinary restore
      // further down.
      const MovedOutHook hook([&](const std::string& location) {
        EXPECT_EQ(location, moved.location);
        fs::rename(home.root + "/items/dir", home.root + "/moved");
        // The newcomer gets no record, so the one still lying at this name belongs to the item
        // that is out.
        if (c.nameTaken) writeText(moved.location, "newcomer");
        // Without write permission on info/ no new record can be made, which rules out a fresh
        // name such as "a.2".
        if (c.infoLocked) fs::permissions(home.homeTrash + "/info", fs::perms::owner_read | fs::perms::owner_exec);
      });
      // As root the write to the closed info/ would succeed in spite of its mode, so the restore
      // runs without that privilege.
      testing::runWithoutDacOverride([&] { result = FreedesktopTrash::restoreInto(moved.location, parent, "a"); });
    }
    // Opened again before the checks, so that the later restore can remove its record and the
    // scratch folder can be cleared.
    fs::permissions(home.homeTrash + "/info", fs::perms::owner_all);

    // The error is the same in all three cases; only location and inTrash tell the caller where
    // the item ended up.
    EXPECT_EQ(result.error, ESTALE);
    const std::string location = home.root + c.location;
    // In the last case this is "/moved/a", although the chain was opened as "/items/dir": the
    // answer has to follow the folder, not the path it was reached by.
    EXPECT_EQ(result.location, location);
    EXPECT_EQ(result.inTrash, c.inTrash);
    EXPECT_EQ(readText(location), "bytes");
    if (c.nameTaken) {
      EXPECT_EQ(readText(moved.location), "newcomer");
    }
    if (c.inTrash) {
      EXPECT_EQ(readText(infoOf(location)), record) << "its own record, deletion date and all";
      // With the name free, the item is back at "a" and its record stays there. With the name
      // taken, the item is at "a.2" and a record left at "a" would give the newcomer a false
      // former path.
      EXPECT_EQ(entryExists(infoOf(moved.location)), !c.nameTaken) << "the old record would name the newcomer";
      // It comes back from where it is said to be once its folder is back.
      fs::rename(home.root + "/moved", home.root + "/items/dir");
      EXPECT_EQ(FreedesktopTrash::restore(location, original), 0);
      EXPECT_EQ(readText(original), "bytes");
    } else {
      EXPECT_EQ(readText(infoOf(moved.location)), record) << "the item keeps its record while it is out";
    }
  }
}

// What went back to the Trash under a fresh name is the desktop's to list
// and restore like any item we trash.
TEST(FreedesktopTrash, TheDesktopsOwnToolsListAndRestoreAnItemGivenAFreshName) {
  if (!testing::runQuietly("command -v gio >/dev/null && command -v dbus-run-session")) {
    GTEST_SKIP() << "gio or dbus-run-session is missing";
  }
  Home home;
  testing::makeDirs(home.root + "/home");
  const std::string original = home.root + "/items/dir/a";
  testing::plant(home.root, {{"items/dir/a", "bytes"}});
  const TrashMoveResult moved = home.trash.moveToTrash(original, home.when);
  ASSERT_TRUE(moved.ok()) << moved.description;
  FolderChain parent;
  ASSERT_EQ(parent.descendPath(home.root + "/items/dir", /*make=*/false), 0);
  TrashRestoreResult result;
  {
    // The same situation as the "name taken" case above, produced here to see what another program
    // makes of the result.
    const MovedOutHook hook([&](const std::string&) {
      fs::rename(home.root + "/items/dir", home.root + "/moved");
      writeText(moved.location, "newcomer");
    });
    result = FreedesktopTrash::restoreInto(moved.location, parent, "a");
  }
  // Has to hold before going on, as the commands below ask for "a.2" by name.
  ASSERT_EQ(result.location, home.homeTrash + "/files/a.2");
  // The original path needs its folder again before the item can be put back there.
  fs::rename(home.root + "/moved", home.root + "/items/dir");

  // XDG_DATA_HOME makes the tool use this test's home Trash. The paths stand in single quotes, so
  // the scratch root must not contain one, and the timeout ends a session that hangs after 60
  // seconds.
  const std::string gio = "cd '" + home.root + "' && XDG_DATA_HOME='" + home.root + "/data' HOME='" + home.root +
                          "/home' timeout 60 dbus-run-session -- gio trash ";
  const std::optional<std::string> listing = outputOf(gio + "--list 2>/dev/null");
  if (!listing) GTEST_SKIP() << "gio cannot reach the Trash here (is gvfs installed?)";
  // The tab and the line end are part of the search, so the URI and the whole original path must
  // match, not just the beginning of a longer one.
  EXPECT_NE(listing->find("trash:///a.2\t" + original + "\n"), std::string::npos) << *listing;
  ASSERT_TRUE(outputOf(gio + "--restore trash:///a.2 2>/dev/null"));
  EXPECT_EQ(readText(original), "bytes");
  EXPECT_FALSE(entryExists(result.location));
  // Restoring "a.2" must not touch the other item, which holds the name the first one had.
  EXPECT_EQ(readText(moved.location), "newcomer");
}

TEST(FreedesktopTrash, TheHomeTrashFollowsTheDataHome) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const char* savedHome = std::getenv("HOME");
  // The values are copied because getenv returns a pointer into the environment, which the setenv
  // and unsetenv calls below may invalidate. An absent value stands for a variable that was not
  // set, as opposed to one set to an empty text.
  const std::optional<std::string> xdg = savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
  const std::optional<std::string> homeDir = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  // The password database stands in only for a HOME that is unset or not
  // absolute.
  const std::optional<std::string> database = realUserHome();
  // When the password database gives no home either, the expected answer is that there is no home
  // Trash.
  const std::optional<std::string> fromDatabase =
      database ? std::optional<std::string>(*database + "/.local/share/Trash") : std::nullopt;
  // An absolute XDG_DATA_HOME wins, even without HOME. A relative or empty one counts as unset,
  // and the same rule then applies to HOME before the database is asked. Slashes at the end are
  // dropped, so "/x/data/" and "/x/data" give the same Trash.
  const struct {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::optional<std::string> expected;
  } cases[] = {
      {"/x/data", "/h", "/x/data/Trash"},
      {"/x/data/", "/h", "/x/data/Trash"},
      {"/x/data", nullptr, "/x/data/Trash"},
      {"relative", "/h", "/h/.local/share/Trash"},
      {nullptr, "/h/", "/h/.local/share/Trash"},
      {nullptr, nullptr, fromDatabase},
      {"", nullptr, fromDatabase},
      {nullptr, "relative", fromDatabase},
      {nullptr, "", fromDatabase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "unset") + " " + (c.home ? c.home : "unset"));
    for (const auto& [name, value] : {std::pair{"XDG_DATA_HOME", c.xdg}, std::pair{"HOME", c.home}}) {
      // Both variables are set or removed for every case, so nothing carries over from the one
      // before.
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    EXPECT_EQ(FreedesktopTrash::defaultHomeTrash(), c.expected);
    // Without a home Trash the object is still made, with an empty path; moveToTrash then reports
    // trashUnavailable, as the test on failures shows.
    EXPECT_EQ(FreedesktopTrash::forCurrentUser().homeTrash(), c.expected.value_or(""));
    // Beside the program's own data folder, whatever the rule.
    if (const std::optional<std::string> data = currentUserDataFolder()) {
      // Ties the two rules together: should the data folder and the Trash ever be derived from
      // different bases, this fails even where the table above was adjusted.
      EXPECT_EQ(FreedesktopTrash::defaultHomeTrash(), normalizedPath(fs::path(*data).parent_path().string() + "/Trash"));
    }
  }
  // The environment belongs to the whole process, so tests that run later would otherwise see the
  // last case's values. A variable that was unset is removed again and not left empty.
  xdg ? ::setenv("XDG_DATA_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  homeDir ? ::setenv("HOME", homeDir->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace tw::platform
