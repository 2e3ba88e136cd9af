/*
 * Turns an absolute path into a JSON record of the path plus the device and inode that stat
 * reports, and later checks such a record against a fresh stat of the same path. The path alone
 * locates the folder; the two numbers only decide isStale.
 */
#include "Platform/FolderBookmark.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace tw::platform {
namespace {

nlohmann::json bookmarkOf(const std::string& path, const struct stat& st) {
  return nlohmann::json{{"path", path},
                        {"device", static_cast<uint64_t>(st.st_dev)},
                        {"inode", static_cast<uint64_t>(st.st_ino)}};
}

// The JSON library keeps signed and unsigned integers apart, so a non-negative number counts in
// either form. Refusing -1 here keeps get<uint64_t>() in resolveBookmarkData() from wrapping it
// into a huge value.
bool isIdentity(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

}  // namespace

std::optional<nlohmann::json> createBookmarkData(const std::string& path) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return bookmarkOf(path, st);
}

std::optional<ResolvedBookmark> resolveBookmarkData(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto path = data.find("path");
  const auto device = data.find("device");
  const auto inode = data.find("inode");
  if (path == data.end() || !path->is_string() || device == data.end() || !isIdentity(*device) ||
      inode == data.end() || !isIdentity(*inode)) {
    return std::nullopt;
  }
  const std::string where = path->get<std::string>();
  struct stat st {};
  if (where.empty() || where[0] != '/' || ::stat(where.c_str(), &st) != 0) return std::nullopt;
  const bool sameFolder = device->get<uint64_t>() == static_cast<uint64_t>(st.st_dev) &&
                          inode->get<uint64_t>() == static_cast<uint64_t>(st.st_ino);
  return ResolvedBookmark{where, !sameFolder};
}

}  // namespace tw::platform
