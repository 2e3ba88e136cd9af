/*
 * Both helpers work on the path's text alone, so "." and ".." and symbolic links are not resolved.
 */
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return {};
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = path.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The result views the caller's characters, so it must not outlive them.
  return path;
}

}  // namespace tw
