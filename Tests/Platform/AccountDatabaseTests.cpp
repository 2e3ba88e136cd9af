#include "Platform/AccountDatabase.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

constexpr gid_t kGroup = 4711;

// What the databases show of group 4711 and user "u" (4711, primary group
// 4711), as one where every walk saw everything would.
PrivateGroupFacts wholeFacts() {
  PrivateGroupFacts facts;
  facts.account = AccountEntry{"u", 4711, kGroup, "/home/u"};
  facts.members = std::vector<std::string>{};
  facts.accountsWalked = true;
  facts.userWalked = true;
  facts.primaryOfOther = false;
  facts.groupWalked = true;
  return facts;
}

// A group is the user's own only on walks that showed everything: a walk
// cut short, or one that never listed the user or the group (a directory
// service lists neither unless set to, and may leave members out), may have
// missed the accounts that share it.
TEST(AccountDatabase, AGroupIsTheUsersOwnOnlyWhereTheWalksSawEverything) {
  struct Case {
    const char* name;
    std::function<void(PrivateGroupFacts&)> change;
    bool isPrivate;
  };
  const Case cases[] = {
      {"the user's primary group, shown whole", [](PrivateGroupFacts&) {}, true},
      {"the group lists the user instead",
       [](PrivateGroupFacts& f) {
         f.account->group = 100;
         f.members = std::vector<std::string>{"u"};
       },
       true},
      {"the walk of the accounts was cut short", [](PrivateGroupFacts& f) { f.accountsWalked = false; }, false},
      {"the walk of the accounts never listed the user", [](PrivateGroupFacts& f) { f.userWalked = false; }, false},
      {"the walk of the groups never listed the group", [](PrivateGroupFacts& f) { f.groupWalked = false; }, false},
      {"another account has it as its primary group", [](PrivateGroupFacts& f) { f.primaryOfOther = true; }, false},
      {"it lists another member", [](PrivateGroupFacts& f) { f.members = std::vector<std::string>{"u", "v"}; },
       false},
      {"neither the user's primary group nor listing the user", [](PrivateGroupFacts& f) { f.account->group = 100; },
       false},
      {"no entry for the user", [](PrivateGroupFacts& f) { f.account.reset(); }, false},
      {"no entry for the group", [](PrivateGroupFacts& f) { f.members.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateGroupFacts facts = wholeFacts();
    c.change(facts);
    EXPECT_EQ(isPrivateGroup(facts, kGroup), c.isPrivate);
  }
}

// What `body` answers in a child process that sees `passwd` and `group` as
// the system's account and group files (bind-mounted over them in a mount
// namespace of its own). For root only.
std::string withAccountFiles(const std::string& passwd, const std::string& group,
                             const std::function<std::string()>& body) {
  return testing::runInChild(body, [&] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
  });
}

// The account files as the name service reads them: an entry it cannot
// hold (past the 16 MiB a lookup may take) ends the walk of the accounts
// before the account that shares the user's group, and the group then
// counts as shared, as it does when that account is seen.
TEST(AccountDatabase, AWalkOfTheAccountsCutShortLeavesTheGroupShared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to lay account files over the system's in a namespace of its own";
  testing::ScratchDir scratch;
  const std::string user = "u:x:4711:4711::/home/u:/bin/sh\n";
  const std::string sharer = "v:x:4712:4711::/home/v:/bin/sh\n";
  const std::string tooLarge = "big:x:4713:4713:" + std::string(size_t{17} << 20, 'x') + ":/home/big:/bin/sh\n";
  const std::string groups = "u:x:4711:\nbig:x:4713:\n";
  struct Case {
    const char* name;
    std::string passwd;
    std::string answer;
  };
  const Case cases[] = {
      {"the user's alone", "root:x:0:0::/root:/bin/sh\n" + user, "walked whole, private"},
      {"another account has it as its primary group", "root:x:0:0::/root:/bin/sh\n" + user + sharer,
       "walked whole, shared"},
      {"an entry too large before that account", "root:x:0:0::/root:/bin/sh\n" + user + tooLarge + sharer,
       "cut short, shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string passwd = scratch / "passwd";
    const std::string group = scratch / "group";
    std::ofstream(passwd, std::ios::trunc) << c.passwd;
    std::ofstream(group, std::ios::trunc) << groups;
    EXPECT_EQ(withAccountFiles(passwd, group,
                               [] {
                                 const PrivateGroupFacts facts = privateGroupFacts(kGroup, 4711);
                                 return std::string(facts.accountsWalked ? "walked whole, " : "cut short, ") +
                                        (isPrivateGroup(kGroup, 4711) ? "private" : "shared");
                               }),
              c.answer);
  }
}

}  // namespace
}  // namespace tw::platform
