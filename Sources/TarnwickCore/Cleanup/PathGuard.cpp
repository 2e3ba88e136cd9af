#include "TarnwickCore/Cleanup/PathGuard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

template <typename Table>
bool contains(const Table& table, std::string_view text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

// An embedded NUL would make the system act on a shorter path than the
// one judged here: "/root-of-scan\0/x" would pass as a child of the root
// while a removal took the root itself.
bool isAbsoluteSystemPath(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool hasDotComponent(std::string_view path) {
  const auto parts = components(path);
  return std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part == "." || part == ".."; });
}

// Runs of "/" become one and a trailing "/" goes, so that prefix tests on a
// path that does not resolve see the same text a resolved one would give:
// "//System/x" must still count as lying under "/System".
std::string normalized(std::string_view path) { return platform::normalizedPath(path); }

std::optional<std::string> realpathString(const std::string& path) { return platform::canonicalPath(path); }

bool liesUnder(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// `path` is normalized and not "/". The last component stays as it is, so
// a symbolic link keeps its own name and place.
std::string joinedForm(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string_view last = std::string_view(path).substr(slash + 1);
  const std::string base = realpathString(parent).value_or(parent);
  std::string joined = base == "/" ? std::string() : base;
  joined += '/';
  joined += last;
  return joined;
}

std::string canonicalRoot(std::string_view scanRoot) {
  const std::string root = normalized(scanRoot);
  return realpathString(root).value_or(root);
}

bool isBlocked(std::string_view candidate) {
  return std::any_of(PathGuard::blockedPrefixes.begin(), PathGuard::blockedPrefixes.end(),
                     [&](std::string_view prefix) { return liesUnder(candidate, prefix); });
}

// Each home as given and, when it resolves, canonical; "/" and relative
// paths are no one's home.
std::vector<std::string> homeForms(const std::vector<std::string>& homes) {
  std::vector<std::string> forms;
  const auto add = [&forms](std::string form) {
    if (form != "/" && !contains(forms, form)) forms.push_back(std::move(form));
  };
  for (const std::string& home : homes) {
    if (!isAbsoluteSystemPath(home)) continue;
    const std::string given = normalized(home);
    add(given);
    if (std::optional<std::string> canonical = realpathString(given)) add(std::move(*canonical));
  }
  return forms;
}

// Read once: the gate is asked for every item of every plan, and the homes
// of a running process do not move.
const std::vector<std::string>& machineHomeForms() {
  static const std::vector<std::string> forms = homeForms(platform::knownHomes());
  return forms;
}

// `homes`: the known homes' forms.
bool isHome(std::string_view path, const std::vector<std::string>& homes) {
  const auto parts = components(path);
  return (parts.size() == 2 && contains(PathGuard::homeParents, parts[0])) || contains(homes, path);
}

bool refusesDeletionOf(std::string_view candidate, const std::vector<std::string>& homes) {
  if (isBlocked(candidate)) return true;
  const auto parts = components(candidate);
  // A bundle goes as a whole or not at all: removing a piece of one
  // breaks the application.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (lowercasedText(parts[i]).ends_with(".app")) return true;
  }
  if (contains(PathGuard::protectedContainers, candidate)) return true;
  if (isHome(candidate, homes)) return true;
  const size_t slash = candidate.rfind('/');
  return slash != 0 && slash != std::string_view::npos && isHome(candidate.substr(0, slash), homes) &&
         contains(PathGuard::protectedHomeChildren, lowercasedText(candidate.substr(slash + 1)));
}

bool isDeletableAmong(std::string_view path, std::string_view scanRoot, const std::vector<std::string>& homes) {
  // A relative scan root would otherwise become the prefix "/" below when
  // empty, putting every path in scope.
  if (!isAbsoluteSystemPath(path) || !isAbsoluteSystemPath(scanRoot)) return false;
  if (hasDotComponent(path)) return false;
  const std::string target = normalized(path);
  if (target == "/") return false;
  if (path == scanRoot || target == normalized(scanRoot)) return false;

  const std::string joined = joinedForm(target);
  std::optional<std::string> whole;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) whole = realpathString(target);
  if (refusesDeletionOf(joined, homes) || (whole && refusesDeletionOf(*whole, homes))) return false;

  const std::string root = canonicalRoot(scanRoot);
  return joined.starts_with(root == "/" ? root : root + "/");
}

bool isDeletableByText(std::string_view path, std::string_view scanRoot, const std::vector<std::string>& homes) {
  if (!isAbsoluteSystemPath(path) || !isAbsoluteSystemPath(scanRoot)) return false;
  if (hasDotComponent(path) || hasDotComponent(scanRoot)) return false;
  const std::string target = normalized(path);
  const std::string root = normalized(scanRoot);
  if (target == "/" || target == root || !liesUnder(target, root == "/" ? std::string_view() : root)) return false;
  return !refusesDeletionOf(target, homes);
}

}  // namespace

bool PathGuard::isDeletableAsWalked(std::string_view path, std::string_view scanRoot) noexcept {
  return isDeletableByText(path, scanRoot, machineHomeForms());
}

bool PathGuard::isDeletable(std::string_view path, std::string_view scanRoot) noexcept {
  return isDeletableAmong(path, scanRoot, machineHomeForms());
}

bool PathGuard::isDeletable(std::string_view path, std::string_view scanRoot,
                            const std::vector<std::string>& knownHomes) noexcept {
  return isDeletableAmong(path, scanRoot, homeForms(knownHomes));
}

bool PathGuard::isInspectable(std::string_view path, std::string_view scanRoot) noexcept {
  if (!isAbsoluteSystemPath(path) || !isAbsoluteSystemPath(scanRoot)) return false;
  if (hasDotComponent(path)) return false;
  const std::string root = canonicalRoot(scanRoot);
  const std::string given = normalized(path);
  std::optional<std::string> resolved = realpathString(given);
  const std::string target = resolved ? *resolved : joinedForm(given);
  if (root != "/" && target != root && !target.starts_with(root + "/")) return false;
  return !isBlocked(target);
}

}  // namespace tw
