#include "TarnwickCore/Cleanup/TrashService.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Support/FifoWait.hpp"
#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/PutBackHooks.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"

namespace tw {

static void PrintTo(const TrashFailure& failure, std::ostream* out) {
  *out << "(" << failure.path << ", " << failure.reason << ")";
}

namespace {

namespace fs = std::filesystem;
using platform::FreedesktopTrash;
using testing::CheckedHook;
using testing::entryExists;
using testing::MovedOutHook;
using testing::readText;
using testing::ScratchDir;
using testing::writeText;
using Clock = std::chrono::system_clock;

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// Everything below `folder`: relative path -> content, "<dir>" or the
// target of a link.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      out[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[relative] = "<dir>";
    } else {
      out[relative] = readText(entry.path().string());
    }
  }
  return out;
}

// Runs the test's body with the local time zone set to UTC.
class UtcZone final {
 public:
  UtcZone() {
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A scan root, a home Trash and a log folder in one scratch folder, and a
// clock that stands still at 2024-05-17T10:00:00Z.
struct Fixture {
  ScratchDir scratch;
  std::string root = fs::canonical(scratch.path()).string();
  std::string scanRoot = root + "/scan";
  std::string logs = root + "/logs/deeper";
  std::string homeTrash = root + "/data/Trash";
  Clock::time_point now = Clock::from_time_t(1715940000);

  Fixture() { testing::makeDirs(scanRoot); }

  TrashService service() const {
    return TrashService(scanRoot, logs, FreedesktopTrash(homeTrash), [this] { return now; });
  }
  std::string logFile() const { return logs + "/" + DeletionLog::fileName(now); }

  // Plants "bytes" at `relative` below the scan root and moves it to the
  // Trash: where it lies there, empty when it did not go.
  std::string trashedItem(const std::string& relative) const {
    const std::string item = scanRoot + "/" + relative;
    testing::makeDirs(fs::path(item).parent_path().string());
    writeText(item, "bytes");
    const TrashBatchResult trashed = service().trash({item});
    EXPECT_EQ(trashed.trashed, std::vector<std::string>{item});
    const auto at = trashed.trashedURLs.find(item);
    return at == trashed.trashedURLs.end() ? std::string() : at->second;
  }

  // The log's lines as (path, result) pairs; every line must carry the
  // batch's start.
  std::vector<std::pair<std::string, std::string>> logged() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(readText(logFile()));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      EXPECT_EQ(entry.size(), 3u) << line;
      EXPECT_EQ(entry.at("ts"), "2024-05-17T10:00:00Z");
      out.emplace_back(entry.at("path"), entry.at("result"));
    }
    return out;
  }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

TEST(TrashService, BlockedPathsAreRefusedLoggedAndLeftAlone) {
  Fixture f;
  testing::makeDirs(f.root + "/outside");
  writeText(f.root + "/outside/keep", "keep");
  const std::vector<std::string> paths = {
      f.scanRoot,                   // the scan root itself
      f.root + "/outside/keep",     // outside the scan root
      f.scanRoot + "/../outside/keep",  // a ".." component
      "relative/path",              //
      "/etc/hostname",              // a system location
  };
  const TrashBatchResult result = f.service().trash(paths);

  EXPECT_TRUE(result.trashed.empty());
  EXPECT_TRUE(result.permissionDenied.empty());
  EXPECT_TRUE(result.trashedURLs.empty());
  std::vector<TrashFailure> expected;
  Lines lines;
  for (const std::string& path : paths) {
    expected.push_back({path, "blocked by PathGuard"});
    lines.emplace_back(path, "blocked");
  }
  EXPECT_EQ(result.failed, expected);
  EXPECT_EQ(f.logged(), lines);
  EXPECT_EQ(readText(f.root + "/outside/keep"), "keep");
  EXPECT_TRUE(entryExists(f.scanRoot));
  EXPECT_FALSE(entryExists(f.homeTrash));
  // Compact, keys sorted, one line feed per line.
  EXPECT_TRUE(readText(f.logFile())
                  .starts_with("{\"path\":\"" + f.scanRoot + "\",\"result\":\"blocked\",\"ts\":\"2024-05-17T10:00:00Z\"}\n"));
}

TEST(TrashService, ABatchGoesToTheTrashAndComesBackByteForByte) {
  Fixture f;
  testing::makeDirs(f.scanRoot + "/folder/sub/empty");
  testing::plant(f.scanRoot, {{"big.bin", randomBytes(300000, 1)},
                              {"docs/old/note.txt", "a note"},
                              {"folder/x.bin", randomBytes(5000, 2)},
                              {"folder/sub/y", ""}});
  ASSERT_EQ(::symlink("../x.bin", (f.scanRoot + "/folder/sub/to-x").c_str()), 0);
  writeText(f.scanRoot + "/stays.txt", "not in the batch");
  const auto before = treeOf(f.scanRoot);

  const std::vector<std::string> paths = {f.scanRoot + "/big.bin", f.scanRoot + "/docs/old/note.txt",
                                          f.scanRoot + "/folder"};
  const TrashBatchResult trashed = f.service().trash(paths);
  EXPECT_EQ(trashed.trashed, paths);
  EXPECT_TRUE(trashed.failed.empty());
  EXPECT_TRUE(trashed.permissionDenied.empty());
  ASSERT_EQ(trashed.trashedURLs.size(), paths.size());
  std::vector<TrashPutBack> items;
  for (const std::string& path : paths) {
    EXPECT_FALSE(entryExists(path)) << path;
    const std::string& location = trashed.trashedURLs.at(path);
    EXPECT_TRUE(location.starts_with(f.homeTrash + "/files/")) << location;
    EXPECT_TRUE(entryExists(location)) << location;
    items.push_back({location, path});
  }

  // The note's folder chain vanished meanwhile and is made again.
  fs::remove_all(f.scanRoot + "/docs");
  const TrashPutBackResult back = f.service().putBack(items);
  EXPECT_EQ(back.restored, paths);
  EXPECT_TRUE(back.failed.empty());
  EXPECT_EQ(treeOf(f.scanRoot), before);
  EXPECT_TRUE(fs::is_empty(f.homeTrash + "/files"));
  EXPECT_TRUE(fs::is_empty(f.homeTrash + "/info"));

  Lines lines;
  for (const std::string& path : paths) lines.emplace_back(path, "trashed");
  for (const std::string& path : paths) lines.emplace_back(path, "restored");
  EXPECT_EQ(f.logged(), lines);
}

// A scan root named through a link (a linked home folder, say) still takes
// its items back: the link was there all along, not swapped in on the way.
TEST(TrashService, PutBackFollowsALinkThatWasThereAllAlong) {
  Fixture f;
  writeText(f.scanRoot + "/kept.txt", "linked");
  const std::string linked = f.root + "/via-link";
  ASSERT_EQ(::symlink(f.scanRoot.c_str(), linked.c_str()), 0);
  const TrashService service(linked, f.logs, FreedesktopTrash(f.homeTrash), [&f] { return f.now; });

  const TrashBatchResult trashed = service.trash({linked + "/kept.txt"});
  ASSERT_EQ(trashed.trashed, std::vector<std::string>{linked + "/kept.txt"});
  const TrashPutBackResult back = service.putBack({{trashed.trashedURLs.at(linked + "/kept.txt"), linked + "/kept.txt"}});
  EXPECT_EQ(back.restored, std::vector<std::string>{linked + "/kept.txt"});
  EXPECT_TRUE(back.failed.empty());
  EXPECT_EQ(readText(f.scanRoot + "/kept.txt"), "linked");
}

TEST(TrashService, PutBackRefusesWhatItMustNotDoAndKeepsBothSides) {
  Fixture f;
  const std::string s = f.scanRoot;
  testing::makeDirs(s + "/blocker/sub");
  testing::makeDirs(f.root + "/outside");
  for (const char* name : {"/occupied", "/emptied", "/linked", "/moved", "/blocker/sub/f"}) writeText(s + name, name);
  writeText(f.root + "/outside/stray", "stray");
  const TrashBatchResult trashed =
      f.service().trash({s + "/occupied", s + "/emptied", s + "/linked", s + "/moved", s + "/blocker/sub/f"});
  ASSERT_EQ(trashed.trashed.size(), 5u);
  const auto at = [&](const std::string& name) { return trashed.trashedURLs.at(s + name); };

  writeText(s + "/occupied", "newcomer");
  // Emptying the Trash takes the item and its record.
  fs::remove(at("/emptied"));
  fs::remove(f.homeTrash + "/info/emptied.trashinfo");
  ASSERT_EQ(::symlink("/etc", (s + "/sys").c_str()), 0);
  fs::remove_all(s + "/blocker");
  writeText(s + "/blocker", "now a file");

  const struct {
    TrashPutBack item;
    std::string reason;
  } cases[] = {
      {{at("/occupied"), s + "/occupied"}, "something else is already at that path"},
      {{at("/emptied"), s + "/emptied"}, "no longer in the Trash"},
      // A missing folder below a link into a system location: its
      // existing part decides, and nothing is made there.
      {{at("/linked"), s + "/sys/tw-absent/linked"}, "blocked by PathGuard"},
      {{f.root + "/outside/stray", s + "/stray"}, "not an item of the Trash"},
      {{at("/moved"), s + "/elsewhere"}, "the Trash holds it for another path"},
      {{at("/blocker/sub/f"), s + "/blocker/sub/f"}, "couldn't recreate sub: Not a directory"},
  };
  std::vector<TrashPutBack> items;
  std::vector<TrashFailure> expected;
  Lines lines = f.logged();
  for (const auto& c : cases) {
    items.push_back(c.item);
    expected.push_back({c.item.original, c.reason});
    lines.emplace_back(c.item.original, "restore-failed: " + c.reason);
  }
  const TrashPutBackResult back = f.service().putBack(items);
  EXPECT_TRUE(back.restored.empty());
  EXPECT_EQ(back.failed, expected);
  EXPECT_EQ(f.logged(), lines);

  EXPECT_EQ(readText(s + "/occupied"), "newcomer");
  EXPECT_EQ(readText(at("/occupied")), "/occupied");
  EXPECT_FALSE(entryExists("/etc/tw-absent"));
  EXPECT_EQ(readText(at("/linked")), "/linked");
  EXPECT_EQ(readText(f.root + "/outside/stray"), "stray");
  EXPECT_FALSE(entryExists(s + "/stray"));
  EXPECT_FALSE(entryExists(s + "/elsewhere"));
  EXPECT_EQ(readText(at("/moved")), "/moved");
  EXPECT_EQ(readText(s + "/blocker"), "now a file");
}

void swapEntries(const std::string& a, const std::string& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a;
}

// A folder on the way swapped for a link out of the scan root after every
// check passed, before the item moves: the put-back fails, the item stays
// in the Trash with its record, and nothing lands or is made outside.
TEST(TrashService, PutBackFailsWhenAFolderOnItsWayIsSwappedForALinkAfterTheCheck) {
  const std::string moved = "a folder on its way was moved or replaced meanwhile";
  const struct {
    const char* name;
    std::string relative;  // the item, below the scan root
    std::string swapped;   // the folder swapped, below the scan root
    bool removed;          // removed before the link takes its place, else renamed aside
    bool chainVanished;    // the item's own folder is gone and must be made again
    std::string reason;
  } cases[] = {
      {"its folder renamed aside", "dir/item", "dir", false, false, moved},
      {"its folder removed", "dir/item", "dir", true, false, platform::errorDescription(ENOENT)},
      {"a folder further up", "top/dir/item", "top", false, false, moved},
      {"above a folder made again", "dir/made/item", "dir", false, true, moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string item = f.scanRoot + "/" + c.relative;
    const std::string outside = f.root + "/outside";
    testing::makeDirs(outside);
    const std::string location = f.trashedItem(c.relative);
    ASSERT_FALSE(location.empty());
    if (c.chainVanished) {
      fs::remove(fs::path(item).parent_path());
    } else {
      // Past the link lies the same layout, so following it would work.
      testing::makeDirs(outside + "/" + fs::path(c.relative).parent_path().lexically_relative(c.swapped).string());
    }
    const auto outsideBefore = treeOf(outside);

    const std::string folder = f.scanRoot + "/" + c.swapped;
    CheckedHook hook([&](const TrashPutBack&) {
      if (c.removed) {
        ASSERT_TRUE(fs::remove(folder));
        ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
      } else {
        ASSERT_EQ(::symlink(outside.c_str(), (folder + ".aside").c_str()), 0);
        swapEntries(folder, folder + ".aside");
      }
    });
    const TrashPutBackResult back = f.service().putBack({{location, item}});

    EXPECT_TRUE(back.restored.empty());
    EXPECT_EQ(back.failed, (std::vector<TrashFailure>{{item, c.reason}}));
    EXPECT_EQ(readText(location), "bytes") << "the item stays in the Trash";
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(location), item);
    EXPECT_EQ(treeOf(outside), outsideBefore) << "something landed or was made outside the scan root";
    EXPECT_EQ(f.logged(), (Lines{{item, "trashed"}, {item, "restore-failed: " + c.reason}}));
  }
}

// A folder on the item's way moved out of the scan root after the checks,
// before the missing folders below it are made or once the item has moved:
// nothing stays outside the root, neither the item nor a folder made for
// it. The item stays in the Trash, under a fresh name with its own record
// when its name there was taken while it was out, the reason says where,
// and it is put back from there once its folder is back.
TEST(TrashService, PutBackWhoseFolderIsMovedOutOfTheRootLeavesNothingThereAndSaysWhereTheItemIs) {
  const std::string moved = "a folder on its way was moved or replaced meanwhile";
  const struct {
    const char* name;
    std::string relative;   // the item, below the scan root; "dir" is moved out
    bool chainVanished;     // the item's own folder is gone and must be made again
    bool afterTheMove;      // moved out once the item has moved, else before the folders are made
    bool nameTaken;         // its name in the Trash is taken while it is out
    std::string trashName;  // where it lies in the Trash afterwards
  } cases[] = {
      {"its own folder, its name taken", "dir/item", false, true, true, "item.2"},
      {"above a missing folder, before it is made", "dir/made/item", true, false, false, "item"},
      {"above a folder made again, after the move", "dir/made/item", true, true, false, "item"},
      {"above a folder made again, its name taken", "dir/made/item", true, true, true, "item.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string item = f.scanRoot + "/" + c.relative;
    const std::string outside = f.root + "/outside";
    testing::makeDirs(outside);
    const std::string location = f.trashedItem(c.relative);
    ASSERT_FALSE(location.empty());
    if (c.chainVanished) fs::remove(fs::path(item).parent_path());

    TrashPutBackResult back;
    {
      const auto moveOut = [&] { fs::rename(f.scanRoot + "/dir", outside + "/dir"); };
      const CheckedHook checked([&](const TrashPutBack&) {
        if (!c.afterTheMove) moveOut();
      });
      const MovedOutHook movedOut([&](const std::string&) {
        if (!c.afterTheMove) return;
        moveOut();
        if (c.nameTaken) writeText(location, "newcomer");
      });
      back = f.service().putBack({{location, item}});
    }

    const std::string now = f.homeTrash + "/files/" + c.trashName;
    const std::string reason = now == location ? moved : moved + "; it is in the Trash at " + now;
    EXPECT_TRUE(back.restored.empty());
    EXPECT_EQ(back.failed, (std::vector<TrashFailure>{{item, reason}}));
    EXPECT_EQ(f.logged(), (Lines{{item, "trashed"}, {item, "restore-failed: " + reason}}));
    EXPECT_EQ(treeOf(outside), (std::map<std::string, std::string>{{"dir", "<dir>"}}))
        << "something landed or was made outside the scan root";
    EXPECT_EQ(readText(now), "bytes");
    EXPECT_EQ(FreedesktopTrash::recordedOriginal(now), item);
    if (c.nameTaken) {
      EXPECT_EQ(readText(location), "newcomer");
    }

    fs::rename(outside + "/dir", f.scanRoot + "/dir");
    const TrashPutBackResult again = f.service().putBack({{now, item}});
    EXPECT_EQ(again.restored, std::vector<std::string>{item});
    EXPECT_EQ(readText(item), "bytes");
  }
}

TEST(TrashService, EmptyBatchesTouchNothing) {
  Fixture f;
  const TrashService service = f.service();
  EXPECT_TRUE(fs::is_directory(f.logs));  // made by the constructor

  const TrashBatchResult trashed = service.trash({});
  EXPECT_TRUE(trashed.trashed.empty() && trashed.failed.empty() && trashed.permissionDenied.empty() &&
              trashed.trashedURLs.empty());
  const TrashPutBackResult back = service.putBack({});
  EXPECT_TRUE(back.restored.empty() && back.failed.empty());
  EXPECT_TRUE(fs::is_empty(f.logs));
  EXPECT_FALSE(entryExists(f.homeTrash));
}

TEST(TrashService, FailedMovesAreSortedByWhetherTheItemRefused) {
  Fixture f;
  const std::string s = f.scanRoot;
  testing::makeDirs(s + "/locked");
  writeText(s + "/once", "once");
  writeText(s + "/locked/g", "g");
  ASSERT_EQ(::chmod((s + "/locked").c_str(), 0555), 0);
  const std::string missing = platform::errorDescription(ENOENT);

  TrashBatchResult result;
  testing::runWithoutDacOverride(
      [&] { result = f.service().trash({s + "/gone", s + "/once", s + "/once", s + "/locked/g"}); });
  EXPECT_EQ(result.trashed, std::vector<std::string>{s + "/once"});
  EXPECT_EQ(result.failed, (std::vector<TrashFailure>{{s + "/gone", missing}, {s + "/once", missing}}));
  EXPECT_EQ(result.permissionDenied, std::vector<std::string>{s + "/locked/g"});
  EXPECT_EQ(f.logged(), (Lines{{s + "/gone", "error: " + missing},
                               {s + "/once", "trashed"},
                               {s + "/once", "error: " + missing},
                               {s + "/locked/g", "permission-denied"}}));
  EXPECT_EQ(readText(s + "/locked/g"), "g");

  // A Trash that cannot be made says nothing about the user's rights over
  // the item: no removal with administrator rights is offered for it.
  Fixture g;
  writeText(g.scanRoot + "/h", "h");
  testing::makeDirs(g.root + "/data");
  ASSERT_EQ(::chmod((g.root + "/data").c_str(), 0555), 0);
  testing::runWithoutDacOverride([&] { result = g.service().trash({g.scanRoot + "/h"}); });
  EXPECT_TRUE(result.permissionDenied.empty());
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].reason, "the Trash can't be created: " + platform::errorDescription(EACCES));
  EXPECT_EQ(g.logged(), (Lines{{g.scanRoot + "/h", "error: " + result.failed[0].reason}}));
  EXPECT_EQ(readText(g.scanRoot + "/h"), "h");
}

TEST(TrashService, AnItemOnAnotherFileSystemUsesThatFileSystemsTrash) {
  Fixture f;
  auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, f.scanRoot + "/mnt");
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string item = f.scanRoot + "/mnt/photos/p.raw";
  testing::makeDirs(f.scanRoot + "/mnt/photos");
  const std::string bytes = randomBytes(70000, 3);
  writeText(item, bytes);

  const TrashBatchResult trashed = f.service().trash({item});
  ASSERT_EQ(trashed.trashed, std::vector<std::string>{item}) << (trashed.failed.empty() ? "" : trashed.failed[0].reason);
  const std::string location = trashed.trashedURLs.at(item);
  EXPECT_EQ(location, f.scanRoot + "/mnt/.Trash-" + std::to_string(::geteuid()) + "/files/p.raw");
  EXPECT_FALSE(entryExists(f.homeTrash));

  const TrashPutBackResult back = f.service().putBack({{location, item}});
  EXPECT_EQ(back.restored, std::vector<std::string>{item});
  EXPECT_EQ(readText(item), bytes);
  EXPECT_FALSE(entryExists(location));
}

TEST(DeletionLog, BatchesAppendToTheFileOfTheDayTheyFinish) {
  const UtcZone utc;
  ScratchDir scratch;
  const std::string folder = scratch / "a/b";
  const DeletionLog log(folder);
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(DeletionLog::timestamp(Clock::from_time_t(1715990399)), "2024-05-17T23:59:59Z");
  EXPECT_EQ(DeletionLog::fileName(Clock::from_time_t(1715990399)), "deletions-2024-05-17.jsonl");

  // Started before midnight, finished after it.
  log.append({{"/a", "trashed"}, {"/b \"q\"", "error: x"}}, Clock::from_time_t(1715990399),
             Clock::from_time_t(1715990401));
  log.append({{"/c", "restored"}}, Clock::from_time_t(1715990500), Clock::from_time_t(1715990500));
  // Bytes JSON cannot carry are replaced, not a reason to lose the batch.
  log.append({{"/bad\xFF", "blocked"}}, Clock::from_time_t(1715990500), Clock::from_time_t(1715990500));
  log.append({}, Clock::from_time_t(1715990500), Clock::from_time_t(1800000000));

  EXPECT_EQ(readText(folder + "/deletions-2024-05-18.jsonl"),
            "{\"path\":\"/a\",\"result\":\"trashed\",\"ts\":\"2024-05-17T23:59:59Z\"}\n"
            "{\"path\":\"/b \\\"q\\\"\",\"result\":\"error: x\",\"ts\":\"2024-05-17T23:59:59Z\"}\n"
            "{\"path\":\"/c\",\"result\":\"restored\",\"ts\":\"2024-05-18T00:01:40Z\"}\n"
            "{\"path\":\"/bad\xEF\xBF\xBD\",\"result\":\"blocked\",\"ts\":\"2024-05-18T00:01:40Z\"}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // The lines name the user's files: for the user's eyes only.
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/deletions-2024-05-18.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder that cannot be made loses its batches silently.
  writeText(scratch / "file", "x");
  const DeletionLog lost(scratch / "file/logs");
  lost.append({{"/a", "trashed"}}, Clock::from_time_t(1715990500), Clock::from_time_t(1715990500));
  EXPECT_EQ(readText(scratch / "file"), "x");
}

// The data folder is the user's, and so is whatever lies under the day's
// name. A FIFO there would hold a clean's log write until someone read it
// (or feed the lines to whoever does), a link would lead them elsewhere:
// the clean goes on at once, the batch is lost with a reason that says
// why, and what was planted, and what a link leads to, stay as they were.
TEST(DeletionLog, NeverWaitsOnOrWritesThroughWhatLiesUnderTheDaysName) {
  enum class Planted { fifo, fifoBeingRead, link, danglingLink, folder };
  const struct {
    const char* name;
    Planted planted;
    const char* reason;
  } cases[] = {
      {"a FIFO", Planted::fifo, "the day's log is not a regular file"},
      {"a FIFO someone reads", Planted::fifoBeingRead, "the day's log is not a regular file"},
      {"a link to a file", Planted::link, "the day's log is a symbolic link"},
      {"a link to nothing yet", Planted::danglingLink, "the day's log is a symbolic link"},
      {"a folder", Planted::folder, "the day's log is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::makeDirs(f.logs);
    const std::string elsewhere = f.root + "/elsewhere";
    if (c.planted == Planted::link) writeText(elsewhere, "kept");
    std::optional<testing::OpenFd> reader;
    switch (c.planted) {
      case Planted::fifo: ASSERT_EQ(::mkfifo(f.logFile().c_str(), 0600), 0); break;
      case Planted::fifoBeingRead:
        ASSERT_EQ(::mkfifo(f.logFile().c_str(), 0600), 0);
        reader.emplace(::open(f.logFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader->get(), 0);
        break;
      case Planted::link:
      case Planted::danglingLink: ASSERT_EQ(::symlink(elsewhere.c_str(), f.logFile().c_str()), 0); break;
      case Planted::folder: testing::makeDirs(f.logFile()); break;
    }
    const std::string item = f.scanRoot + "/junk";
    writeText(item, "bytes");
    const std::string cleaned = testing::answerWithinTime(
        [&] {
          const TrashBatchResult result = f.service().trash({item});
          return result.trashed == std::vector<std::string>{item} ? std::string("trashed") : std::string("kept");
        },
        {f.logFile()});
    EXPECT_EQ(cleaned, "trashed");
    const std::string appended = testing::answerWithinTime(
        [&] { return DeletionLog::failureText(DeletionLog(f.logs).append({{"/a", "trashed"}}, f.now, f.now)); },
        {f.logFile()});
    EXPECT_EQ(appended, c.reason);

    struct stat info {};
    ASSERT_EQ(::lstat(f.logFile().c_str(), &info), 0) << "what was planted stays";
    EXPECT_EQ(S_ISFIFO(info.st_mode), c.planted == Planted::fifo || c.planted == Planted::fifoBeingRead);
    EXPECT_EQ(S_ISLNK(info.st_mode), c.planted == Planted::link || c.planted == Planted::danglingLink);
    if (c.planted == Planted::link) {
      EXPECT_EQ(readText(elsewhere), "kept");
    }
    if (c.planted == Planted::danglingLink) {
      EXPECT_FALSE(entryExists(elsewhere));
    }
    if (reader) {
      char byte = 0;
      EXPECT_LT(::read(reader->get(), &byte, 1), 1) << "the lines went to whoever reads";
    }
  }
}

}  // namespace
}  // namespace tw
