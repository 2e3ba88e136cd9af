// The lookups of AppsInventory that read the running system rather than the
// snapshot.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Platform/FileBirthTime.hpp"
#include "Platform/SharedLibrary.hpp"
#include "TarnwickCore/Cleanup/AppsInventory.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw::AppsInventory {
namespace {

// Real Info.plist files are a few kilobytes; anything far larger is not
// worth reading for one identifier.
constexpr off_t kMaxInfoPlistBytes = 4 << 20;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The calls into libplist, resolved when the first bundle is identified:
// only the apps inventory reads property lists. Throws
// platform::SharedLibraryError when the library cannot be loaded.
struct Plist {
  decltype(&::plist_from_memory) from_memory;
  decltype(&::plist_free) free;
  decltype(&::plist_get_node_type) get_node_type;
  decltype(&::plist_dict_get_item) dict_get_item;
  decltype(&::plist_get_string_ptr) get_string_ptr;
};

const Plist& plist() {
  static platform::SharedLibrary library(TW_LIBPLIST_SONAME);
  static const Plist calls = [] {
    Plist c{};
    library.bind(c.from_memory, "plist_from_memory");
    library.bind(c.free, "plist_free");
    library.bind(c.get_node_type, "plist_get_node_type");
    library.bind(c.dict_get_item, "plist_dict_get_item");
    library.bind(c.get_string_ptr, "plist_get_string_ptr");
    return c;
  }();
  return calls;
}

struct PlistFree {
  void operator()(plist_t node) const { plist().free(node); }
};

// The whole content of a regular file of bounded size; nothing otherwise.
// O_NONBLOCK keeps a FIFO planted as Info.plist from stalling the lookup.
std::optional<std::string> smallFileContent(const std::string& path) {
  const FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return std::nullopt;
  struct stat attributes {};
  if (::fstat(file.fd, &attributes) != 0 || !S_ISREG(attributes.st_mode)) return std::nullopt;
  if (attributes.st_size <= 0 || attributes.st_size > kMaxInfoPlistBytes) return std::nullopt;
  std::string content(static_cast<size_t>(attributes.st_size), '\0');
  size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t got = ::read(file.fd, content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  content.resize(filled);
  return content;
}

// CFBundleIdentifier of the bundle's Info.plist, XML or binary; nothing for
// a missing or unreadable file, a document that is no dictionary, or an
// identifier that is missing, no string or empty.
std::optional<std::string> bundleIdentifier(const std::string& appPath) {
  const std::optional<std::string> content = smallFileContent(childPath(appPath, "Contents/Info.plist"));
  if (!content || content->empty()) return std::nullopt;
  plist_t parsed = nullptr;
  plist().from_memory(content->data(), static_cast<uint32_t>(content->size()), &parsed);
  const std::unique_ptr<void, PlistFree> root(parsed);
  if (!root || plist().get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t identifier = plist().dict_get_item(root.get(), "CFBundleIdentifier");
  if (identifier == nullptr || plist().get_node_type(identifier) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist().get_string_ptr(identifier, &length);
  if (value == nullptr || length == 0) return std::nullopt;
  return std::string(value, static_cast<size_t>(length));
}

}  // namespace

AppMetadata liveMetadata(const std::string& appPath) noexcept {
  AppMetadata metadata;
  try {
    metadata.bundleID = bundleIdentifier(appPath);
  } catch (...) {
    // Out of memory for one bundle's identifier, or no property-list
    // library to read it with: the app stays unidentified.
  }
  metadata.addedSec = platform::fileBirthTimeSec(appPath);
  return metadata;
}

std::optional<int64_t> liveSetupDoneSec(const std::string& markerPath) noexcept {
  // The marker itself is dated, not what a link there points to.
  struct stat attributes {};
  if (::lstat(markerPath.c_str(), &attributes) != 0) return std::nullopt;
  return static_cast<int64_t>(attributes.st_mtim.tv_sec);
}

}  // namespace tw::AppsInventory
