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
    const int error = withRoom(buffer, [&](char* room, size_t size) { return ::getpwent_r(&entry, room, size, &found); });
    if (error != 0 || found == nullptr) break;
    visit(*found);
  }
}

bool isPrivateGroup(gid_t group, uid_t user) {
  const std::optional<AccountEntry> account = accountOf(user);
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
