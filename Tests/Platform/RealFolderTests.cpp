#include "Platform/RealFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Support/Scratch.hpp"
#include "Support/TestPeer.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Two users that are neither root nor each other; ids no account needs.
constexpr uid_t kUser = 4711;
constexpr uid_t kOtherUser = 4712;

void linkAt(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

void folderAt(const std::string& path, uid_t owner, mode_t mode, gid_t group) {
  testing::makeDirs(path);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void folderAt(const std::string& path, uid_t owner, mode_t mode) { folderAt(path, owner, mode, owner); }

// What realFolder answers for `path` walked for `user`.
struct RealFolderCase {
  const char* name;
  std::string path;
  uid_t user;
  std::string expected;
};

// A link is followed when no one but root and the user can have placed it
// or aimed it elsewhere; every other link stays in the answer as found,
// with the rest of the path as given, for the opens that refuse links.
TEST(RealFolder, FollowsOnlyTheLinksRootOrTheUserChose) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links and folders to other users";
  testing::ScratchDir scratch;
  const std::string s = fs::canonical(scratch.path()).string();
  const std::string real = s + "/var/home";
  testing::makeDirs(real + "/u/.local/share");
  testing::makeDirs(real + "/u/dotfiles/share");
  // The system's links, in a folder only root may write.
  folderAt(s + "/sys", 0, 0755);
  linkAt(real, s + "/sys/home", 0);
  linkAt("../var/home/u", s + "/sys/relative", 0);
  linkAt(s + "/sys/home", s + "/sys/twice", 0);
  linkAt(s + "/sys/loop", s + "/sys/loop", 0);
  linkAt(s + "/missing/u", s + "/sys/dangling", 0);
  // The user's own link, in the user's own folder.
  folderAt(s + "/mine", kUser, 0755);
  linkAt(real + "/u/dotfiles/share", s + "/mine/share", kUser);
  // Links others could have placed or changed.
  linkAt(real, s + "/sys/theirs", kOtherUser);
  folderAt(s + "/foreign", kOtherUser, 0755);
  linkAt(real, s + "/foreign/home", 0);
  folderAt(s + "/everyones", 0, 0777);
  linkAt(real, s + "/everyones/home", kUser);
  folderAt(s + "/groups", kUser, 0775);
  linkAt(real, s + "/groups/home", kUser);

  const RealFolderCase cases[] = {
      {"no link on the way", real + "/u/.local/share", kUser, real + "/u/.local/share"},
      {"a system link", s + "/sys/home/u/.local/share", kUser, real + "/u/.local/share"},
      {"a relative system link", s + "/sys/relative/.local/share", kUser, real + "/u/.local/share"},
      {"a link to a link", s + "/sys/twice/u", kUser, real + "/u"},
      {"the user's own link", s + "/mine/share", kUser, real + "/u/dotfiles/share"},
      {"\".\", \"..\" and \"//\" as the kernel takes them", s + "/sys/home/u/.local/..//./.local/share", kUser,
       real + "/u/.local/share"},
      {"what is missing stays as given", s + "/sys/home/u/new/./x", kUser, real + "/u/new/./x"},
      {"a link to what is missing", s + "/sys/dangling/.local", kUser, s + "/missing/u/.local"},
      {"another user's own link", s + "/mine/share", kOtherUser, s + "/mine/share"},
      {"a link another user owns", s + "/sys/theirs/u", kUser, s + "/sys/theirs/u"},
      {"a link in another user's folder", s + "/foreign/home/u", kUser, s + "/foreign/home/u"},
      {"a link in a folder everyone may write", s + "/everyones/home/u", kUser, s + "/everyones/home/u"},
      {"a link in a folder its group may write", s + "/groups/home/u", kUser, s + "/groups/home/u"},
      {"a loop", s + "/sys/loop/u", kUser, s + "/sys/loop/u"},
      {"a relative path", "sys/home/u", kUser, "sys/home/u"},
  };
  for (const RealFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(realFolder(c.path, c.user), c.expected);
  }
}

// Where account tools give each user a group of their own and the user's
// umask is 002, every folder the user makes is writable by that group, and
// so by no one else: a link the user put there is the user's choice. A
// group another account shares is not the user's alone.
TEST(RealFolder, FollowsALinkInTheUsersFolderThatOnlyTheUsersOwnGroupMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links and folders to other users";
  const std::optional<testing::TestUser> peer = testing::ensureTestPeer();
  if (!peer) GTEST_SKIP() << "no test user";
  testing::ScratchDir scratch;
  const std::string s = fs::canonical(scratch.path()).string();
  const std::string real = s + "/dotfiles/share";
  testing::makeDirs(real);
  // Group 0 is root's, not the test user's.
  folderAt(s + "/own", peer->uid, 0775, peer->gid);
  linkAt(real, s + "/own/share", peer->uid);
  folderAt(s + "/shared", peer->uid, 0775, 0);
  linkAt(real, s + "/shared/share", peer->uid);
  folderAt(s + "/theirs", kOtherUser, 0775, peer->gid);
  linkAt(real, s + "/theirs/share", peer->uid);
  folderAt(s + "/everyones", peer->uid, 0777, peer->gid);
  linkAt(real, s + "/everyones/share", peer->uid);

  const RealFolderCase cases[] = {
      {"the user's folder, writable by the user's own group", s + "/own/share", peer->uid, real},
      {"the same folder, for another user", s + "/own/share", kUser, s + "/own/share"},
      {"the user's folder, writable by a group others are in", s + "/shared/share", peer->uid, s + "/shared/share"},
      {"another user's folder, writable by the user's group", s + "/theirs/share", peer->uid, s + "/theirs/share"},
      {"the user's folder, writable by everyone", s + "/everyones/share", peer->uid, s + "/everyones/share"},
  };
  for (const RealFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(realFolder(c.path, c.user), c.expected);
  }
}

}  // namespace
}  // namespace tw::platform
