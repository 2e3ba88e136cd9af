// The snapshot database: one SQLite file holding the latest scan.
//
// Tables: meta(key, value); dirs(id, parent_id, path, subtree_bytes,
// own_file_bytes, own_file_count) with ids in depth-first pre-order from 1,
// so every subtree is one contiguous id range; files(id, dir_id, name, ext,
// bytes, mtime, dataless, dev, ino, logical); dir_aggregates(dir_id, ext,
// count, bytes, age_bucket), the roll-up of each directory's own files.
//
// A SnapshotStore is used by one thread at a time; every thread that reads
// a snapshot opens its own store. Writers never write the live file: they
// write a private sibling (a SnapshotTemporaryFile), close it and move it
// over the snapshot, so an open reader keeps the snapshot it opened. The
// connection never syncs; the move flushes the file before the rename and
// the folder after it, so a power cut leaves the old snapshot or the new.
//
// A snapshot file is the user's to change, and the root daemon may read it:
// every open refuses a file in which meta, dirs, files or dir_aggregates is
// anything but a table, and sums of stored sizes stop at the ends of
// int64_t rather than overflow.
//
// Every member that fails throws SnapshotStoreError carrying SQLite's
// message. Statement failures while stepping are errors too, never a short
// list of rows: callers build exclusions and deletions from these rows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/GroupSelector.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class SnapshotStatement;

// One dir_aggregates row with its directory's path.
struct AggregateRow {
  std::string dirPath;
  std::string ext;
  int64_t count = 0;
  int64_t bytes = 0;
  std::string ageBucket;

  friend bool operator==(const AggregateRow&, const AggregateRow&) = default;
};

enum class SnapshotWriteStage { directories, files, aggregates, directoryIndex, analysisIndexes };

// The case name ("directories", ...), and back; other text gives nothing.
std::string_view rawValue(SnapshotWriteStage stage) noexcept;
std::optional<SnapshotWriteStage> snapshotWriteStage(std::string_view rawValue) noexcept;

// One report of a snapshot write or of an index build.
struct SnapshotWriteProgress {
  SnapshotWriteStage stage = SnapshotWriteStage::directories;
  int64_t completed = 0;
  int64_t total = 0;

  friend bool operator==(const SnapshotWriteProgress&, const SnapshotWriteProgress&) = default;
};

// A directory of the snapshot with its subtree's bytes.
struct DirRow {
  std::string path;
  int64_t subtreeBytes = 0;

  friend bool operator==(const DirRow&, const DirRow&) = default;
};

// A file directly in a directory.
struct FileEntry {
  std::string name;
  int64_t bytes = 0;
  int64_t mtimeSec = 0;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct DirListing {
  std::vector<DirRow> dirs;
  std::vector<FileEntry> files;
  bool exists = false;
  int64_t subtreeBytes = 0;

  friend bool operator==(const DirListing&, const DirListing&) = default;
};

// One file found by the selector search.
struct MatchedFile {
  std::string path;
  int64_t bytes = 0;  // allocated
  int64_t mtimeSec = 0;

  friend bool operator==(const MatchedFile&, const MatchedFile&) = default;
};

// A (name, allocated size) pair that occurs more than once.
struct DuplicateCandidate {
  std::string name;
  int64_t bytes = 0;
  int64_t count = 0;

  // bytes x (count - 1), saturating.
  int64_t wastedBytes() const noexcept;

  friend bool operator==(const DuplicateCandidate&, const DuplicateCandidate&) = default;
};

// One input row of the duplicate finder.
struct DuplicateFileRow {
  std::string path;
  int64_t logicalBytes = 0;
  int64_t billedBytes = 0;
  uint32_t dev = 0;  // the low 32 bits of the stored device
  uint64_t ino = 0;  // the stored 64 bits taken as unsigned
  int64_t mtimeSec = 0;

  friend bool operator==(const DuplicateFileRow&, const DuplicateFileRow&) = default;
};

// A subtree's size; `dirs` counts the directory itself.
struct SubtreeStats {
  int64_t dirs = 0;
  int64_t files = 0;
  int64_t bytes = 0;

  friend bool operator==(const SubtreeStats&, const SubtreeStats&) = default;
};

// A scan result rebuilt from a snapshot, with the meta values around it.
struct RestoredScan {
  ScanResult result;  // its rootIdentity is the snapshot's
  std::string scanRoot;
  int64_t scanTime = 0;
  int64_t erroredCount = 0;
};

// A directory tree rebuilt from a snapshot, without file records.
struct RestoredDirectoryScan {
  DirectoryScanResult result;
  std::string scanRoot;
  int64_t scanTime = 0;
  int64_t erroredCount = 0;
  // The scan root as the walk opened it; none in a snapshot that does not
  // say (written before it was kept) or says it in another form.
  std::optional<ScanRootIdentity> rootIdentity;
};

// (done, total) of a restore.
using RestoreProgressCallback = std::function<void(int64_t done, int64_t total)>;

using SnapshotWriteProgressCallback = std::function<void(const SnapshotWriteProgress&)>;

class SnapshotStore final {
 public:
  // Where the ids of a directory and everything below it lie: one gap-free
  // run [first, last], not one run, or no directory at all.
  struct SubtreeDirIDs {
    enum class Kind { range, scattered, absent };
    Kind kind = Kind::absent;
    int64_t first = 0;
    int64_t last = 0;

    static SubtreeDirIDs range(int64_t first, int64_t last) { return {Kind::range, first, last}; }
    static SubtreeDirIDs scattered() { return {Kind::scattered, 0, 0}; }
    static SubtreeDirIDs absent() { return {Kind::absent, 0, 0}; }
    friend bool operator==(const SubtreeDirIDs&, const SubtreeDirIDs&) = default;
  };

  static constexpr std::string_view snapshotIDKey = "snapshot_id";
  static constexpr std::string_view directorySummariesKey = "directory_summaries";
  static constexpr std::string_view fileIdentityKey = "file_identity";
  static constexpr std::string_view erroredRootsKey = "errored_roots";
  static constexpr std::string_view erroredCountKey = "errored_count";
  // The walk's ScanRootIdentity in its text form; absent when unknown.
  static constexpr std::string_view scanRootIdentityKey = "scan_root_identity";
  static constexpr std::string_view analysisJSONKey = "analysis_json";
  static constexpr std::string_view analysisTimeKey = "analysis_time";

  // Read-only: opens an existing file as it is (no schema change).
  // Read-write: creates the file when missing (with 16 KiB pages when it is
  // new or empty), keeps the rollback journal in memory without syncing,
  // creates the tables and adds the columns that older files lack. Symbolic
  // links are never followed (callers that may follow one resolve the path
  // first). A new file gets mode 0600 less the umask. The file, and the
  // journal, log and shared memory SQLite opens beside it, are opened
  // without waiting and checked on that same open file before SQLite gets
  // it (openSnapshotConnection): anything but a regular file (a FIFO, a
  // folder) under the snapshot's name is refused with "not a snapshot:
  // <path> is not a regular file", one swapped in after the check is never
  // read, and a FIFO or link under a name beside it fails the first
  // statement that needs it with "<name> is not a regular file" or "<name>
  // is a symbolic link" (the name absolute, its links resolved). A file in
  // write-ahead-log mode, which no writer of ours leaves, is refused with
  // "not a snapshot: <path> is in write-ahead-log mode, which is never
  // read", and one put in that mode after the open, or with a log beside
  // it, fails the first statement that reads it with "<path> is in
  // write-ahead-log mode, ..." (absolute, links resolved): its shared
  // memory, which SQLite would map, is never opened. Nothing is read
  // through a memory mapping, so a file cut short under a connection gives
  // errors, never a signal. Throws when the open, the journal or sync
  // pragma, the schema or a column migration fails, and, in both modes,
  // when the file is no database or one of the four names above is not a
  // table.
  // A read-only open of a file with a hot rollback journal beside it (a
  // write that never finished) throws "unfinished write: <path>-journal
  // ..." saying to run a new scan; a read-write open rolls it back, as
  // SQLite does.
  SnapshotStore(std::string path, bool readOnly);
  ~SnapshotStore();

  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  // Closes the connection; harmless on a closed store.
  void close() noexcept;

  const std::string& path() const noexcept { return path_; }
  // The connection, or null once closed.
  sqlite3* db() const noexcept { return db_; }

  // Compiles one statement; the caller owns the handle and finalizes it.
  sqlite3_stmt* prepare(std::string_view sql);
  // Runs one or more statements to completion.
  void exec(const std::string& sql);
  // Inserts or replaces one meta row.
  void setMeta(std::string_view key, std::string_view value);

  // The current user's snapshot path, in the user's data folder where it
  // really lies (platform::currentUserDataFolder).
  static std::string defaultPath();
  // The snapshot path of `user`, whose home is `forHome`, in the data folder
  // where it really lies (platform::realDataFolder). Creates nothing.
  static std::string defaultPath(std::string_view forHome, uid_t user);

  // --- Writing ---------------------------------------------------------

  // Replaces the whole content of this read-write store by `result`, in one
  // transaction: meta, directories with pre-order ids, files, roll-ups and
  // idx_files_dir; with `buildIndexes` also idx_files_bytes and
  // idx_files_name_bytes. `now` (seconds since 1970; the current time when
  // absent) is the scan time and the reference of the age buckets. Progress
  // is reported synchronously on this thread. On failure nothing of the new
  // content remains and the previous content is back. "errored_roots" holds
  // the first 64 unreadable roots, one a line; a root whose path holds a
  // line feed would read back as two and is left out, while
  // "errored_count" counts every errored directory.
  void write(const ScanResult& result, const std::string& scanRoot, std::optional<int64_t> now = std::nullopt,
             bool buildIndexes = false, const SnapshotWriteProgressCallback& progress = nullptr);

  // "<3mo", "3-12mo", "1-3yr" or ">3yr" for the age now - mtimeSec;
  // a negative age is "<3mo".
  static std::string_view ageBucket(int64_t mtimeSec, int64_t now) noexcept;

  // Every roll-up row with at least minBytes, largest first.
  std::vector<AggregateRow> aggregates(int64_t minBytes);

  // Stores "analysis_json" and "analysis_time" in one transaction.
  void storeAnalysis(std::string_view json, int64_t now);

  // --- Tree and subtree lookups -----------------------------------------
  //
  // Read-only; they work on read-only and read-write stores alike. Paths are
  // compared byte-wise and exactly: a trailing "/" matches nothing. The
  // subtree of P is P and every path beginning with P + "/" (never P + "x");
  // the subtree of "/" is handled apart where an operation says so.

  std::optional<DirRow> dir(std::string_view path);
  // Immediate subdirectories, largest subtree first.
  std::vector<DirRow> childDirs(std::string_view of);
  // (name, mtime) of the files directly in the directory, in no set order.
  std::vector<std::pair<std::string, int64_t>> childFiles(std::string_view of);
  // The files directly in the directory, largest first.
  std::vector<FileEntry> filesIn(std::string_view dir);
  // dir(), childDirs() and filesIn() in one call; `exists` false and
  // nothing else for a directory that is not stored.
  DirListing childListing(std::string_view of);
  SubtreeDirIDs subtreeDirIDs(std::string_view under);
  // Directories and files at and below the path; "/" counts the whole
  // snapshot. Nothing when the directory is not stored.
  std::optional<SubtreeStats> subtreeStats(std::string_view under);
  // The newest file time at or below the path; nothing without files.
  std::optional<int64_t> maxFileMtime(std::string_view under);
  // A meta value; nothing when the key is not stored.
  std::optional<std::string> metaValue(std::string_view key);
  // "file_identity" is exactly "1".
  bool hasFileIdentity();
  // Directories whose last component is exactly `name`, largest first.
  std::vector<DirRow> dirsNamed(std::string_view name);

  // --- Searches across directories --------------------------------------
  //
  // Read-only, with the conventions of the lookups above. Text that comes
  // from a user or a model reaches SQL only as bound parameters, and
  // substring tests use instr(), so "%" and "_" in a word are plain
  // characters. Full paths of files are the directory path, "/" and the
  // name ("/" + name under "/").

  // The largest files the selector matches (its `wholeDir` is not
  // consulted), largest first, ties by later file id first; at most
  // `limit`. `now` is the reference of `minAgeDays`. A prefix that is not a
  // stored directory gives nothing without running a file statement.
  std::vector<MatchedFile> files(const GroupSelector& matching, int64_t now, int64_t limit);
  // Roll-up rows of at least minBytes in the subtree (everything under
  // "/"), restricted to the given age buckets when the list is present and
  // not empty; largest first.
  std::vector<AggregateRow> aggregates(std::string_view under, int64_t minBytes,
                                       const std::optional<std::vector<std::string>>& ageBuckets);
  // The largest directories strictly below `under` (every directory but
  // "/" for "/"), at most `limit`.
  std::vector<DirRow> topDirs(std::string_view under, int64_t limit);
  // (name, size) pairs of at least minBytes occurring more than once, by
  // wasted bytes, largest first; at most `limit`.
  std::vector<DuplicateCandidate> duplicateCandidates(int64_t minBytes, int64_t limit);
  // Full paths of the files with exactly this name and size, by directory.
  std::vector<std::string> pathsOf(std::string_view name, int64_t bytes);
  // Every file of at least minLogicalBytes whose content is on the disk.
  std::vector<DuplicateFileRow> duplicateCandidateRows(int64_t minLogicalBytes);
  // Full paths of the files whose name contains any word (ASCII letters
  // compared without case); nothing for no words.
  std::vector<std::string> filePaths(const std::vector<std::string>& nameContainingAny);
  // Paths of the directories whose last component, lower-cased (full
  // Unicode), contains any word as given (an empty word matches all).
  std::vector<std::string> dirPaths(const std::vector<std::string>& lastComponentContainingAny);
  // Up to `limit` names of the files directly in dirPath with exactly this
  // extension, largest first.
  std::vector<std::string> exemplars(std::string_view dirPath, std::string_view ext, int64_t limit);
  // The application bundles (".app", any case) below `under` that are not
  // inside another bundle, largest first; never `under` itself.
  std::vector<DirRow> appBundleDirs(std::string_view under);

  // --- Restore -----------------------------------------------------------
  //
  // Both loaders read inside one read transaction, so a snapshot renamed
  // over the path meanwhile does not mix into the result. They give nothing
  // for a file without "scan_root", without directories or without a root
  // row. A restored tree has every errorCode 0, wasCancelled false, and as
  // errored directories the stored unreadable roots with error number 0.

  // The tree and every file record; per-directory file totals come from
  // the file rows. Progress: (records, file count) every 65536 records and
  // once at the end.
  std::optional<RestoredScan> loadScanResult(const RestoreProgressCallback& progress = nullptr);
  // The tree alone, with per-directory file totals from the directory rows
  // (or, in files written before those existed, from the file rows).
  // Progress: (0, D), then every 16384 directories, then once at the end.
  std::optional<RestoredDirectoryScan> loadDirectoryScan(const RestoreProgressCallback& progress = nullptr);
  // The number of file rows.
  int64_t storedFileCount();

  // --- Replacement, read clones and index building ----------------------

  // Runs `body` while holding the replacement lock of the snapshot at
  // atPath and returns or rethrows its outcome; the lock is released on
  // every path. Throws SnapshotStoreError, without running the body, when
  // the lock file cannot be opened or the lock not taken in time
  // (SnapshotReplacementLock).
  template <typename Body>
  static auto withReplacementLock(const std::string& atPath, Body&& body) -> decltype(body()) {
    SnapshotReplacementLock lock(atPath);
    return body();
  }

  // A private copy-on-write clone of the snapshot (SnapshotReadClone:
  // atPath + ".viz.<pid>.<uuid>", mode 0600, held while the object lives,
  // removed with it), taken under the replacement lock. Nothing where the
  // file system has no clones, the clone fails (no partial clone remains),
  // the lock cannot be had (a clone is never taken unlocked), or a rollback
  // journal lies beside the snapshot (the clone would read an unfinished
  // write as a whole snapshot); the caller then reads the live file. Sweeps
  // the clones no one holds first (SnapshotReadClone::sweep).
  static std::optional<SnapshotReadClone> makeReadClone(const std::string& atPath);

  // Deletes the read clones beside `beside` that no one holds any more
  // (their reader was killed), under the replacement lock; nothing when
  // the lock cannot be had.
  static void removeStaleReadClones(const std::string& beside);

  // Moves the finished snapshot at `fromPath`, which another writer left in
  // a folder of its own (the root daemon writes into the account's home),
  // over the snapshot at `atPath`, so that the file there is the newest map:
  // renamed when both lie on one file system, else copied (by clone where
  // the file system has clones) into a fresh sibling that then takes the
  // snapshot's place, after which the source goes. The source is taken
  // under its own replacement lock, so no writer replaces it halfway, and
  // must be a regular file, never a link; `stillWanted` (may be empty) is
  // asked under the snapshot's replacement lock right before the rename.
  // Answers 0, ECANCELED when stillWanted said no (nothing changed), EINVAL
  // for two names of one file, or the errno of the failing step (the
  // snapshot then is the one before). Lock failures throw SnapshotStoreError.
  static int adoptSnapshot(const std::string& fromPath, const std::string& atPath,
                           const std::function<bool()>& stillWanted = nullptr);

  // Makes sure the three file indexes exist in the live snapshot: builds
  // them on a private copy (a SnapshotTemporaryFile named
  // atPath + ".indexing.<pid>.<uuid>", filled by clone, else byte copy) and
  // moves it over the snapshot only when the snapshot is still the same one
  // (same identity, checked under the replacement lock). True when the
  // indexes are in place; false on any failure, without an identity, or
  // when a new snapshot landed meanwhile. One build at a time per process. Progress: (analysisIndexes,
  // 0..3, 3), synchronously on this thread.
  static bool ensureFileIndexesAtomically(const std::string& atPath,
                                          const SnapshotWriteProgressCallback& progress = nullptr);
  static void ensureFileIndexes(const std::string& atPath);

  // idx_files_dir, idx_files_bytes and idx_files_name_bytes all exist.
  bool hasFileIndexes();

 private:
  // "snapshot_id" when not empty, else scan root + NUL + scan time when
  // both are stored, else nothing.
  std::optional<std::string> snapshotIdentity();
  // Throws unless the store's names, where present, are tables.
  void refuseNonTables();
  // One DirRow per row of a stepped (path, bytes) statement, in row order.
  static std::vector<DirRow> collectDirRows(SnapshotStatement& stmt);
  // The first column of the statement's first row (0 without a row); the
  // prefix, when given, is bound to parameters 1, 2 and 3.
  int64_t countScalar(std::string_view sql, std::optional<std::string_view> prefix);
  void ensureColumn(std::string_view table, std::string_view name, std::string_view definition);

  sqlite3* db_ = nullptr;
  const std::string path_;
};

}  // namespace tw
