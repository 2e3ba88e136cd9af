#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "Platform/AccountDatabase.hpp"
#include "Platform/DataFolder.hpp"
#include "Platform/FileSystemIdentity.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {
namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=DELETE;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS hashes(\n"
    "    dev INTEGER, ino INTEGER, size INTEGER,\n"
    "    mtime INTEGER, mtime_nsec INTEGER, ctime INTEGER, ctime_nsec INTEGER,\n"
    "    prefix BLOB, full BLOB, used INTEGER,\n"
    "    PRIMARY KEY(dev, ino));";

constexpr std::string_view kLookup =
    "SELECT prefix, full FROM hashes\n"
    "WHERE dev = ? AND ino = ? AND size = ?\n"
    "  AND mtime = ? AND mtime_nsec = ? AND ctime = ? AND ctime_nsec = ?";

constexpr std::string_view kTouch = "UPDATE hashes SET used = ? WHERE dev = ? AND ino = ?";

constexpr std::string_view kEvict = "DELETE FROM hashes WHERE used < ?";

// A stored digest survives only a store for the very same version.
constexpr std::string_view kStore =
    "INSERT INTO hashes(dev, ino, size, mtime, mtime_nsec, ctime, ctime_nsec, prefix, full, used)\n"
    "VALUES(?,?,?,?,?,?,?,?,?,?)\n"
    "ON CONFLICT(dev, ino) DO UPDATE SET\n"
    "    prefix = CASE WHEN hashes.size = excluded.size\n"
    "                       AND hashes.mtime = excluded.mtime AND hashes.mtime_nsec = excluded.mtime_nsec\n"
    "                       AND hashes.ctime = excluded.ctime AND hashes.ctime_nsec = excluded.ctime_nsec\n"
    "                  THEN COALESCE(excluded.prefix, hashes.prefix)\n"
    "                  ELSE excluded.prefix END,\n"
    "    full = CASE WHEN hashes.size = excluded.size\n"
    "                     AND hashes.mtime = excluded.mtime AND hashes.mtime_nsec = excluded.mtime_nsec\n"
    "                     AND hashes.ctime = excluded.ctime AND hashes.ctime_nsec = excluded.ctime_nsec\n"
    "                THEN COALESCE(excluded.full, hashes.full)\n"
    "                ELSE excluded.full END,\n"
    "    size = excluded.size, mtime = excluded.mtime, mtime_nsec = excluded.mtime_nsec,\n"
    "    ctime = excluded.ctime, ctime_nsec = excluded.ctime_nsec,\n"
    "    used = excluded.used";

int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Whether `folder`, or the nearest folder above it that exists, belongs to
// a user other than root: a home root runs in with that user's HOME.
bool ownedByAnotherUser(std::string folder) {
  for (;;) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return st.st_uid != 0;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    folder.resize(slash);
  }
}

// A cache file at `path` that this thread, as its user, may not write is
// removed, so that a new one takes its place; what is worth telling the
// user about it, when anything.
std::optional<std::string> replaceUnwritable(const std::string& path) noexcept {
  try {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const uid_t user = platform::currentFileSystemUser();
    const bool ownedElsewhere = st.st_uid != user;
    if (!ownedElsewhere && (st.st_mode & S_IWUSR) != 0) return std::nullopt;
    const std::string found = "the digest cache " + path +
                              (ownedElsewhere ? " belonged to " + platform::accountText(st.st_uid) : " was not writable") +
                              " and could not be written; ";
    if (::unlink(path.c_str()) != 0) {
      return found + "it could not be replaced (" + std::strerror(errno) + "), so digests are not kept";
    }
    return found + "a new one was made";
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Binds the seven columns of a version from parameter `first` on. The
// inode goes in as the int64_t with the same bits.
bool bindVersion(HashCacheStatement& stmt, int first, const FileVersion& v) noexcept {
  return stmt.bindInt(first, v.dev) && stmt.bindInt(first + 1, static_cast<int64_t>(v.ino)) &&
         stmt.bindInt(first + 2, v.size) && stmt.bindInt(first + 3, v.mtimeSec) &&
         stmt.bindInt(first + 4, v.mtimeNsec) && stmt.bindInt(first + 5, v.ctimeSec) &&
         stmt.bindInt(first + 6, v.ctimeNsec);
}

bool run(sqlite3* db, const char* sql) noexcept {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Applies the schema; a table of an older layout (the lookup does not
// compile against it) holds nothing worth keeping and is made anew.
bool layOut(sqlite3* db) noexcept {
  if (!run(db, kSchema)) return false;
  if (HashCacheStatement(db, kLookup)) return true;
  return run(db, "DROP TABLE hashes;") && run(db, kSchema) && static_cast<bool>(HashCacheStatement(db, kLookup));
}

}  // namespace

std::string DuplicateHashCache::defaultPath() {
  // Without a home of any kind, the root's folder is the only absolute choice.
  const std::string folder = platform::currentUserDataFolder().value_or(platform::dataFolder("/"));
  if (::geteuid() == 0 && ownedByAnotherUser(folder)) {
    if (const std::optional<platform::AccountEntry> root = platform::accountOf(0); root && !root->home.empty()) {
      return platform::realDataFolder(root->home, 0) + "/hashcache.sqlite";
    }
  }
  return folder + "/hashcache.sqlite";
}

std::unique_ptr<DuplicateHashCache> DuplicateHashCache::open(const std::string& path, Clock now,
                                                             std::string* note) noexcept {
  (void)platform::makePrivateDataFolder(std::filesystem::path(path).parent_path().string());
  if (std::optional<std::string> said = replaceUnwritable(path); said && note != nullptr) *note = std::move(*said);

  // Through the file guard: the cache and its journal beside it are opened
  // without waiting on a FIFO or following a link, and a new cache is 0600.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  GuardedOpenFailure failure;
  sqlite3* db = openGuardedConnection(path, kFlags, failure);
  // Earlier versions kept the cache in write-ahead-log mode, which the
  // guard never reads; its digests are only worth the reading they spare.
  if (db == nullptr && failure.writeAheadLog && ::unlink(path.c_str()) == 0) {
    db = openGuardedConnection(path, kFlags, failure);
  }
  if (db == nullptr) return nullptr;
  sqlite3_busy_timeout(db, 2000);
  if (!layOut(db)) {
    closeGuardedConnection(db);
    return nullptr;
  }
  std::unique_ptr<DuplicateHashCache> cache(new DuplicateHashCache(db, now ? std::move(now) : Clock(systemNow)));
  HashCacheStatement evict(db, kEvict);
  if (evict.bindInt(1, cache->now_() - kRetentionSeconds)) evict.step();
  return cache;
}

DuplicateHashCache::DuplicateHashCache(sqlite3* db, Clock now) noexcept
    : db_(db), now_(std::move(now)), lookupStmt_(db, kLookup), touchStmt_(db, kTouch) {}

DuplicateHashCache::~DuplicateHashCache() {
  // A connection closes only once its statements are gone.
  lookupStmt_ = HashCacheStatement();
  touchStmt_ = HashCacheStatement();
  closeGuardedConnection(db_);
}

bool DuplicateHashCache::exec(const char* sql) noexcept { return run(db_, sql); }

std::optional<DuplicateHashCache::Entry> DuplicateHashCache::lookup(const FileVersion& version) noexcept {
  if (!lookupStmt_) return std::nullopt;
  lookupStmt_.reset();
  if (!bindVersion(lookupStmt_, 1, version) || lookupStmt_.step() != SQLITE_ROW) {
    lookupStmt_.reset();
    return std::nullopt;
  }
  Entry entry{lookupStmt_.digest(0), lookupStmt_.digest(1)};
  // Let go of the read before writing on the same connection.
  lookupStmt_.reset();
  touch(version.dev, version.ino);
  return entry;
}

std::vector<std::optional<DuplicateHashCache::Entry>> DuplicateHashCache::lookupAll(
    const std::vector<FileVersion>& versions) noexcept {
  std::vector<std::optional<Entry>> entries;
  entries.reserve(versions.size());
  if (versions.empty()) return entries;
  // Without the transaction each refresh is its own commit: slower, same
  // answers.
  const bool inTransaction = exec("BEGIN IMMEDIATE");
  for (const FileVersion& version : versions) entries.push_back(lookup(version));
  if (inTransaction && !exec("COMMIT")) exec("ROLLBACK");
  return entries;
}

void DuplicateHashCache::touch(uint32_t dev, uint64_t ino) noexcept {
  if (!touchStmt_) return;
  touchStmt_.reset();
  if (touchStmt_.bindInt(1, now_()) && touchStmt_.bindInt(2, dev) && touchStmt_.bindInt(3, static_cast<int64_t>(ino))) {
    touchStmt_.step();
  }
  touchStmt_.reset();
}

void DuplicateHashCache::store(const std::vector<Record>& records) noexcept {
  if (records.empty()) return;
  if (!exec("BEGIN IMMEDIATE")) return;
  HashCacheStatement stmt(db_, kStore);
  if (!stmt) {
    exec("ROLLBACK");
    return;
  }
  const int64_t used = now_();
  for (const Record& record : records) {
    stmt.reset();
    // A record that fails is left out; the others still go in.
    if (bindVersion(stmt, 1, record.version) && stmt.bindDigest(8, record.prefix) && stmt.bindDigest(9, record.full) &&
        stmt.bindInt(10, used)) {
      stmt.step();
    }
  }
  stmt.reset();
  if (!exec("COMMIT")) exec("ROLLBACK");
}

}  // namespace tw
