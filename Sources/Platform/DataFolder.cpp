/*
 * Works out home folders and the folders below them from environment variables, the account
 * database and the user-dirs.dirs file. Variables count only when absolute; currentUserHome tries
 * HOME before the account entry, and xdgBaseFolder builds on it when its own variable is unusable.
 * Lookups that find nothing return nullopt, while the two list functions leave out what they
 * cannot use.
 */
#include "Platform/DataFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "Platform/AccountDatabase.hpp"
#include "Platform/RealFolder.hpp"

namespace tw::platform {
namespace {

// `path` without trailing slashes; "/" itself becomes "" so that a child
// can be appended after a "/".
std::string withoutTrailingSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, so it counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;  // the XDG rules: relative values are invalid
  return std::string(value);
}

// The lowest user id of a person's account, as every distribution's
// login.defs sets it, and the id of "nobody".
constexpr uid_t kFirstPersonUid = 1000;
constexpr uid_t kOverflowUid = 65534;

std::string_view withoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The quoted value of one user-dirs line after "=", unescaped; nothing when
// it is not quoted.
std::optional<std::string> quotedValue(std::string_view text) {
  text = withoutLeadingBlanks(text);
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return value;
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  // Without a closing quote the line counts as malformed, and the text collected so far is
  // discarded.
  return std::nullopt;
}

}  // namespace

std::string dataFolder(std::string_view home) {
  std::string folder(home);
  // Avoids a doubled slash when the home is "/" or ends in one.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder + ".local/share/Tarnwick";
}

std::string realDataFolder(std::string_view home, uid_t user) {
  return realFolder(dataFolder(home), user);
}

std::optional<std::string> realUserHome() {
  std::optional<AccountEntry> account = accountOf(::getuid());
  if (!account || account->home.empty()) return std::nullopt;
  return std::move(account->home);
}

std::optional<std::string> currentUserHome() {
  // HOME wins even when it differs from the account entry, which serves only as the fallback.
  if (auto home = absoluteVariable("HOME")) return home;
  return realUserHome();
}

std::optional<std::string> xdgBaseFolder(const char* variable, std::string_view underHome) {
  // A base of "/data/" becomes "/data" and "/" becomes "", so callers can append "/name" in either
  // case.
  if (auto base = absoluteVariable(variable)) return withoutTrailingSlash(std::move(*base));
  const std::optional<std::string> home = currentUserHome();
  if (!home) return std::nullopt;
  return withoutTrailingSlash(*home) + "/" + std::string(underHome);
}

std::optional<std::string> currentUserDataFolder() {
  auto base = xdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return realFolder(*base + "/Tarnwick", ::geteuid());
}

std::vector<std::string> accountHomes() {
  std::vector<std::string> homes;
  forEachAccount([&homes](const struct passwd& entry) {
    const uid_t uid = entry.pw_uid;
    // Keeps root and ordinary accounts; ids 1 to 999 and the overflow id are skipped.
    if (uid != 0 && (uid < kFirstPersonUid || uid == kOverflowUid)) return;
    if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return;
    std::string home = withoutTrailingSlash(entry.pw_dir);
    // A home of "/" has become empty by now and is left out, as are homes shared by several
    // accounts.
    if (home.empty() || std::find(homes.begin(), homes.end(), home) != homes.end()) return;
    homes.push_back(std::move(home));
  });
  return homes;
}

std::vector<std::string> knownHomes() {
  std::vector<std::string> homes;
  // The current user's home comes first, and it is listed even if no account entry has it.
  if (std::optional<std::string> current = currentUserHome()) homes.push_back(std::move(*current));
  for (std::string& home : accountHomes()) {
    if (std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(std::move(home));
  }
  return homes;
}

std::optional<std::string> userDirectory(std::string_view key) {
  const std::optional<std::string> config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
  const std::optional<std::string> home = currentUserHome();
  if (!config || !home) return std::nullopt;
  std::ifstream file(*config + "/user-dirs.dirs");
  const std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::optional<std::string> value;
  for (std::string line; std::getline(file, line);) {
    const std::string_view text = withoutLeadingBlanks(line);
    if (!text.starts_with(wanted)) continue;
    // There is no break, so the last matching line decides; if that one is malformed, it clears an
    // earlier good value. A file that cannot be opened yields no lines and so no value.
    value = quotedValue(text.substr(wanted.size()));
  }
  if (!value) return std::nullopt;
  const std::string homeFolder = withoutTrailingSlash(*home);
  std::string folder;
  // "$HOME" must end the text or be followed by a slash, so "$HOMEWORK" is rejected. For
  // "$HOME/Music", substr(5) gives "/Music", which is appended to the home folder.
  if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
    folder = homeFolder + value->substr(5);
  } else if (value->starts_with('/')) {
    folder = *value;
  } else {
    return std::nullopt;
  }
  folder = withoutTrailingSlash(std::move(folder));
  // An entry that points at the home folder itself, such as "$HOME/", names no separate directory
  // and gives nullopt, as does "/".
  if (folder.empty() || folder == homeFolder) return std::nullopt;
  return folder;
}

}  // namespace tw::platform
