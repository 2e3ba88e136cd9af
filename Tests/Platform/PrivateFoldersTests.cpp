#include "Platform/PrivateFolders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "Support/FileText.hpp"
#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using testing::ScratchDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void makeFile(const std::string& path, mode_t mode) {
  testing::writeText(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The data folder comes out for its owner alone, whatever state it is
// found in: missing, left open by earlier versions with files open to all,
// behind a link its user made, or holding entries that are not plainly its
// own files.
TEST(PrivateDataFolder, MakesOrNarrowsTheFolderAndTheFilesItOwns) {
  ScratchDir scratch;
  const mode_t savedMask = ::umask(022);
  const std::string outside = scratch / "outside.txt";
  makeFile(outside, 0644);
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> plant;
    std::map<std::string, mode_t> after;  // below the scratch folder
    int answer = 0;
  };
  const Case cases[] = {
      {"missing, with missing parents", [](const std::string&) {},
       {{"a", 0700}, {"a/b", 0700}, {"a/b/Tarnwick", 0700}}},
      {"left open with files open to all",
       [](const std::string& folder) {
         testing::makeDirs(folder);
         ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         makeFile(folder + "/deletions-2024-05-17.jsonl", 0644);
         makeFile(folder + "/snapshot.sqlite.replace.lock", 0666);
         makeFile(folder + "/tool", 0755);
         makeFile(folder + "/analysis.json", 0600);
       },
       {{"a/b/Tarnwick", 0700},
        {"a/b/Tarnwick/deletions-2024-05-17.jsonl", 0600},
        {"a/b/Tarnwick/snapshot.sqlite.replace.lock", 0600},
        {"a/b/Tarnwick/tool", 0700},
        {"a/b/Tarnwick/analysis.json", 0600}}},
      // A second name, a link, a FIFO and a folder are no files of the data
      // folder's own: their modes stay, and the FIFO is never waited on.
      {"holding entries that are not its own files",
       [&](const std::string& folder) {
         testing::makeDirs(folder + "/sub");
         ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
         ASSERT_EQ(::chmod((folder + "/sub").c_str(), 0755), 0);
         makeFile(scratch / "twice.txt", 0644);
         ASSERT_EQ(::link((scratch / "twice.txt").c_str(), (folder + "/linked").c_str()), 0);
         ASSERT_EQ(::symlink(outside.c_str(), (folder + "/symlink").c_str()), 0);
         ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0644), 0);
       },
       {{"a/b/Tarnwick", 0700},
        {"a/b/Tarnwick/sub", 0755},
        {"twice.txt", 0644},
        {"outside.txt", 0644},
        {"a/b/Tarnwick/fifo", 0644}}},
      // A link the user made (the user's own, in the user's own folder)
      // leads to the folder that is readied.
      {"a link of the user's to a folder",
       [&](const std::string& folder) {
         testing::makeDirs(scratch / "real");
         ASSERT_EQ(::chmod((scratch / "real").c_str(), 0755), 0);
         makeFile(scratch / "real/deletions.jsonl", 0644);
         testing::makeDirs(scratch / "a/b");
         ASSERT_EQ(::symlink((scratch / "real").c_str(), folder.c_str()), 0);
       },
       {{"real", 0700}, {"real/deletions.jsonl", 0600}}},
      {"a file in its place",
       [](const std::string& folder) {
         testing::makeDirs(folder.substr(0, folder.rfind('/')));
         makeFile(folder, 0644);
       },
       {{"a/b/Tarnwick", 0644}}, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch / "a");
    std::filesystem::remove_all(scratch / "real");
    const std::string folder = scratch / "a/b/Tarnwick";
    c.plant(folder);
    EXPECT_EQ(makePrivateDataFolder(folder), c.answer);
    for (const auto& [path, mode] : c.after) {
      EXPECT_EQ(modeOf(scratch / path), mode) << path;
    }
  }
  ::umask(savedMask);
}

// Another user's folder, or another user's file in the user's folder, is
// not the user's to change; run for the user by root, the folder's owner
// is the user the thread acts as.
TEST(PrivateDataFolder, LeavesWhatBelongsToSomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const uid_t user = 65534;
  const std::string theirs = scratch / "theirs";
  const std::string mine = scratch / "mine";
  testing::makeDirs(theirs);
  testing::makeDirs(mine);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
  ASSERT_EQ(::chown(mine.c_str(), user, user), 0);
  makeFile(theirs + "/log.jsonl", 0644);
  makeFile(mine + "/roots.jsonl", 0644);
  makeFile(mine + "/own.jsonl", 0644);
  ASSERT_EQ(::chown((mine + "/own.jsonl").c_str(), user, user), 0);

  const std::string answers = testing::runAs(user, user, [&] {
    return std::to_string(makePrivateDataFolder(theirs)) + " " + std::to_string(makePrivateDataFolder(mine));
  });
  EXPECT_EQ(answers, "0 0");
  EXPECT_EQ(modeOf(theirs), 0755u);
  EXPECT_EQ(modeOf(theirs + "/log.jsonl"), 0644u);
  EXPECT_EQ(modeOf(mine), 0700u);
  EXPECT_EQ(modeOf(mine + "/own.jsonl"), 0600u);
  EXPECT_EQ(modeOf(mine + "/roots.jsonl"), 0644u);
}

// The way to the data folder is judged before anything is made: through a
// link someone else could have placed (another user's, or one in a folder
// others may write) nothing is made, anywhere, and the answer names the
// link and why; through the user's own links the missing folders are made
// where they lead. Run by root for a home that is another user's (sudo -E
// keeps the user's HOME), the folders root makes there are that user's, so
// that root's run never shuts the user out of the home's folders.
TEST(PrivateDataFolder, DecidesTheWayBeforeMakingAnythingAndMakesRootsFoldersTheHomesOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing other users needs root";
  constexpr uid_t kUser = 4751;
  constexpr uid_t kOther = 4752;
  ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string s = std::filesystem::canonical(scratch.path()).string();
  const std::string home = s + "/home";
  const std::string elsewhere = s + "/elsewhere";
  const auto folderOf = [](const std::string& path, uid_t owner, mode_t mode) {
    testing::makeDirs(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const auto linkOf = [](const std::string& target, const std::string& at, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  struct Case {
    const char* name;
    uid_t actingAs;  // whose run it is
    std::function<void()> lay;
    int error;
    std::string reason;  // on failure
    std::string made;    // where the folder then lies
    uid_t madeBy;        // whose the folders made are
  };
  const Case cases[] = {
      {"the user's run through another user's link", kUser,
       [&] {
         folderOf(home + "/.local", kUser, 0700);
         folderOf(elsewhere, kOther, 0777);
         linkOf(elsewhere, home + "/.local/share", kOther);
       },
       ELOOP, "the link " + home + "/.local/share is not followed: it belongs to uid 4752"},
      {"the user's run through a link in a folder anyone may write", kUser,
       [&] {
         folderOf(home + "/.local", kUser, 0777);
         folderOf(elsewhere, kUser, 0700);
         linkOf(elsewhere, home + "/.local/share", kUser);
       },
       ELOOP, "the link " + home + "/.local/share is not followed: it lies in a folder that anyone may write"},
      {"root's run through the user's link", 0,
       [&] {
         folderOf(home + "/.local", kUser, 0700);
         folderOf(elsewhere, 0, 0700);
         linkOf(elsewhere, home + "/.local/share", kUser);
       },
       ELOOP, "the link " + home + "/.local/share is not followed: it lies in a folder of uid 4751"},
      {"the user's run through the user's own link", kUser,
       [&] {
         folderOf(home + "/.local", kUser, 0700);
         folderOf(elsewhere, kUser, 0700);
         linkOf(elsewhere, home + "/.local/share", kUser);
       },
       0, "", elsewhere + "/Tarnwick", kUser},
      {"root's run in a home that has nothing yet", 0, [] {}, 0, "", home + "/.local/share/Tarnwick", kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(elsewhere);
    folderOf(home, kUser, 0700);
    c.lay();
    const std::string answer = testing::runAs(c.actingAs, c.actingAs, [&] {
      const HeldFolder held = openPrivateDataFolder(home + "/.local/share/Tarnwick");
      return std::to_string(held.error) + "|" + held.reason + "|" + held.path;
    });
    EXPECT_EQ(answer, std::to_string(c.error) + "|" + c.reason + "|" + c.made);
    if (c.error != 0) {
      EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Tarnwick")) << "made behind the link";
      continue;
    }
    for (std::string folder = c.made; folder != home && folder != elsewhere;
         folder = std::filesystem::path(folder).parent_path()) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_uid, c.madeBy) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
  }
}

}  // namespace
}  // namespace tw::platform
