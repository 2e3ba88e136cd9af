#include "Platform/RealFolder.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The scratch of the cases of a folder of the test user's: the user, the
// scratch's real path, and "dotfiles/share" in it, where the user's links
// lead.
struct UsersFolders {
  // Nothing, and `why`, where the cases cannot run here.
  static std::unique_ptr<UsersFolders> make(std::string& why) {
    if (::geteuid() != 0) {
      why = "needs root, to give links and folders to other users";
      return nullptr;
    }
    auto folders = std::make_unique<UsersFolders>();
    if (!folders->peer) {
      why = "no test user";
      return nullptr;
    }
    testing::makeDirs(folders->real);
    return folders;
  }

  std::optional<testing::TestUser> peer = testing::ensureTestPeer();
  testing::ScratchDir scratch;
  std::string scratchPath = fs::canonical(scratch.path()).string();
  std::string real = scratchPath + "/dotfiles/share";
};

// Where account tools give each user a group of their own and the user's
// umask is 002, every folder the user makes is writable by that group, and
// so by no one else: a link the user put there is the user's choice. A
// group another account shares is not the user's alone.
TEST(RealFolder, FollowsALinkInTheUsersFolderThatOnlyTheUsersOwnGroupMayWrite) {
  std::string why;
  const std::unique_ptr<UsersFolders> folders = UsersFolders::make(why);
  if (!folders) GTEST_SKIP() << why;
  const std::optional<testing::TestUser>& peer = folders->peer;
  const std::string& s = folders->scratchPath;
  const std::string& real = folders->real;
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

// One entry of a POSIX access ACL: tag, permissions, id.
struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};
constexpr uint16_t kAclOwner = 0x01, kAclNamedUser = 0x02, kAclOwningGroup = 0x04, kAclNamedGroup = 0x08,
                   kAclMask = 0x10, kAclEveryone = 0x20;
constexpr uint32_t kAclNoId = 0xFFFFFFFF;

// Gives `path` the access ACL `entries` (in the kernel's order: by tag,
// then id), as setfacl does; false where the file system has no ACLs.
bool setAccessAcl(const std::string& path, const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// An ACL can let another user or group write a folder whose mode shows
// only its owner and its owner's group may: the group bits of the mode are
// then the ACL's mask, the bound of every user and group it names. A link
// in the user's folder is the user's choice only while no one it names
// may write there.
TEST(RealFolder, RefusesALinkInAFolderWhoseAclLetsAnotherUserOrGroupWrite) {
  std::string why;
  const std::unique_ptr<UsersFolders> folders = UsersFolders::make(why);
  if (!folders) GTEST_SKIP() << why;
  const testing::TestUser& user = *folders->peer;
  const uint16_t rwx = 7, rx = 5;
  struct Case {
    const char* name;
    std::vector<AclEntry> named;  // besides the owner's, the group's and everyone's entries
    uint16_t mask;
    bool followed;
  };
  const Case cases[] = {
      {"no one named", {}, rwx, true},
      {"another user may write", {{kAclNamedUser, rwx, kOtherUser}}, rwx, false},
      {"another group may write", {{kAclNamedGroup, rwx, 0}}, rwx, false},
      {"another user may only read", {{kAclNamedUser, rx, kOtherUser}}, rwx, true},
      {"the user named", {{kAclNamedUser, rwx, user.uid}}, rwx, true},
      {"the user's own group named", {{kAclNamedGroup, rwx, user.gid}}, rwx, true},
      {"another user's write masked off", {{kAclNamedUser, rwx, kOtherUser}}, rx, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folders->scratchPath + "/" + c.name;
    folderAt(folder, user.uid, 0775, user.gid);
    linkAt(folders->real, folder + "/share", user.uid);
    std::vector<AclEntry> acl{{kAclOwner, rwx, kAclNoId}, {kAclOwningGroup, rwx, kAclNoId}, {kAclMask, c.mask, kAclNoId},
                              {kAclEveryone, rx, kAclNoId}};
    acl.insert(acl.end(), c.named.begin(), c.named.end());
    std::sort(acl.begin(), acl.end(), [](const AclEntry& a, const AclEntry& b) {
      return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    if (!setAccessAcl(folder, acl)) GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    EXPECT_EQ(realFolder(folder + "/share", user.uid), c.followed ? folders->real : folder + "/share");
  }
}

}  // namespace
}  // namespace tw::platform
