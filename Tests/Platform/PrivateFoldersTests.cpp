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
// or holding entries that are not plainly its own files.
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
      // Never through a link: the folder it names stays as it is.
      {"a link to a folder",
       [&](const std::string& folder) {
         testing::makeDirs(scratch / "real");
         ASSERT_EQ(::chmod((scratch / "real").c_str(), 0755), 0);
         makeFile(scratch / "real/deletions.jsonl", 0644);
         testing::makeDirs(scratch / "a/b");
         ASSERT_EQ(::symlink((scratch / "real").c_str(), folder.c_str()), 0);
       },
       {{"real", 0755}, {"real/deletions.jsonl", 0644}}},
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

}  // namespace
}  // namespace tw::platform
