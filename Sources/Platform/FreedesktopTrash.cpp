#include "Platform/FreedesktopTrash.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <utility>

#include "Platform/DataFolder.hpp"
#include "Platform/FolderChain.hpp"
#include "Platform/LookupDirectory.hpp"
#include "Platform/PathText.hpp"

namespace tw::platform {
namespace {

// Closes a descriptor on every way out of a function.
class Fd final {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Cut-off for an info file: far above any real one, low enough that a
// planted giant is not read into memory.
constexpr size_t kMaxInfoBytes = 64 * 1024;

// For a normalized absolute path other than "/".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder == "/" ? std::string() : folder;
  out += '/';
  out += name;
  return out;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The escaping of URLs, with "/" kept: what the desktop's tools write.
std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (isUnreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Absent for a broken escape or a NUL, raw or escaped, which no path holds.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The raw value of "Path" in the "[Trash Info]" group, which must come
// first; comments and blank lines are skipped.
std::optional<std::string_view> pathValue(std::string_view content) {
  bool inGroup = false;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const std::string_view line = trimmed(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (inGroup || line != "[Trash Info]") return std::nullopt;
      inGroup = true;
      continue;
    }
    if (!inGroup) return std::nullopt;
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "Path") {
      return trimmed(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::string localDeletionDate(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text, length);
}

// The name of an item in its Trash, attempt `n` (from 1), short enough that
// its info file's name still fits; a cut never splits a UTF-8 sequence.
std::string trashName(const std::string& name, int n) {
  const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
  const size_t room = NAME_MAX - kInfoSuffix.size() - suffix.size();
  std::string base = name;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return base + suffix;
}

int ensureFolder(int at, const char* name) {
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Folders of a Trash, opened only as the base of *at() calls: nothing is read through them, so they need no more than the
// search permission a path would, and a link is never followed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The real folder `name` in `at` (the open refuses links) when `usable`
// accepts what fstat says of it, else EPERM.
Fd openCheckedFolder(int at, const char* name, bool (*usable)(const struct stat&), int& error) {
  Fd fd(::openat(at, name, kFolderFlags));
  if (!fd.valid()) {
    error = errno;
    return fd;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    return Fd();
  }
  if (!usable(info)) {
    error = EPERM;
    return Fd();
  }
  return fd;
}

// A per-user Trash folder that we may use: a real folder that belongs to us.
Fd openOwnFolder(int at, const std::string& name, int& error) {
  return openCheckedFolder(
      at, name.c_str(), [](const struct stat& info) { return info.st_uid == ::geteuid(); }, error);
}

// "<top>/.Trash" when a shared Trash may live in it: a real folder, never a
// link, with the sticky bit, so that no user can remove or replace another
// user's folder in it.
Fd openSharedFolder(int topFd, int& error) {
  return openCheckedFolder(
      topFd, ".Trash", [](const struct stat& info) { return (info.st_mode & S_ISVTX) != 0; }, error);
}

// The device of `path`, or of its nearest existing ancestor: the home
// Trash may not exist yet.
std::optional<dev_t> deviceOfNearest(std::string path) {
  for (;;) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_dev;
    if (path == "/" || errno != ENOENT) return std::nullopt;
    path = parentOf(path);
  }
}

// The top folder of the file system that holds `folder` (canonical).
std::string topFolder(std::string folder, dev_t device) {
  while (folder != "/") {
    const std::string up = parentOf(folder);
    struct stat info {};
    if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
    folder = up;
  }
  return folder;
}

// The Trash chosen for one item: its open folder and its path, or why
// there is none.
struct ChosenTrash {
  Fd folder;
  std::string path;
  int error = 0;
  std::string why;
};

ChosenTrash openTopFolderTrash(const std::string& top) {
  ChosenTrash out;
  const Fd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!topFd.valid()) {
    out.error = errno;
    out.why = "the top folder " + top + " can't be opened";
    return out;
  }
  const std::string uid = std::to_string(::geteuid());
  int sharedError = 0;
  if (const Fd sharedFd = openSharedFolder(topFd.get(), sharedError); sharedFd.valid()) {
    int error = 0;
    if (ensureFolder(sharedFd.get(), uid.c_str()) == 0) {
      Fd own = openOwnFolder(sharedFd.get(), uid, error);
      if (own.valid()) {
        out.folder = std::move(own);
        out.path = joined(joined(top, ".Trash"), uid);
        return out;
      }
    }
  }
  // The shared folder is missing, not sticky, a link, or unusable for us.
  const std::string own = ".Trash-" + uid;
  if (const int error = ensureFolder(topFd.get(), own.c_str()); error != 0) {
    out.error = error;
    out.why = "the Trash of " + top + " can't be created";
    return out;
  }
  int error = 0;
  out.folder = openOwnFolder(topFd.get(), own, error);
  if (!out.folder.valid()) {
    out.error = error;
    out.why = "the Trash of " + top + " can't be used";
    return out;
  }
  out.path = joined(top, own);
  return out;
}

ChosenTrash openHomeTrash(const std::string& home) {
  ChosenTrash out;
  // Ancestors are the user's own layout ($XDG_DATA_HOME may well be a
  // link); only missing folders are made, and only for the user.
  std::string built;
  size_t start = 1;
  while (start <= home.size()) {
    size_t slash = home.find('/', start);
    if (slash == std::string::npos) slash = home.size();
    built = home.substr(0, slash);
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      out.error = errno;
      out.why = "the Trash can't be created";
      return out;
    }
    start = slash + 1;
  }
  // The Trash itself must be a real folder of ours, as put-back demands:
  // nothing goes where it could not come back from.
  const Fd parent(::open(parentOf(home).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int error = parent.valid() ? 0 : errno;
  if (parent.valid()) out.folder = openOwnFolder(parent.get(), nameOf(home), error);
  if (!out.folder.valid()) {
    out.error = error;
    out.why = "the Trash can't be opened";
    return out;
  }
  out.path = home;
  return out;
}

TrashMoveResult itemFailure(int error) {
  TrashMoveResult out;
  out.error = error;
  out.description = errorDescription(error);
  return out;
}

TrashMoveResult trashFailure(int error, const std::string& why) {
  TrashMoveResult out;
  out.error = error;
  out.trashUnavailable = true;
  out.description = why + ": " + errorDescription(error);
  return out;
}

// Writes `record` to the new file `name` in the folder `at`, created
// exclusively: 0, EEXIST when the name is taken, or the errno of the
// failing step, with nothing left behind.
int createRecord(int at, const std::string& name, const std::string& record) {
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(at, name.c_str(), 0);
    return error;
  }
  errno = 0;
  int error = std::fwrite(record.data(), 1, record.size(), out) == record.size() ? 0 : (errno != 0 ? errno : EIO);
  if (std::fclose(out) != 0 && error == 0) error = errno;
  if (error != 0) ::unlinkat(at, name.c_str(), 0);
  return error;
}

// Where placeInTrash put an item: its name in "files/", or why it could
// not, with `trashError` telling a Trash that could not be written from a
// failure of the item's own move.
struct Placement {
  std::string name;
  int error = 0;
  bool trashError = false;
};

// Moves `name` in the folder `from` into the Trash whose open "files/" and
// "info/" folders are given, under the first free name made from `base`,
// with `record` as its info file. The info file is made first and
// exclusively: it reserves the name against other processes that follow
// the same rule; the move never replaces anything.
Placement placeInTrash(int from, const std::string& name, int files, int info, const std::string& base,
                       const std::string& record) {
  Placement out;
  for (int n = 1; n <= 100000; ++n) {
    const std::string candidate = trashName(base, n);
    const std::string infoName = candidate + std::string(kInfoSuffix);
    if (const int error = createRecord(info, infoName, record); error == EEXIST) {
      continue;
    } else if (error != 0) {
      out.error = error;
      out.trashError = true;
      return out;
    }
    if (::renameat2(from, name.c_str(), files, candidate.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      ::unlinkat(info, infoName.c_str(), 0);
      // An item without its info file took the name: try the next one.
      if (error == EEXIST) continue;
      out.error = error;
      return out;
    }
    out.name = candidate;
    return out;
  }
  out.error = EEXIST;
  out.trashError = true;
  return out;
}

std::string trashRecord(std::string_view recorded, std::chrono::system_clock::time_point deletedAt) {
  return "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + localDeletionDate(deletedAt) + "\n";
}

// An item lying directly in a Trash's "files/" folder: the Trash and the
// item's name there.
struct TrashEntry {
  std::string trash;
  std::string name;
};

// Absent when `location` (normalized) lies anywhere else.
std::optional<TrashEntry> trashEntryOf(const std::string& location) {
  if (location.empty() || location.front() != '/' || location == "/") return std::nullopt;
  const std::string files = parentOf(location);
  if (files == "/" || nameOf(files) != "files") return std::nullopt;
  std::string name = nameOf(location);
  if (name == "." || name == "..") return std::nullopt;
  return TrashEntry{parentOf(files), std::move(name)};
}

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The folder that relative records in `trash` are relative to: the top of
// "<top>/.Trash/<uid>" or, for any other Trash, the folder it lies in.
std::string relativeBaseOf(const std::string& trash) {
  const std::string up = trash == "/" ? trash : parentOf(trash);
  if (isDecimal(nameOf(trash)) && up != "/" && nameOf(up) == ".Trash") return parentOf(up);
  return up;
}

// The "files/" and "info/" folders of the Trash at `trash`, for reading
// and changing what lies in it: the Trash must be a real folder of ours,
// and a shared one must sit in a real, sticky "<top>/.Trash"; neither of
// the two folders may be a link. The folders above are the user's own
// layout ($XDG_DATA_HOME may well be a link), as when items go in.
struct OpenedTrash {
  Fd files;
  Fd info;
  int error = 0;
};

OpenedTrash openTrashFolders(const std::string& trash) {
  OpenedTrash out;
  const std::string up = parentOf(trash);
  Fd trashFd;
  if (isDecimal(nameOf(trash)) && up != "/" && nameOf(up) == ".Trash") {
    const Fd top(::open(parentOf(up).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
      out.error = errno;
      return out;
    }
    const Fd shared = openSharedFolder(top.get(), out.error);
    if (!shared.valid()) return out;
    trashFd = openOwnFolder(shared.get(), nameOf(trash), out.error);
  } else {
    const Fd parent(::open(up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
      out.error = errno;
      return out;
    }
    trashFd = openOwnFolder(parent.get(), nameOf(trash), out.error);
  }
  if (!trashFd.valid()) return out;
  for (auto [name, fd] : {std::pair{"files", &out.files}, std::pair{"info", &out.info}}) {
    *fd = Fd(::openat(trashFd.get(), name, kFolderFlags));
    if (!fd->valid()) {
      out.error = errno;
      return out;
    }
  }
  return out;
}

// Reads the info file `name` in the open "info/" folder `infoFd`: a plain
// file (never a link, a FIFO or a device) of at most kMaxInfoBytes. 0 or
// the errno of the failing step.
int readRecord(int infoFd, const std::string& name, std::string& out) {
  const Fd fd(::openat(infoFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxInfoBytes) return EINVAL;
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    // It may have grown since the check.
    if (out.size() + static_cast<size_t>(got) > kMaxInfoBytes) return EFBIG;
    out.append(buffer, static_cast<size_t>(got));
  }
}

std::function<void(const std::string&)>& movedOutHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

std::string errorDescription(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::optional<std::string> FreedesktopTrash::defaultHomeTrash() {
  // The same data home as the program's own data folder.
  const std::optional<std::string> dataHome = xdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (!dataHome || dataHome->empty() || dataHome->front() != '/') return std::nullopt;
  return joined(normalizedPath(*dataHome), "Trash");
}

FreedesktopTrash FreedesktopTrash::forCurrentUser() { return FreedesktopTrash(defaultHomeTrash().value_or("")); }

TrashMoveResult FreedesktopTrash::moveToTrash(const std::string& rawPath,
                                              std::chrono::system_clock::time_point deletedAt) const noexcept {
  try {
    const std::string path = normalizedPath(rawPath);
    if (path.empty() || path.front() != '/' || path == "/" || path.find('\0') != std::string::npos) {
      return itemFailure(EINVAL);
    }
    const std::string parent = parentOf(path);
    const std::string name = nameOf(path);
    if (name == "." || name == "..") return itemFailure(EINVAL);

    const Fd parentFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) return itemFailure(errno);
    struct stat item {};
    if (::fstatat(parentFd.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return itemFailure(errno);
    struct stat folder {};
    if (::fstat(parentFd.get(), &folder) != 0) return itemFailure(errno);

    // A rename works only within one file system, so the item's folder
    // decides which Trash it goes to.
    ChosenTrash trash;
    std::string recorded;
    // Without a home there is no telling the home's file system from
    // another one.
    if (homeTrash_.empty() || homeTrash_.front() != '/') return trashFailure(ENOENT, "there is no home Trash");
    const std::optional<dev_t> homeDevice = deviceOfNearest(normalizedPath(homeTrash_));
    if (!homeDevice) return trashFailure(errno, "the home Trash can't be reached");
    if (*homeDevice == folder.st_dev) {
      trash = openHomeTrash(normalizedPath(homeTrash_));
      recorded = path;
    } else {
      const std::optional<std::string> realParent = canonicalPath(parent);
      if (!realParent) return itemFailure(errno);
      const std::string top = topFolder(*realParent, folder.st_dev);
      trash = openTopFolderTrash(top);
      const std::string real = joined(*realParent, name);
      recorded = top == "/" ? real.substr(1) : real.substr(top.size() + 1);
    }
    if (!trash.folder.valid()) return trashFailure(trash.error, trash.why);
    struct stat trashInfo {};
    if (::fstat(trash.folder.get(), &trashInfo) != 0) return trashFailure(errno, "the Trash can't be read");
    if (trashInfo.st_dev != folder.st_dev) return trashFailure(EXDEV, "the Trash lies on another file system");

    for (const char* sub : {"files", "info"}) {
      if (const int error = ensureFolder(trash.folder.get(), sub); error != 0) {
        return trashFailure(error, "the Trash can't be prepared");
      }
    }
    const Fd files(::openat(trash.folder.get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd info(::openat(trash.folder.get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files.valid() || !info.valid()) return trashFailure(errno, "the Trash can't be opened");

    const Placement placed =
        placeInTrash(parentFd.get(), name, files.get(), info.get(), name, trashRecord(recorded, deletedAt));
    if (placed.error == EEXIST && placed.trashError) return trashFailure(EEXIST, "the Trash has no free name left");
    if (placed.trashError) return trashFailure(placed.error, "the Trash can't be written");
    if (placed.error != 0) return itemFailure(placed.error);
    TrashMoveResult out;
    out.location = joined(joined(trash.path, "files"), placed.name);
    return out;
  } catch (...) {
    return itemFailure(ENOMEM);
  }
}

std::optional<std::string> FreedesktopTrash::recordedOriginal(const std::string& rawLocation) noexcept {
  try {
    const std::optional<TrashEntry> entry = trashEntryOf(normalizedPath(rawLocation));
    if (!entry) return std::nullopt;
    const OpenedTrash trash = openTrashFolders(entry->trash);
    if (trash.error != 0) return std::nullopt;
    std::string content;
    if (readRecord(trash.info.get(), entry->name + std::string(kInfoSuffix), content) != 0) return std::nullopt;
    const std::optional<std::string_view> raw = pathValue(content);
    if (!raw) return std::nullopt;
    std::optional<std::string> decoded = percentDecoded(*raw);
    if (!decoded || decoded->empty()) return std::nullopt;
    if (decoded->front() == '/') return normalizedPath(*decoded);
    return normalizedPath(joined(relativeBaseOf(entry->trash), *decoded));
  } catch (...) {
    return std::nullopt;
  }
}

int FreedesktopTrash::restore(const std::string& location, const std::string& rawOriginal) noexcept {
  try {
    const std::string original = normalizedPath(rawOriginal);
    if (original.empty() || original.front() != '/' || original == "/" || original.find('\0') != std::string::npos) {
      return EINVAL;
    }
    FolderChain parent;
    if (parent.error() != 0) return parent.error();
    if (const int error = parent.descendPath(parentOf(original), /*make=*/false); error != 0) return error;
    return restoreInto(location, parent, nameOf(original)).error;
  } catch (...) {
    return ENOMEM;
  }
}

void FreedesktopTrash::setMovedOutHookForTesting(std::function<void(const std::string&)> hook) {
  movedOutHook() = std::move(hook);
}

TrashRestoreResult FreedesktopTrash::restoreInto(const std::string& rawLocation, const FolderChain& parent,
                                                 const std::string& name) noexcept {
  TrashRestoreResult out;
  try {
    const std::string location = normalizedPath(rawLocation);
    out.location = location;
    const std::optional<TrashEntry> entry = trashEntryOf(location);
    if (!entry || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || parent.folder() < 0) {
      out.error = EINVAL;
      return out;
    }
    const OpenedTrash trash = openTrashFolders(entry->trash);
    if (trash.error != 0) {
      out.error = trash.error;
      return out;
    }
    // The move goes between descriptors: what a caller judged about the
    // path cannot be changed under us by swapping a folder for a link.
    if (::renameat2(trash.files.get(), entry->name.c_str(), parent.folder(), name.c_str(), RENAME_NOREPLACE) != 0) {
      out.error = errno;
      return out;
    }
    if (movedOutHook()) movedOutHook()(location);
    const std::string infoName = entry->name + std::string(kInfoSuffix);
    // The folder it landed in is the one that was opened; if that is no
    // longer at its path, the item would not be where it is said to be.
    if (parent.stillInPlace()) {
      // The item is back; an info file left over would only show the
      // desktop a ghost, so its loss is not a failure.
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      out.location.clear();
      return out;
    }
    out.error = ESTALE;
    if (::renameat2(parent.folder(), name.c_str(), trash.files.get(), entry->name.c_str(), RENAME_NOREPLACE) == 0) {
      return out;
    }
    // Its name was taken while it was out: it goes under a fresh one with
    // the record it had, and the record at the old name goes, or it would
    // give the newcomer the item's path.
    std::string record;
    const bool recordRead = readRecord(trash.info.get(), infoName, record) == 0;
    if (!recordRead) record = trashRecord(joined(parent.path(), name), std::chrono::system_clock::now());
    const Placement placed = placeInTrash(parent.folder(), name, trash.files.get(), trash.info.get(), name, record);
    if (placed.error == 0) {
      if (recordRead) ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      out.location = joined(joined(entry->trash, "files"), placed.name);
      return out;
    }
    const std::optional<std::string> folder = descriptorPath(parent.folder());
    out.location = folder ? joined(*folder, name) : std::string();
    out.inTrash = false;
    return out;
  } catch (...) {
    out.error = ENOMEM;
    return out;
  }
}

}  // namespace tw::platform
