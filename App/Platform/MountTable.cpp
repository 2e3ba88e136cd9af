/*
 * Turns the text of the kernel's mount table into entries and finds the one that holds a path. The
 * constructor cuts the text into lines and keeps each line parseLine() accepts, in the table's
 * order, which holding() needs to settle ties. pathFileSystem() is separate: it asks the kernel
 * directly and uses no table.
 */
#include "App/Platform/MountTable.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <charconv>

#include "Platform/AtomicFile.hpp"
#include "Platform/VolumeStatistics.hpp"

namespace tw {
namespace {

// Cuts the next space-separated field off the front of `line`.
std::string_view nextField(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const size_t space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  // The rest keeps its leading space, which the next call skips. An exhausted line yields an empty
  // field, which parseLine() reads as a missing one.
  line = space == std::string_view::npos ? std::string_view{} : line.substr(space);
  return field;
}

// The whole text must be a number that fits: "8" passes, while "8x", "-1", an empty text and
// 4294967296 with a 32-bit unsigned fail.
bool parseNumber(std::string_view text, unsigned& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  return error == std::errc{} && stop == end && !text.empty();
}

std::optional<MountEntry> parseLine(std::string_view line) {
  MountEntry entry;
  unsigned id = 0;
  unsigned parent = 0;
  // Both numbers are checked for shape and then dropped.
  if (!parseNumber(nextField(line), id) || !parseNumber(nextField(line), parent)) return std::nullopt;
  const std::string_view device = nextField(line);
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
      !parseNumber(device.substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  const std::string_view root = nextField(line);
  const std::string_view mountPoint = nextField(line);
  const std::string_view options = nextField(line);
  if (root.empty() || mountPoint.empty() || options.empty()) return std::nullopt;
  // Optional fields ("shared:1", "master:2") run up to a lone "-".
  std::string_view field;
  // With no optional fields the first one read is already the "-". A line that ends before it is
  // rejected.
  do {
    field = nextField(line);
    if (field.empty()) return std::nullopt;
  } while (field != "-");
  const std::string_view type = nextField(line);
  const std::string_view source = nextField(line);
  if (type.empty() || source.empty()) return std::nullopt;
  // Decoding comes after splitting: a "\040" decoded earlier would become a space and break its
  // field in two.
  entry.root = platform::unescapeMountField(root);
  entry.mountPoint = platform::unescapeMountField(mountPoint);
  entry.options = platform::unescapeMountField(options);
  entry.type = platform::unescapeMountField(type);
  entry.source = platform::unescapeMountField(source);
  // May be empty; unlike the fields before it, its absence does not reject the line.
  entry.superOptions = platform::unescapeMountField(nextField(line));
  return entry;
}

}  // namespace

MountTable::MountTable(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (std::optional<MountEntry> entry = parseLine(rest.substr(0, end))) entries_.push_back(std::move(*entry));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
}

std::optional<MountTable> MountTable::read(const std::string& systemRoot) {
  std::string text;
  if (platform::readWholeFile(systemRoot + "/proc/self/mountinfo", text) != 0) return std::nullopt;
  return MountTable(text);
}

const MountEntry* MountTable::holding(std::string_view path) const {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : entries_) {
    const std::string_view point = entry.mountPoint;
    // The character after the prefix must be "/", so "/home" holds "/home/a" but not "/homework".
    // "/" needs its own case, since for "/home" the general test would look for a second slash at
    // index 1.
    const bool holds = point == "/" ? path.starts_with('/')
                                    : path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
    if (holds && (!best || point.size() >= best->mountPoint.size())) best = &entry;
  }
  return best;
}

std::optional<PathFileSystem> pathFileSystem(const std::string& path) {
  struct statfs fs {};
  struct stat info {};
  // Both calls follow links, so a link is answered for by its target's file system, whereas
  // holding() takes the path as written.
  if (::statfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return PathFileSystem{static_cast<int64_t>(fs.f_type), major(info.st_dev), minor(info.st_dev)};
}

}  // namespace tw
