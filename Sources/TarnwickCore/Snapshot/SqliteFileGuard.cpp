#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/PathText.hpp"
#include "Platform/RegularFileOpen.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"

namespace tw {
namespace {

// The signature of the unix layer's "open" entry.
using OpenCall = int (*)(const char* path, int flags, int mode);

OpenCall gSystemOpen = nullptr;

constexpr std::array<std::string_view, 3> kBesideSuffixes = {"-journal", "-wal", "-shm"};

// The databases guarded now, by the name SQLite knows them by, with the
// count of their guarded connections.
struct GuardedNames {
  std::mutex mutex;
  std::unordered_map<std::string, int> connections;
};

GuardedNames& guardedNames() {
  static GuardedNames* const names = new GuardedNames();  // used by opens until the process ends
  return *names;
}

// The suffix of a file kept beside a database that `name` ends with; empty
// when it has none.
std::string_view besideSuffix(std::string_view name) {
  for (std::string_view suffix : kBesideSuffixes) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return suffix;
  }
  return {};
}

// `name` without the suffix of a file kept beside a database; empty when it
// has none.
std::string_view databaseBeside(std::string_view name) {
  const std::string_view suffix = besideSuffix(name);
  return suffix.empty() ? suffix : name.substr(0, name.size() - suffix.size());
}

// Whether `name` is a guarded database or one of the files beside it;
// for the database itself, `isDatabase` is set.
bool isGuarded(std::string_view name, bool& isDatabase) {
  GuardedNames& names = guardedNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  if (names.connections.empty()) return false;
  isDatabase = names.connections.count(std::string(name)) != 0;
  const std::string_view beside = databaseBeside(name);
  return isDatabase || (!beside.empty() && names.connections.count(std::string(beside)) != 0);
}

void addConnection(const std::string& name) {
  GuardedNames& names = guardedNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  ++names.connections[name];
}

void removeConnection(const std::string& name) {
  GuardedNames& names = guardedNames();
  std::lock_guard<std::mutex> lock(names.mutex);
  auto it = names.connections.find(name);
  if (it != names.connections.end() && --it->second == 0) names.connections.erase(it);
}

// The last refusal on this thread: the name and why.
struct Refusal {
  std::string name;
  const char* why;
};
thread_local std::optional<Refusal> tRefusal;

void refuse(std::string name, const char* why, int error) {
  tRefusal = Refusal{std::move(name), why};
  errno = error;
}

std::function<void(const std::string&)>& fileCheckedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

constexpr const char* kWriteAheadLog = "is in write-ahead-log mode, which is never read";

// Whether the database header read from `fd` says write-ahead-log mode (the
// file format's read or write version 2). A file too short for a header,
// or without SQLite's magic, says nothing here.
bool headerSaysWriteAheadLog(int fd) {
  static constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
  unsigned char header[20] = {};
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  return header[18] == 2 || header[19] == 2;
}

// SQLite asks for the write-ahead log or its shared memory only for a
// database in that mode, or one with a log beside it; neither is ever
// opened. What lies under the name is looked at, without opening it, only
// to say what it is.
int refuseWriteAheadLog(const char* path) {
  struct stat info {};
  const bool named = ::lstat(path, &info) == 0;
  if (named && S_ISLNK(info.st_mode)) {
    refuse(path, "is a symbolic link", ELOOP);
  } else if (named && !S_ISREG(info.st_mode)) {
    refuse(path, "is not a regular file", ENXIO);
  } else {
    refuse(std::string(databaseBeside(path)), kWriteAheadLog, EPERM);
  }
  return -1;
}

// The open of a guarded file, relative to its folder when this thread holds
// that folder (HeldSnapshotFolder): the folder checked, not what its path
// names now.
int openInPlace(const char* path, int flags, mode_t mode) {
  const auto [folderPath, name] = platform::folderAndName(path);
  if (const int folder = HeldSnapshotFolder::heldFor(folderPath); folder >= 0) {
    return platform::openRegularFileAt(folder, name, flags, mode);
  }
  return platform::openRegularFile(path, flags, mode);
}

int openGuarded(const char* path, int flags, int mode) {
  bool isDatabase = false;
  if (!isGuarded(path, isDatabase)) return gSystemOpen(path, flags, mode);
  // SQLite maps the shared memory of a write-ahead log, whatever mmap_size
  // says, and whoever can write the file can cut it short under every
  // reader: a mapped page past its end kills the process (SIGBUS). No file
  // of ours is written in that mode, so none is read in it.
  if (const std::string_view suffix = besideSuffix(path); suffix == "-wal" || suffix == "-shm") {
    return refuseWriteAheadLog(path);
  }
  if (isDatabase && (flags & O_CREAT) != 0) mode = 0600;
  const int fd = openInPlace(path, flags, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int error = errno;
    // A final link, a folder, a FIFO, a socket: named for what they are.
    // Anything else (missing, no permission) is SQLite's to judge.
    if (error == ELOOP) refuse(path, "is a symbolic link", error);
    if (error == EISDIR || error == ENXIO) refuse(path, "is not a regular file", error);
    return -1;
  }
  // Said here, before SQLite reads a page, so that the open itself fails;
  // a file put in that mode later is refused when SQLite asks for its log.
  if (isDatabase && headerSaysWriteAheadLog(fd)) {
    ::close(fd);
    refuse(path, kWriteAheadLog, EPERM);
    return -1;
  }
  if (fileCheckedHook()) fileCheckedHook()(path);
  return fd;
}

// The unix layer, its "open" guarded; null when this SQLite does not let
// its system calls be replaced.
sqlite3_vfs* guardedUnixLayer() {
  static sqlite3_vfs* const layer = []() -> sqlite3_vfs* {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xGetSystemCall == nullptr || unix->xSetSystemCall == nullptr) {
      return nullptr;
    }
    gSystemOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
    if (gSystemOpen == nullptr ||
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openGuarded)) != SQLITE_OK) {
      return nullptr;
    }
    return unix;
  }();
  return layer;
}

// The name the layer will open the database by; absent when the layer
// refuses the path (a link on the way under SQLITE_OPEN_NOFOLLOW, which
// SQLite's own open refuses too).
std::optional<std::string> layerName(sqlite3_vfs* layer, const std::string& path, int flags) {
  std::vector<char> out(static_cast<size_t>(layer->mxPathname) + 1, '\0');
  const int rc = layer->xFullPathname(layer, path.c_str(), layer->mxPathname + 1, out.data());
  if (rc != SQLITE_OK && !(rc == SQLITE_OK_SYMLINK && (flags & SQLITE_OPEN_NOFOLLOW) == 0)) return std::nullopt;
  return std::string(out.data());
}

// The refusal on this thread of `database` or a file beside it, when `db`'s
// failure is one that refusal leads to.
std::optional<std::string> refusalOf(sqlite3* db, std::string_view database) {
  if (!tRefusal || db == nullptr) return std::nullopt;
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != SQLITE_CANTOPEN && code != SQLITE_READONLY_ROLLBACK) return std::nullopt;
  const std::string_view name = tRefusal->name;
  if (name != database && databaseBeside(name) != database) return std::nullopt;
  return tRefusal->name + " " + tRefusal->why;
}

std::string connectionMessage(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return message != nullptr ? message : "unknown";
}

}  // namespace

sqlite3* openGuardedConnection(const std::string& path, int flags, GuardedOpenFailure& failure) noexcept {
  tRefusal.reset();
  sqlite3_vfs* layer = guardedUnixLayer();
  if (layer == nullptr) {
    failure = {"this SQLite does not let its file opens be guarded", false};
    return nullptr;
  }
  const std::optional<std::string> name = layerName(layer, path, flags);
  if (!name) {
    failure = {sqlite3_errstr(SQLITE_CANTOPEN), false};
    return nullptr;
  }
  addConnection(*name);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, "unix");
  if (rc == SQLITE_OK) return db;
  if (const std::optional<std::string> refusal = refusalOf(db, *name)) {
    const bool itself = tRefusal->name == *name;
    failure = {itself ? path + " " + tRefusal->why : *refusal, itself, tRefusal->why == kWriteAheadLog};
  } else {
    failure = {connectionMessage(db, rc), false};
  }
  sqlite3_close_v2(db);
  removeConnection(*name);
  return nullptr;
}

void closeGuardedConnection(sqlite3* db) noexcept {
  if (db == nullptr) return;
  const char* name = sqlite3_db_filename(db, "main");
  std::string guarded = name != nullptr ? name : "";
  sqlite3_close_v2(db);
  removeConnection(guarded);
}

std::optional<std::string> guardedRefusal(sqlite3* db) {
  const char* database = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  if (database == nullptr) return std::nullopt;
  return refusalOf(db, database);
}

void setSqliteFileCheckedHookForTesting(std::function<void(const std::string& path)> hook) {
  fileCheckedHook() = std::move(hook);
}

}  // namespace tw
