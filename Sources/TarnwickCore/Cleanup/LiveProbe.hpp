// The two live tools that look at the disk as it is now, because the
// snapshot may be stale: ls lists one directory, stat describes one entry.
// Both answer plain text for the language model or a terminal, and never
// change anything on disk.
//
// A path is given as an absolute path, or empty for the scan root. It must
// pass PathGuard::isInspectable both as given and in its standard form
// (trailing and doubled "/" removed), and the standard form is the one
// shown. Whatever is opened is checked again by where the kernel says it
// is, so a folder swapped for a link between the check and the open is
// refused like any other path out of scope.
//
// ls follows a final symbolic link to the directory it lists. It shows
// "path: ", "entries: " with the count of visible entries (names that do
// not begin with a dot) and, above maxLsEntries, " (showing 200)", then one
// line per entry for the first maxLsEntries in the user's locale order,
// ignoring case, ties in the order the directory returned them:
//   <type>  <size>  <name>
// type "l" (link), "d" (directory) or "f" (anything else, or unreadable);
// size "-" for a directory, else the byte text of the entry's own size
// (512B, 1.5K, 10K, 5.0G; 0B when unreadable). Only the names of the
// entries are read for counting and ordering; only the shown entries are
// examined, never following a link and never opening one.
//
// stat describes the entry itself, a link not followed: "path: ",
// "type: " (file, dir, symlink or other), "size: " in bytes, "mtime: " as
// an ISO 8601 UTC time, "mode: " in octal of the permission, set-id and
// sticky bits, and for a link whose target can be read "target: ".
//
// Lines are joined by a line feed, without a final one. Every problem is
// answered as a single line beginning with "error: ". Names, paths and
// link targets are shown with U+FFFD in place of ill-formed UTF-8 and of
// control characters, so that each entry keeps to its one line.
//
// Never throws. Keeps no state: safe to call from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class LiveFSProbe final {
 public:
  LiveFSProbe() = delete;

  static constexpr size_t maxLsEntries = 200;

  static std::string ls(std::string_view path, std::string_view scanRoot) noexcept;
  static std::string stat(std::string_view path, std::string_view scanRoot) noexcept;

 private:
  // The standard form of the path to inspect, or nothing when the guard
  // refuses it.
  static std::optional<std::string> gated(std::string_view path, std::string_view scanRoot);
  static std::string formatBytes(int64_t bytes);
};

}  // namespace tw
