#include "Platform/DataFolder.hpp"
#include <cerrno>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tw::platform {

std::string dataFolder(std::string_view home) {
  std::string out(home);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += ".local/share/Tarnwick";
  return out;
}

std::optional<std::string> realUserHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> currentUserDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    std::string out(xdg);
    if (out.back() != '/') out.push_back('/');
    return out + "Tarnwick";
  }
  if (auto home = realUserHome()) return dataFolder(*home);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return dataFolder(home);
  return std::nullopt;
}

}  // namespace tw::platform
