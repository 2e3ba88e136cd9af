// The system's account and group databases, as the name services give them.
//
// accountOf reads the password database's entry for `user`: its name, id,
// primary group and home (each empty where the entry gives none); absent
// without an entry or when the lookup fails. Anew at every call, so a user
// added or moved since the process started is seen. Safe from any thread;
// never throws except std::bad_alloc.
//
// forEachAccount walks the password database through its one shared
// cursor, which this call keeps to itself for the walk: `visit` sees each
// entry in database order and must not walk the database again. It
// answers whether the walk reached the database's end; a lookup that
// failed on the way ends it early. Safe from any thread; never throws
// except what `visit` throws and std::bad_alloc.
//
// isPrivateGroup answers whether the group `group` is `user`'s alone: it is
// the user's primary group or lists the user as a member, no other account
// has it as its primary group and it lists no other member. Account tools
// give each user such a group, and where the user's umask is 002 every
// folder the user makes is writable by it, which lets no one else write
// there. Only what the databases show whole counts: the walk of the
// accounts must reach its end and list the user, and a walk of the groups
// must reach its end and list the group. A directory service does not list
// its accounts and groups to a walk unless it is set to (and then may
// still leave a group's members out), so a group or an account it serves
// may be shared by accounts no walk shows: such a group counts as shared.
// False when either database has no entry for them, or when a lookup
// fails. Reads both databases anew at every call; never throws except
// std::bad_alloc. privateGroupFacts reads what isPrivateGroup judges;
// the judging overload judges facts as given.
//
// An entry that needs more than 16 MiB answers as a failed lookup (the
// walk ends there).
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct AccountEntry {
  std::string name;
  uid_t uid = 0;
  gid_t group = 0;
  std::string home;
};

std::optional<AccountEntry> accountOf(uid_t user);

// How a message names the account `user`: "bob (uid 1001)", or "uid 1001"
// when the database has no name for it.
std::string accountText(uid_t user);

bool forEachAccount(const std::function<void(const struct passwd&)>& visit);

// What the databases show of a group and a user.
struct PrivateGroupFacts {
  std::optional<AccountEntry> account;              // the user's entry
  std::optional<std::vector<std::string>> members;  // the group's listed members; absent without an entry
  bool accountsWalked = false;  // the walk of the accounts reached the end of the database
  bool userWalked = false;      // that walk listed the user
  bool primaryOfOther = false;  // that walk listed another account whose primary group it is
  bool groupWalked = false;     // a walk of the groups reached its end and listed the group
};

PrivateGroupFacts privateGroupFacts(gid_t group, uid_t user);

bool isPrivateGroup(const PrivateGroupFacts& facts, gid_t group);

bool isPrivateGroup(gid_t group, uid_t user);

}  // namespace tw::platform
