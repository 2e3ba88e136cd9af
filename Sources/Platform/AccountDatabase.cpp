#include "Platform/AccountDatabase.hpp"

#include <grp.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

// Entries with very long member lists need more room than a first guess.
constexpr size_t kMaxEntryBuffer = size_t{1} << 24;

// The answer of `lookup`, one of the reentrant database calls given a
// buffer and its size, with the buffer grown while the entry does not fit
// (up to kMaxEntryBuffer, past which ERANGE is the answer).
template <typename Lookup>
int withRoom(std::vector<char>& buffer, const Lookup& lookup) {
  int error = 0;
  while ((error = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < kMaxEntryBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  return error;
}

// The names the group lists as its members; absent without an entry.
std::optional<std::vector<std::string>> membersOf(gid_t group) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  const int error =
      withRoom(buffer, [&](char* room, size_t size) { return ::getgrgid_r(group, &entry, room, size, &found); });
  if (error != 0 || found == nullptr) return std::nullopt;
  std::vector<std::string> members;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) members.emplace_back(*member);
  return members;
}

// Walks a database through its one shared cursor (`open`, `next`, `close`:
// setpwent, getpwent_r and endpwent, say), which the walk keeps to itself
// under `walking`, showing `visit` each entry; whether the walk reached the
// database's end (the walks answer ENOENT there, or nothing at all) rather
// than a lookup that failed.
template <typename Entry, typename Next, typename Visit>
bool walkDatabase(std::mutex& walking, void (*open)(), void (*close)(), const Next& next, const Visit& visit) {
  const std::lock_guard<std::mutex> guard(walking);
  std::vector<char> buffer(16384);
  Entry entry {};
  Entry* found = nullptr;
  open();
  // The cursor is given back however the walk ends.
  struct Closer {
    void (*close)();
    ~Closer() { close(); }
  } closer{close};
  for (;;) {
    const int error = withRoom(buffer, [&](char* room, size_t size) { return next(&entry, room, size, &found); });
    if (error != 0 || found == nullptr) return error == 0 || error == ENOENT;
    visit(*found);
  }
}

// Whether a walk of the group database reaches its end and lists `group`.
bool groupWalkLists(gid_t group) {
  static std::mutex walking;
  bool listed = false;
  const bool whole = walkDatabase<struct group>(walking, ::setgrent, ::endgrent, ::getgrent_r,
                                                [&](const struct group& entry) { listed |= entry.gr_gid == group; });
  return whole && listed;
}

}  // namespace

std::optional<AccountEntry> accountOf(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int error =
      withRoom(buffer, [&](char* room, size_t size) { return ::getpwuid_r(user, &entry, room, size, &found); });
  if (error != 0 || found == nullptr) return std::nullopt;
  return AccountEntry{found->pw_name != nullptr ? found->pw_name : "", found->pw_uid, found->pw_gid,
                      found->pw_dir != nullptr ? found->pw_dir : ""};
}

std::string accountText(uid_t user) {
  const std::optional<AccountEntry> account = accountOf(user);
  const std::string id = "uid " + std::to_string(user);
  return account && !account->name.empty() ? account->name + " (" + id + ")" : id;
}

bool forEachAccount(const std::function<void(const struct passwd&)>& visit) {
  static std::mutex walking;
  return walkDatabase<struct passwd>(walking, ::setpwent, ::endpwent, ::getpwent_r, visit);
}

PrivateGroupFacts privateGroupFacts(gid_t group, uid_t user) {
  PrivateGroupFacts facts;
  facts.account = accountOf(user);
  facts.members = membersOf(group);
  facts.accountsWalked = forEachAccount([&](const struct passwd& entry) {
    if (entry.pw_uid == user) {
      facts.userWalked = true;
    } else if (entry.pw_gid == group) {
      facts.primaryOfOther = true;
    }
  });
  facts.groupWalked = groupWalkLists(group);
  return facts;
}

bool isPrivateGroup(const PrivateGroupFacts& facts, gid_t group) {
  if (!facts.account || !facts.members) return false;
  bool listed = false;
  for (const std::string& member : *facts.members) {
    if (member != facts.account->name) return false;
    listed = true;
  }
  if (facts.account->group != group && !listed) return false;
  // What a walk did not show may share the group.
  return facts.accountsWalked && facts.userWalked && facts.groupWalked && !facts.primaryOfOther;
}

bool isPrivateGroup(gid_t group, uid_t user) { return isPrivateGroup(privateGroupFacts(group, user), group); }

}  // namespace tw::platform
