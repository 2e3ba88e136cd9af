#include "Platform/PrivateFolders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

namespace tw::platform {
namespace {

std::string enclosingFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

int makeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (folder != "/" && folder.find('/') != std::string::npos) {
    if (const int err = makeFolders(enclosingFolder(folder)); err != 0) return err;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  // Made meanwhile by someone else: fine if it is a folder.
  if (errno == EEXIST && ::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return errno;
}

}  // namespace

int makePrivateFolders(const std::string& folder) noexcept {
  try {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return makeFolders(trimmed);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace tw::platform
