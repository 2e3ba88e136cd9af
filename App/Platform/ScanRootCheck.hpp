// ScanRootCheck: whether a folder can be the root of a scan, asked before
// the scan starts so that a folder that is missing or unreadable is named
// to the user instead of becoming an empty map.
//
// The folder is opened the way the scan engine opens its root (Platform/
// DirectoryOpen.hpp: a directory, never through a symbolic link in the
// last component, without blocking) and closed again; nothing inside is
// read. Any thread; never throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>

namespace tw {

class ScanRootCheck final {
 public:
  ScanRootCheck() = delete;

  // Nothing when `path` opens as a folder; otherwise why not, in plain
  // words ("there is no folder at that path").
  static std::optional<std::string> problem(const std::string& path);

  // The plain words for the open's error number.
  static std::string reason(int error);

  // "Can't scan “<path>”: <reason>."
  static std::string message(const std::string& path, const std::string& reason);
};

}  // namespace tw
