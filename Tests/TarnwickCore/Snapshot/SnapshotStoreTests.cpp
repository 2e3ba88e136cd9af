#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Support/FifoWait.hpp"
#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/SharedMemoryCut.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {
namespace {

using testing::column;
using testing::columnsOf;
using testing::indexNames;
using testing::scalar;

// A database made by `sql` alone, as another program or a hand could make it.
void writeRawDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A file laid out as versions before the per-directory summaries and the
// file identity columns wrote it.
void writeLegacySnapshot(const std::string& path) {
  const char* sql =
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE dirs(id INTEGER PRIMARY KEY, parent_id INTEGER, path TEXT UNIQUE, subtree_bytes INTEGER);"
      "CREATE TABLE files(id INTEGER PRIMARY KEY, dir_id INTEGER, name TEXT, ext TEXT,"
      " bytes INTEGER, mtime INTEGER, dataless INTEGER);"
      "CREATE TABLE dir_aggregates(dir_id INTEGER, ext TEXT, count INTEGER, bytes INTEGER, age_bucket TEXT);"
      "INSERT INTO meta VALUES('scan_root', '/');"
      "INSERT INTO dirs VALUES(1, NULL, '/', 10);"
      "INSERT INTO files VALUES(1, 1, 'a.txt', 'txt', 10, 5, 0);";
  writeRawDatabase(path, sql);
}

TEST(SnapshotStoreOpen, ReadOnlyNeedsAnExistingFileReadWriteCreatesTheSchema) {
  testing::ScratchDir tmp;
  const std::string path = tmp / "snapshot.sqlite";
  try {
    SnapshotStore missing(path, true);
    FAIL() << "opened a missing file read-only";
  } catch (const SnapshotStoreError& e) {
    EXPECT_EQ(e.kind(), SnapshotStoreError::Case::sqlite);
    EXPECT_EQ(e.message(), "unable to open database file");
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "a read-only open must not create the file";

  SnapshotStore store(path, false);
  EXPECT_EQ(column(store, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"dir_aggregates", "dirs", "files", "meta"}));
  EXPECT_EQ(indexNames(store), std::vector<std::string>{"idx_agg_bytes"});
  EXPECT_EQ(columnsOf(store, "dirs"), (std::vector<std::string>{"id", "parent_id", "path", "subtree_bytes",
                                                                 "own_file_bytes", "own_file_count"}));
  EXPECT_EQ(column(store, "PRAGMA journal_mode"), std::vector<std::string>{"memory"});
}

TEST(SnapshotStoreOpen, MigratesALegacyFileOnlyWhenOpenedForWriting) {
  testing::ScratchDir tmp;
  const std::string path = tmp / "legacy.sqlite";
  writeLegacySnapshot(path);
  {
    SnapshotStore reader(path, true);
    EXPECT_THROW(reader.prepare("SELECT dev FROM files"), SnapshotStoreError);
    EXPECT_EQ(columnsOf(reader, "files").size(), 7u);
  }
  {
    SnapshotStore writer(path, false);
    EXPECT_EQ(columnsOf(writer, "dirs"), (std::vector<std::string>{"id", "parent_id", "path", "subtree_bytes",
                                                                    "own_file_bytes", "own_file_count"}));
    EXPECT_EQ(columnsOf(writer, "files"), (std::vector<std::string>{"id", "dir_id", "name", "ext", "bytes", "mtime",
                                                                     "dataless", "dev", "ino", "logical"}));
    EXPECT_EQ(scalar(writer, "SELECT own_file_bytes + own_file_count FROM dirs"), 0);
    EXPECT_EQ(scalar(writer, "SELECT count(*) FROM files WHERE dev = 0 AND ino = 0 AND logical = 0"), 1);
    EXPECT_EQ(column(writer, "SELECT value FROM meta"), std::vector<std::string>{"/"});
  }
  SnapshotStore again(path, false);  // a second migration finds nothing to add
  EXPECT_EQ(columnsOf(again, "files").size(), 10u);
  EXPECT_EQ(columnsOf(again, "dirs").size(), 6u);
}

TEST(SnapshotStoreOpen, NeverFollowsASymbolicLink) {
  testing::ScratchDir tmp;
  { SnapshotStore real(tmp / "real.sqlite", false); }
  ASSERT_EQ(symlink((tmp / "real.sqlite").c_str(), (tmp / "link.sqlite").c_str()), 0);
  for (bool readOnly : {true, false}) {
    EXPECT_THROW(SnapshotStore(tmp / "link.sqlite", readOnly), SnapshotStoreError) << "readOnly " << readOnly;
  }
}

// A FIFO under the snapshot's name would hold a plain open until some
// writer came along; neither open may wait, and both refuse what is not a
// regular file with one message.
TEST(SnapshotStoreOpen, NeverWaitsOnAndRefusesWhatIsNotARegularFile) {
  using namespace std::chrono_literals;
  testing::ScratchDir tmp;
  const std::string fifo = tmp / "fifo.sqlite";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = tmp / "folder.sqlite";
  testing::makeDirs(folder);
  for (const std::string& path : {fifo, folder}) {
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE(path + (readOnly ? " read-only" : " read-write"));
      auto opened = std::async(std::launch::async, [&]() -> std::string {
        try {
          SnapshotStore store(path, readOnly);
          return "opened";
        } catch (const SnapshotStoreError& e) {
          return e.message();
        }
      });
      if (opened.wait_for(testing::kWaitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits";
        // A writer lets the blocked open go on, so the test can end.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        opened.wait();
        if (writer >= 0) close(writer);
        continue;
      }
      EXPECT_EQ(opened.get(), "not a snapshot: " + path + " is not a regular file");
    }
  }
}

// A FIFO swapped in under the snapshot's name after the file was checked
// and before SQLite opens it: SQLite reads the file that was checked, and
// neither open waits on the FIFO or reads from it.
TEST(SnapshotStoreOpen, AFifoSwappedInAfterTheCheckIsNeverOpened) {
  using namespace std::chrono_literals;
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    testing::ScratchDir tmp;
    const std::string path = tmp / "snapshot.sqlite";
    {
      SnapshotStore writer(path, false);
      writer.setMeta("scan_root", "/checked");
    }
    setSqliteFileCheckedHookForTesting([](const std::string& checked) {
      ASSERT_EQ(unlink(checked.c_str()), 0);
      ASSERT_EQ(mkfifo(checked.c_str(), 0600), 0);
    });
    auto opened = std::async(std::launch::async, [&]() -> std::string {
      try {
        SnapshotStore store(path, readOnly);
        return store.metaValue("scan_root").value_or("no scan root");
      } catch (const SnapshotStoreError& e) {
        return e.message();
      }
    });
    const bool answered = opened.wait_for(testing::kWaitLimit) == std::future_status::ready;
    setSqliteFileCheckedHookForTesting(nullptr);
    if (!answered) {
      ADD_FAILURE() << "the open waits on the FIFO";
      // A writer lets the blocked open go on, so the test can end.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      opened.wait();
      if (writer >= 0) close(writer);
      continue;
    }
    EXPECT_EQ(opened.get(), "/checked");
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO stays as it was";
  }
}

// SQLite opens the files it keeps beside the snapshot by name: the rollback
// journal when it looks for an unfinished write, the write-ahead log when
// one is there. A FIFO under either name would hold every reader until a
// writer came along, and a link would lead it elsewhere; each reader, on
// whatever thread, names what it found instead, and leaves it as it was.
// SQLite has no use for shared memory beside a file without a write-ahead
// log, so the snapshot reads as ever with anything under that name.
TEST(SnapshotStoreOpen, NeverWaitsOnOrFollowsWhatLiesUnderTheNamesBesideIt) {
  // Opens what it needs here, before anything is planted, and gives what
  // reads the snapshot on another thread after.
  struct Reader {
    const char* name;
    std::function<std::function<std::string()>(const std::string& path)> open;
  };
  const Reader readers[] = {
      {"a read-only store",
       [](const std::string& path) {
         return [path] { return SnapshotStore(path, true).metaValue("scan_root").value_or("no scan root"); };
       }},
      {"a read-write store",
       [](const std::string& path) {
         return [path] { return SnapshotStore(path, false).metaValue("scan_root").value_or("no scan root"); };
       }},
      {"a store opened on one thread, restored on another",
       [](const std::string& path) {
         auto store = std::make_shared<SnapshotStore>(path, true);
         EXPECT_TRUE(store->metaValue("scan_root"));
         return std::function<std::string()>([store] {
           const std::optional<RestoredScan> restored = store->loadScanResult();
           return restored ? restored->scanRoot : "nothing restored";
         });
       }},
  };
  enum class Planted { fifo, link };
  const struct {
    const char* suffix;
    Planted planted;
    const char* answer;  // after the file's name; empty: the scan root
  } cases[] = {
      {"-journal", Planted::fifo, " is not a regular file"}, {"-journal", Planted::link, " is a symbolic link"},
      {"-wal", Planted::fifo, " is not a regular file"},     {"-wal", Planted::link, " is a symbolic link"},
      {"-shm", Planted::fifo, ""},                           {"-shm", Planted::link, ""},
  };
  for (const Reader& reader : readers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ", " + (c.planted == Planted::fifo ? "a FIFO" : "a link") + " at " +
                   c.suffix);
      testing::ScratchDir tmp;
      const std::string path = std::filesystem::canonical(tmp.path()).string() + "/snapshot.sqlite";
      {
        testing::ScanTreeBuilder tree("/scanned");
        tree.file("/scanned/d", "f", 10);
        SnapshotStore(path, false).write(tree.finish(), "/scanned");
      }
      // A journal or log elsewhere, as a link would lead SQLite to it.
      const std::string elsewhere = tmp / "elsewhere";
      writeRawDatabase(elsewhere, "CREATE TABLE t(x)");
      const std::string beside = path + c.suffix;
      std::function<std::string()> read = reader.open(path);
      if (c.planted == Planted::fifo) {
        ASSERT_EQ(mkfifo(beside.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(symlink(elsewhere.c_str(), beside.c_str()), 0);
      }
      const std::string answer = testing::answerWithinTime(
          [&read]() -> std::string {
            try {
              return read();
            } catch (const SnapshotStoreError& e) {
              return e.message();
            }
          },
          {beside});
      EXPECT_EQ(answer, *c.answer != '\0' ? beside + c.answer : "/scanned");
      read = nullptr;  // the store opened above closes here
      struct stat info {};
      ASSERT_EQ(lstat(beside.c_str(), &info), 0) << "the planted file stays";
      EXPECT_TRUE(c.planted == Planted::fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
      SnapshotStore ledTo(elsewhere, true);
      EXPECT_EQ(column(ledTo, "SELECT name FROM sqlite_master"), std::vector<std::string>{"t"})
          << "what the link leads to is untouched";
    }
  }
}

// Puts the database at `path` in write-ahead-log mode by hand, as whoever
// may write the file can: the header's write and read versions say 2.
void markWriteAheadLog(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const unsigned char versions[2] = {2, 2};
  EXPECT_EQ(pwrite(fd, versions, sizeof versions, 18), 2);
  close(fd);
}

// SQLite maps the shared memory of a write-ahead log whatever mmap_size
// says, and whoever may write that file can cut it short under the reader,
// whose next look past its end kills the process. Every reader, read-only,
// read-write or restoring on several connections, refuses a snapshot in
// that mode and never maps its shared memory: whether the file was left in
// it, or turned to it right after the open checked the file (as SQLite
// then reads it), or as the restore's further connections open it. The
// shared memory is cut to nothing the moment anything maps it, and each run
// is a child process, so that a signal shows as one.
TEST(SnapshotStoreOpen, AFileInWriteAheadLogModeIsRefusedAndItsSharedMemoryNeverMapped) {
  testing::ScratchDir tmp;
  const std::string path = std::filesystem::canonical(tmp.path()).string() + "/snapshot.sqlite";
  const std::string whole = tmp / "whole.sqlite";
  {
    // Enough rows for a restore on several connections.
    testing::ScanTreeBuilder tree("/scanned");
    for (int i = 0; i < 2 * 65536; ++i) tree.file("/scanned/d" + std::to_string(i / 64), "f" + std::to_string(i), 1);
    SnapshotStore(whole, false).write(tree.finish(), "/scanned");
  }
  const std::string refusedAtOpen = "not a snapshot: " + path + " is in write-ahead-log mode, which is never read";
  const std::string refusedAtRead = path + " is in write-ahead-log mode, which is never read";

  const std::function<std::string(SnapshotStore&)> readMeta = [](SnapshotStore& store) {
    return store.metaValue("scan_root").value_or("no scan root");
  };
  const std::function<std::string(SnapshotStore&)> restore = [](SnapshotStore& store) {
    const std::optional<RestoredScan> restored = store.loadScanResult();
    return restored ? restored->scanRoot + ", " + std::to_string(restored->result.files.size()) + " files"
                    : "nothing restored";
  };
  enum class Turned { before, afterTheOpensCheck, asTheRestoreReadersOpen };
  const struct {
    const char* name;
    bool readOnly;
    std::function<std::string(SnapshotStore&)> read;
    Turned turned;
    std::string answer;
  } cases[] = {
      {"a read-only store, a file left in the mode", true, readMeta, Turned::before, refusedAtOpen},
      {"a read-write store, a file left in the mode", false, readMeta, Turned::before, refusedAtOpen},
      {"a restore, a file left in the mode", true, restore, Turned::before, refusedAtOpen},
      {"a read-only store, turned after the check", true, readMeta, Turned::afterTheOpensCheck, refusedAtRead},
      {"a read-write store, turned after the check", false, readMeta, Turned::afterTheOpensCheck, refusedAtRead},
      {"a restore, turned after the check", true, restore, Turned::afterTheOpensCheck, refusedAtRead},
      // The first connection read the file before it turned; the others
      // are refused, and it reads the rows alone.
      {"a restore, turned as its further connections open", true, restore, Turned::asTheRestoreReadersOpen,
       "/scanned, 131072 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
    if (c.turned == Turned::before) {
      // The user's own SQLite puts it in the mode and leaves.
      writeRawDatabase(path, "PRAGMA journal_mode=WAL; INSERT INTO meta VALUES('by hand', 'x')");
    }
    const std::string answer = testing::answerWithSharedMemoryCut([&]() -> std::string {
      std::atomic<int> checked = 0;  // the restore's connections open on threads of their own
      const int turnAt = c.turned == Turned::afterTheOpensCheck ? 1 : 2;
      setSqliteFileCheckedHookForTesting([&](const std::string& file) {
        if (c.turned != Turned::before && file == path && ++checked == turnAt) markWriteAheadLog(path);
      });
      try {
        SnapshotStore store(path, c.readOnly);
        return c.read(store);
      } catch (const SnapshotStoreError& e) {
        return e.message();
      }
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(testing::entryExists(path + "-wal") || testing::entryExists(path + "-shm"))
        << "nothing is made beside the file";
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
  }
}

// The snapshot lists the user's files: a store that makes the file makes
// it the owner's alone, whatever the umask lets through.
TEST(SnapshotStoreOpen, AFileItCreatesIsTheOwnersAlone) {
  testing::ScratchDir tmp;
  const mode_t saved = umask(022);
  { SnapshotStore store(tmp / "snapshot.sqlite", false); }
  umask(saved);
  struct stat info {};
  ASSERT_EQ(stat((tmp / "snapshot.sqlite").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SnapshotStoreOpen, AFileThatIsNotADatabaseFailsEitherOpen) {
  testing::ScratchDir tmp;
  const std::string path = tmp / "junk.sqlite";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("this is not a database, only some text long enough to be looked at by the pager....", f);
  fclose(f);
  for (bool readOnly : {false, true}) {
    try {
      SnapshotStore store(path, readOnly);
      ADD_FAILURE() << "opened a text file, readOnly " << readOnly;
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), "file is not a database");
    }
  }
}

// A view under one of the store's names would run the file's own SQL behind
// every query; the one below never ends.
TEST(SnapshotStoreOpen, RefusesAFileWhoseStoreNamesAreNotTables) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
       "CREATE VIEW dirs(id, parent_id, path, subtree_bytes, own_file_bytes, own_file_count) AS\n"
       "  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)\n"
       "  SELECT i, NULL, '/', 0, 0, 0 FROM n;",
       "not a snapshot: dirs is not a table (view)"},
      {"CREATE VIEW META(key, value) AS SELECT 'scan_root', '/';", "not a snapshot: META is not a table (view)"},
      {"CREATE TABLE t(x); CREATE INDEX dir_aggregates ON t(x);",
       "not a snapshot: dir_aggregates is not a table (index)"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir tmp;
    const std::string path = tmp / "snapshot.sqlite";
    writeRawDatabase(path, c.sql);
    for (bool readOnly : {true, false}) {
      try {
        SnapshotStore store(path, readOnly);
        ADD_FAILURE() << "opened, readOnly " << readOnly << ": " << c.sql;
      } catch (const SnapshotStoreError& e) {
        EXPECT_EQ(e.message(), c.message) << "readOnly " << readOnly;
      }
    }
  }
}

TEST(SnapshotStoreStatements, CloseTwiceThenEveryStatementFails) {
  testing::ScratchDir tmp;
  SnapshotStore store(tmp / "s.sqlite", false);
  store.close();
  store.close();
  EXPECT_EQ(store.db(), nullptr);
  EXPECT_THROW(store.exec("SELECT 1"), SnapshotStoreError);
  EXPECT_THROW(store.prepare("SELECT 1"), SnapshotStoreError);
  EXPECT_THROW(store.setMeta("k", "v"), SnapshotStoreError);
}

TEST(SnapshotStoreStatements, ErrorsCarrySqliteMessages) {
  testing::ScratchDir tmp;
  SnapshotStore store(tmp / "s.sqlite", false);
  try {
    store.exec("SELECT * FROM nowhere");
    FAIL();
  } catch (const SnapshotStoreError& e) {
    EXPECT_EQ(e.message(), "no such table: nowhere");
  }
  try {
    sqlite3_finalize(store.prepare("SELEC 1"));
    FAIL();
  } catch (const SnapshotStoreError& e) {
    EXPECT_EQ(e.message(), "near \"SELEC\": syntax error");
  }
}

TEST(SnapshotStoreStatements, SetMetaReplacesAndFailsWhenTheRowCannotBeWritten) {
  testing::ScratchDir tmp;
  const std::string path = tmp / "s.sqlite";
  SnapshotStore store(path, false);
  store.setMeta("scan_root", "/a");
  store.setMeta("scan_root", "/b");
  EXPECT_EQ(column(store, "SELECT value FROM meta WHERE key = 'scan_root'"), std::vector<std::string>{"/b"});

  SnapshotStore reader(path, true);
  EXPECT_THROW(reader.setMeta("scan_root", "/c"), SnapshotStoreError);
  EXPECT_EQ(column(store, "SELECT value FROM meta"), std::vector<std::string>{"/b"});
}

TEST(SnapshotStorePaths, DefaultPathsLieInTheDataFolder) {
  EXPECT_EQ(SnapshotStore::defaultPath("/h", 1000), "/h/.local/share/Tarnwick/snapshot.sqlite");
  EXPECT_EQ(SnapshotStore::defaultPath("/Users/me", 1000), "/Users/me/.local/share/Tarnwick/snapshot.sqlite");

  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(SnapshotStore::defaultPath(), "/tmp/xdg/Tarnwick/snapshot.sqlite");
  if (saved) setenv("XDG_DATA_HOME", keep.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tw
