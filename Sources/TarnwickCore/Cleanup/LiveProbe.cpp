#include "TarnwickCore/Cleanup/LiveProbe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "Platform/LookupDirectory.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Text/CaselessCollation.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

constexpr std::string_view kBlockedProbeError = "error: path blocked by PathGuard";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// "." and empty components go, ".." takes the one before it (the guard has
// already refused both, so this only matters to a caller that skips it),
// and no "/" is left at the end.
std::string standardized(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

// Names on Linux are arbitrary bytes. A line feed in one would let a file
// forge listing lines for the model, and bytes that are not UTF-8 would
// make the text unusable in a JSON message.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || u_iscntrl(c)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<size_t>(begin), static_cast<size_t>(i - begin)));
    }
  }
  return out;
}

std::string errorAbout(std::string_view what, const std::string& path) {
  std::string out = "error: ";
  out += what;
  out += " (";
  out += printable(path);
  out += ')';
  return out;
}

std::string systemMessage(int error) { return std::generic_category().message(error); }

std::string twoDigits(int64_t value) {
  char buf[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), '\0'};
  return buf;
}

// Proleptic Gregorian calendar by plain arithmetic, so that no time stamp
// a file system can hold makes the conversion fail.
std::string isoTime(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char yearText[24];
  std::snprintf(yearText, sizeof yearText, year < 0 ? "-%04lld" : "%04lld",
                static_cast<long long>(year < 0 ? -year : year));
  std::string out = yearText;
  out += '-' + twoDigits(month) + '-' + twoDigits(day) + 'T' + twoDigits(rest / 3600) + ':' +
         twoDigits(rest / 60 % 60) + ':' + twoDigits(rest % 60) + 'Z';
  return out;
}

// Where the directory open at `fd` lies, so that the guard can judge what
// was actually opened rather than what the path named a moment earlier.
std::optional<std::string> openedLocation(int fd, const std::string& path) {
  if (auto where = platform::descriptorPath(fd)) return where;
  // Without /proc: the path resolved now must still lead to the very
  // object that was opened.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string location(resolved);
  std::free(resolved);
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::stat(location.c_str(), &named) != 0) return std::nullopt;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return std::nullopt;
  return location;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Candidate {
  std::string key;
  uint64_t arrival = 0;
  std::string name;
};

bool before(const Candidate& a, const Candidate& b) {
  if (const int c = a.key.compare(b.key); c != 0) return c < 0;
  return a.arrival < b.arrival;
}

// Reads every name of the directory, counting the visible ones and keeping
// only the first `limit` of them in order, so that a folder of millions of
// entries costs one pass and `limit` names of memory. False when reading
// fails.
bool firstVisibleEntries(DIR* dir, size_t limit, uint64_t& visible, std::vector<Candidate>& kept) {
  const CaselessCollation collation;
  visible = 0;
  kept.clear();
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    Candidate next{collation.sortKey(entry->d_name), visible++, entry->d_name};
    if (kept.size() < limit) {
      kept.push_back(std::move(next));
      std::push_heap(kept.begin(), kept.end(), before);
    } else if (limit > 0 && before(next, kept.front())) {
      std::pop_heap(kept.begin(), kept.end(), before);
      kept.back() = std::move(next);
      std::push_heap(kept.begin(), kept.end(), before);
    }
  }
  if (errno != 0) return false;
  std::sort_heap(kept.begin(), kept.end(), before);
  return true;
}

std::string entryLine(char type, const std::string& sizeText, const std::string& name) {
  std::string line(1, type);
  line += "  ";
  line += sizeText;
  line += "  ";
  line += printable(name);
  return line;
}

// The stat text of `name` in the directory open at `folder` (the parent of
// `target`), once the guard has judged where that directory really is.
std::string describeEntry(int folder, const std::string& parent, const std::string& name, const std::string& target,
                          std::string_view scanRoot) {
  const std::optional<std::string> location = openedLocation(folder, parent);
  if (!location) return std::string(kBlockedProbeError);
  const std::string judged = name == "." ? *location : joined(*location, name);
  if (!PathGuard::isInspectable(judged, scanRoot)) return std::string(kBlockedProbeError);

  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errorAbout(systemMessage(errno), target);
  }
  const char* type = S_ISREG(info.st_mode)   ? "file"
                     : S_ISDIR(info.st_mode) ? "dir"
                     : S_ISLNK(info.st_mode) ? "symlink"
                                             : "other";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));

  std::string text = "path: " + printable(target);
  text += "\ntype: ";
  text += type;
  text += "\nsize: " + std::to_string(static_cast<int64_t>(info.st_size));
  text += "\nmtime: " + isoTime(static_cast<int64_t>(info.st_mtim.tv_sec));
  text += "\nmode: ";
  text += mode;
  if (S_ISLNK(info.st_mode)) {
    std::string link(256, '\0');
    for (;;) {
      const ssize_t got = ::readlinkat(folder, name.c_str(), link.data(), link.size());
      if (got < 0) break;
      if (static_cast<size_t>(got) < link.size()) {
        link.resize(static_cast<size_t>(got));
        text += "\ntarget: " + printable(link);
        break;
      }
      link.resize(link.size() * 2);
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> LiveFSProbe::gated(std::string_view path, std::string_view scanRoot) {
  const std::string_view given = path.empty() ? scanRoot : path;
  if (!PathGuard::isInspectable(given, scanRoot)) return std::nullopt;
  std::string target = standardized(given);
  if (!PathGuard::isInspectable(target, scanRoot)) return std::nullopt;
  return target;
}

std::string LiveFSProbe::formatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof kUnits) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars, unlike printf, ignores a decimal comma that the host process
  // may have set with setlocale.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, value < 10.0 ? 1 : 0);
  std::string out(buf, result.ptr);
  out += kUnits[unit];
  return out;
}

std::string LiveFSProbe::ls(std::string_view path, std::string_view scanRoot) noexcept {
  const std::optional<std::string> target = gated(path, scanRoot);
  if (!target) return std::string(kBlockedProbeError);

  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) return errorAbout("not found", *target);
  if (!S_ISDIR(info.st_mode)) return errorAbout("not a directory", *target);

  // O_DIRECTORY refuses anything that has meanwhile become a FIFO or a
  // device before it is opened, and O_NONBLOCK keeps the open from waiting.
  const int fd = ::open(target->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errorAbout("unreadable", *target);
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return errorAbout("unreadable", *target);
  }
  const std::optional<std::string> location = openedLocation(fd, *target);
  if (!location || !PathGuard::isInspectable(*location, scanRoot)) return std::string(kBlockedProbeError);

  uint64_t visible = 0;
  std::vector<Candidate> shown;
  if (!firstVisibleEntries(dir.get(), maxLsEntries, visible, shown)) return errorAbout("unreadable", *target);

  std::string text = "path: " + printable(*target);
  text += "\nentries: " + std::to_string(visible);
  if (visible > maxLsEntries) text += " (showing " + std::to_string(maxLsEntries) + ")";
  for (const Candidate& entry : shown) {
    struct stat own {};
    char type = 'f';
    std::string size = "0B";
    // Never followed and never opened: a link is described as itself, and
    // a FIFO or device is only looked at.
    if (::fstatat(fd, entry.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISLNK(own.st_mode) ? 'l' : S_ISDIR(own.st_mode) ? 'd' : 'f';
      size = type == 'd' ? "-" : formatBytes(own.st_size);
    }
    text += '\n';
    text += entryLine(type, size, entry.name);
  }
  return text;
}

std::string LiveFSProbe::stat(std::string_view path, std::string_view scanRoot) noexcept {
  const std::optional<std::string> target = gated(path, scanRoot);
  if (!target) return std::string(kBlockedProbeError);

  const size_t slash = target->rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : target->substr(0, slash);
  const std::string name = *target == "/" ? std::string(".") : target->substr(slash + 1);

  // The entry is looked up in its parent as opened, not by its whole path
  // again, so the folders above it cannot be swapped for links to
  // somewhere else once the parent's place has been judged.
  const int folder = platform::openLookupDirectory(parent.c_str());
  if (folder < 0) return errorAbout(systemMessage(errno), *target);
  std::string text = describeEntry(folder, parent, name, *target, scanRoot);
  ::close(folder);
  return text;
}

}  // namespace tw
