// ItemFacts: what the app itself can tell about one file or folder when no
// file manager shows its own information window: its kind, size, place
// and dates.
//
// read() looks with lstat, so a symbolic link is described and never
// followed, and nothing is opened; the kind of a file comes from its name
// alone (the shared MIME database), never from its contents. The birth
// date is there only where the file system keeps one (Platform/
// FileBirthTime.hpp). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

struct ItemFacts {
  std::string path;
  std::string name;    // the last path component
  std::string folder;  // the folder that holds it
  // "Folder", "Symbolic link", "Named pipe", "Socket", "Device", or the
  // file type's description ("PNG image"); "Document" when unknown.
  std::string kind;
  bool isFolder = false;
  // Files and links: the length in bytes. Folders: what the caller
  // measured, if anything; a folder's own entry says nothing of its contents.
  std::optional<int64_t> bytes;
  int64_t modifiedSec = 0;  // seconds since 1970
  std::optional<int64_t> createdSec;
  std::optional<std::string> linkTarget;

  // Nothing when the item cannot be examined (missing, no permission to
  // look). `measuredBytes`, when given, stands for the size of a folder.
  static std::optional<ItemFacts> read(const std::string& path, std::optional<int64_t> measuredBytes = std::nullopt);

  // The folder that holds `path`: "/" for "/" and for the items directly
  // in it; trailing "/" are ignored.
  static std::string containingFolder(const std::string& path);

  // "12 KB (12,345 bytes)", "1 byte", or "—" for no size.
  static std::string sizeText(const std::optional<int64_t>& bytes);
  // "4 March 2025 at 14:03", local time.
  static std::string dateText(int64_t secondsSince1970);
};

}  // namespace tw
