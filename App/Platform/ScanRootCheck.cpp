#include "App/Platform/ScanRootCheck.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Platform/DirectoryOpen.hpp"
#include "Platform/FileDescriptor.hpp"

namespace tw {
namespace {

constexpr const char* kLinkReason = "that is a symbolic link, not a folder";

}  // namespace

std::optional<std::string> ScanRootCheck::problem(const std::string& path) {
  if (path.empty()) return reason(ENOENT);
  const platform::UniqueFd folder(platform::openDirectory(path.c_str()));
  if (folder) return std::nullopt;
  const int error = errno;
  // The open refuses a link in the last component as the scan does, with
  // ENOTDIR or ELOOP; the user is told it is a link.
  struct stat info {};
  if ((error == ENOTDIR || error == ELOOP) && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return std::string(kLinkReason);
  }
  return reason(error);
}

std::string ScanRootCheck::reason(int error) {
  switch (error) {
    case ENOENT:
      return "there is no folder at that path";
    case ENOTDIR:
      return "that is not a folder";
    case ELOOP:
      return kLinkReason;
    case EACCES:
    case EPERM:
      return "you don't have permission to read it";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

std::string ScanRootCheck::message(const std::string& path, const std::string& reason) {
  return "Can't scan \u201C" + path + "\u201D: " + reason + ".";
}

}  // namespace tw
