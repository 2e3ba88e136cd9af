// DuplicateHashCache: the SHA-256 digests that earlier duplicate searches
// computed, kept across searches and processes in one SQLite file,
// "hashcache.sqlite" in the user's data folder, shared by the app and the
// command-line tool.
//
// One row per (device, inode) holds the digest of the file's first block
// and of its whole content, each possibly absent, for the version of the
// file named by size, modification time and status-change time to the
// nanosecond (see FileVersion: the times in whole seconds would hand a file
// rewritten within the same second the digest of its old content). A lookup
// answers only for exactly that version. A store for the same version keeps
// the stored digests where the new record has none; for any other version
// it replaces both, so digests of an earlier content never survive. Rows
// that no lookup hit or store has touched for 90 days go when a cache is
// opened.
//
// An accelerator only: nothing here throws or reports. A cache that cannot
// be opened is no object; a statement that fails makes its lookup answer
// nothing or its store write less. A file left by an older layout of the
// table is emptied and laid out anew, and one in write-ahead-log mode (as
// earlier versions kept it) is removed and made anew. The file and those
// SQLite keeps beside it ("-journal"; "-wal" and "-shm" are never opened)
// are opened through the SQLite file guard (Snapshot/SqliteFileGuard.hpp):
// a FIFO or a symbolic link under any of those names is never waited on or
// followed, and the open or the statement that needs it fails. A new cache
// file gets mode 0600 less the umask, and its journal the file's mode.
//
// One object serves one search on one thread. Several processes may share
// the file: it keeps a rollback journal, never a write-ahead log, whose
// shared memory SQLite would map where another process can cut it short;
// a reader or a writer waits up to 2000 ms for another's write. Writes are
// not synced one by one (a cache may lose its last writes in a power cut,
// never its integrity).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Duplicates/DuplicateModel.hpp"
#include "TarnwickCore/Duplicates/FileVersion.hpp"
#include "TarnwickCore/Duplicates/HashCacheStatement.hpp"

struct sqlite3;

namespace tw {

class DuplicateHashCache final {
 public:
  struct Entry {
    std::optional<DuplicateDigest> prefix;
    std::optional<DuplicateDigest> full;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Record {
    FileVersion version;
    std::optional<DuplicateDigest> prefix;
    std::optional<DuplicateDigest> full;
  };

  // Seconds since 1970 of the wall clock; replaceable in tests.
  using Clock = std::function<int64_t()>;

  static constexpr int64_t kRetentionSeconds = 90 * 86400;

  // The current user's data folder (see Platform/DataFolder.hpp) followed
  // by "/hashcache.sqlite"; for a root run whose data folder is another
  // user's (sudo -E keeps that user's HOME), the one in the data folder of
  // root's own account: root's digests are of files only root may read, and
  // its file in the user's folder would be one the user's runs cannot
  // write.
  static std::string defaultPath();

  // Opens or creates the cache at `path`, readying its folder as the data
  // folder (Platform/PrivateFolders: made 0700 when missing, kept from
  // others; a failure there is left to the open), then drops the rows
  // unused for kRetentionSeconds. A file in write-ahead-log mode is
  // removed by its name and a new one made. So is a file this thread may
  // not write, as its user (another user's, such as one an earlier root run
  // left, or one without write permission): its digests would never be
  // refreshed, and every search would read everything again. `note`, when
  // given, then says so ("the digest cache <path> belonged to root (uid 0)
  // and could not be written; a new one was made"), or that it could not be
  // replaced. Null when the file cannot be opened as a database or the
  // table cannot be laid out; no connection stays open then.
  static std::unique_ptr<DuplicateHashCache> open(const std::string& path, Clock now = nullptr,
                                                  std::string* note = nullptr) noexcept;

  ~DuplicateHashCache();
  DuplicateHashCache(const DuplicateHashCache&) = delete;
  DuplicateHashCache& operator=(const DuplicateHashCache&) = delete;

  // The digests stored for exactly this version of the file, refreshing the
  // row's last use; nothing when there is no such row.
  std::optional<Entry> lookup(const FileVersion& version) noexcept;

  // lookup() for each version in turn, all in one write transaction so that
  // the refreshes cost one commit.
  std::vector<std::optional<Entry>> lookupAll(const std::vector<FileVersion>& versions) noexcept;

  // Writes every record in one transaction, all with the same last-use
  // time. An empty list starts no transaction.
  void store(const std::vector<Record>& records) noexcept;

 private:
  DuplicateHashCache(sqlite3* db, Clock now) noexcept;

  // Sets the last use of the row of (dev, ino) to now.
  void touch(uint32_t dev, uint64_t ino) noexcept;
  bool exec(const char* sql) noexcept;

  sqlite3* db_;
  Clock now_;
  HashCacheStatement lookupStmt_;
  HashCacheStatement touchStmt_;
};

}  // namespace tw
