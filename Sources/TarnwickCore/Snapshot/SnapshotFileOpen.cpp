#include "TarnwickCore/Snapshot/SnapshotFileOpen.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

// The signature of the unix layer's "open" entry.
using OpenCall = int (*)(const char* path, int flags, int mode);

// The checked descriptor this thread is handing to SQLite, for the path
// SQLite will ask for.
struct HandedFile {
  const char* path = nullptr;
  int fd = -1;
  bool taken = false;
};

thread_local HandedFile* tHanded = nullptr;
OpenCall gSystemOpen = nullptr;

int openHandedOrSystem(const char* path, int flags, int mode) {
  HandedFile* handed = tHanded;
  if (handed != nullptr && !handed->taken && std::strcmp(path, handed->path) == 0) {
    handed->taken = true;
    return handed->fd;
  }
  return gSystemOpen(path, flags, mode);
}

// The unix layer, its "open" taking handed descriptors; null when this
// SQLite does not let its system calls be replaced.
sqlite3_vfs* unixLayerTakingDescriptors() {
  static sqlite3_vfs* const layer = []() -> sqlite3_vfs* {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xGetSystemCall == nullptr || unix->xSetSystemCall == nullptr) {
      return nullptr;
    }
    gSystemOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
    if (gSystemOpen == nullptr ||
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openHandedOrSystem)) != SQLITE_OK) {
      return nullptr;
    }
    return unix;
  }();
  return layer;
}

std::function<void(const std::string&)>& fileCheckedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

SnapshotStoreError cannotOpen() { return SnapshotStoreError::sqlite(sqlite3_errstr(SQLITE_CANTOPEN)); }

SnapshotStoreError notRegular(const std::string& path) {
  return SnapshotStoreError::sqlite("not a snapshot: " + path + " is not a regular file");
}

// The path as the layer will ask to open it; absent when the layer refuses
// it (a link on the way, which SQLite's own open refuses too).
std::optional<std::string> layerPath(sqlite3_vfs* layer, const std::string& path) {
  std::vector<char> out(static_cast<size_t>(layer->mxPathname) + 1, '\0');
  if (layer->xFullPathname(layer, path.c_str(), layer->mxPathname + 1, out.data()) != SQLITE_OK) return std::nullopt;
  return std::string(out.data());
}

}  // namespace

sqlite3* openSnapshotConnection(const std::string& path, bool readOnly, int flags) {
  sqlite3_vfs* layer = unixLayerTakingDescriptors();
  if (layer == nullptr) throw SnapshotStoreError::sqlite("this SQLite cannot be handed an open snapshot file");
  const std::optional<std::string> asked = layerPath(layer, path);
  if (!asked) throw cannotOpen();

  const int access = readOnly ? O_RDONLY : (O_RDWR | O_CREAT);
  platform::UniqueFd file(::open(path.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
  if (!file) {
    if (errno == EISDIR) throw notRegular(path);
    throw cannotOpen();
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw notRegular(path);
  // Reads and writes of a regular file never wait anyway; SQLite gets an
  // ordinary descriptor, above the three it keeps free of database files.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  if (file.get() <= STDERR_FILENO) file.reset(::fcntl(file.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!file) throw cannotOpen();
  if (fileCheckedHook()) fileCheckedHook()(path);

  HandedFile handed{asked->c_str(), file.get(), false};
  tHanded = &handed;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, flags | (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)),
      "unix");
  tHanded = nullptr;
  // SQLite closes what it took, when its connection ends; what it did not
  // take (it had a descriptor of this file to reuse) is closed here.
  if (handed.taken) file.release();
  if (rc != SQLITE_OK) {
    SnapshotStoreError error = SnapshotStatement::connectionError(db, rc);
    sqlite3_close_v2(db);
    throw error;
  }
  return db;
}

void setSnapshotFileCheckedHookForTesting(std::function<void(const std::string& path)> hook) {
  fileCheckedHook() = std::move(hook);
}

}  // namespace tw
