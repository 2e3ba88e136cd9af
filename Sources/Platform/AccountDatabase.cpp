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

struct Account {
  std::string name;
  gid_t group = 0;
};

std::optional<Account> accountOf(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return std::nullopt;
  return Account{found->pw_name, found->pw_gid};
}

// The names the group lists as its members; absent without an entry.
std::optional<std::vector<std::string>> membersOf(gid_t group) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  int error = 0;
  while ((error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return std::nullopt;
  std::vector<std::string> members;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) members.emplace_back(*member);
  return members;
}

}  // namespace

void forEachAccount(const std::function<void(const struct passwd&)>& visit) {
  static std::mutex walking;
  const std::lock_guard<std::mutex> guard(walking);
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  ::setpwent();
  // The cursor is given back however the walk ends.
  struct Closer {
    ~Closer() { ::endpwent(); }
  } closer;
  for (;;) {
    const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) break;
    visit(*found);
  }
}

bool isPrivateGroup(gid_t group, uid_t user) {
  const std::optional<Account> account = accountOf(user);
  const std::optional<std::vector<std::string>> members = membersOf(group);
  if (!account || !members) return false;
  bool listed = false;
  for (const std::string& member : *members) {
    if (member != account->name) return false;
    listed = true;
  }
  if (account->group != group && !listed) return false;
  bool shared = false;
  forEachAccount([&](const struct passwd& entry) {
    if (entry.pw_gid == group && entry.pw_uid != user) shared = true;
  });
  return !shared;
}

}  // namespace tw::platform
