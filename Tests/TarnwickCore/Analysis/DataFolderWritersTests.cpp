// What the core writes in the data folder names the user's files: the
// deletion logs, the stored analysis, the rules, the transcript, the
// snapshot. Whichever writer comes first, the folder an earlier version
// left open to all is kept from others, and what each writer writes is
// for its owner alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FreedesktopTrash.hpp"
#include "Platform/PrivateFolders.hpp"
#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Cleanup/StoredAnalysis.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"
#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

// Uses lstat, so a link would show its own mode and not its target's. A missing file gives 0,
// which fails the comparison with 0600 or 0700 instead of passing unnoticed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A finished write moved over `snapshot`, as every writer lands one.
void landSnapshot(const std::string& snapshot) {
  SnapshotTemporaryFile temporary(snapshot + ".tmp.landing", snapshot);
  {
    testing::ScanTreeBuilder tree("/s");
    tree.file("/s", "a.dat", 10);
    // The inner block closes the database before the move, so its contents are complete in the
    // temporary file when that file takes the final name.
    SnapshotStore store(temporary.path(), false);
    store.write(tree.finish(), "/s", 1);
  }
  ASSERT_EQ(temporary.moveIntoPlace(), 0);
}

TEST(DataFolderWriters, EachWritesForItsOwnerAloneAndTheFirstKeepsTheFolderPrivate) {
  ScratchDir scratch;
  // Fixes the mask for the whole process. Under 022 a file created with 0666 comes out as 0644, so
  // a mode of 0600 has to come from the writer and not from a strict mask of the user running the
  // test.
  const mode_t savedMask = ::umask(022);
  const testing::ScopedEnvironment environment({{"XDG_DATA_HOME", scratch / "share"}});
  const std::optional<std::string> savedTranscript = AnalysisTranscriptLog::overridePath();
  // Without an override the transcript goes to its default place, which must lie in the scratch
  // data folder for its mode to be checked there.
  AnalysisTranscriptLog::setOverridePath(std::nullopt);
  const std::string folder = scratch / "share/Tarnwick";
  const std::string snapshot = SnapshotStore::defaultPath();
  // Stops the test before any writer runs if the default path does not lead into the scratch
  // folder.
  ASSERT_EQ(snapshot, folder + "/snapshot.sqlite");
  const std::string scanRoot = scratch / "scan";
  testing::makeDirs(scanRoot);
  // As an earlier version left it.
  const std::string oldLog = folder + "/deletions-2024-05-17.jsonl";
  const std::string oldLock = snapshot + ".replace.lock";

  // The files in written must end up as 0600. With readiesTheFolder set, the writer must also
  // bring the folder from 0755 to 0700 and the log already there from 0644 to 0600; without it,
  // those two modes are not checked.
  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> written;
    bool readiesTheFolder;
  };
  const Case cases[] = {
      {"the Trash service's deletion log",
       [&] {
         testing::writeText(scanRoot + "/junk", "j");
         const TrashService trash(scanRoot, TrashService::defaultLogDirectory().value_or(""),
                                  platform::FreedesktopTrash(scratch / "share/Trash"));
         ASSERT_EQ(trash.trash({scanRoot + "/junk"}).trashed.size(), 1u);
       },
       {DeletionLog::fileName(std::chrono::system_clock::now())}, true},
      {"the analysis transcript",
       [] {
         AnalysisTranscriptLog transcript("/", "stand-in");
         transcript.finish("proposal accepted");
       },
       {"analysis-transcript.jsonl"}, true},
      // The cache file's own mode is its SQLite opening's to set.
      {"the duplicate search's cache", [] { ASSERT_TRUE(DuplicateHashCache::open(DuplicateHashCache::defaultPath())); },
       {}, true},
      {"the stored analysis", [&] { AnalysisStore::save({"{}", 1, "/", 1}, snapshot); }, {"analysis.json"}, false},
      {"the name rules", [&] { ExclusionStore::save(ExclusionList{{"lite"}, {}}, snapshot); }, {"exclusions.json"},
       false},
      {"a snapshot's landing", [&] { landSnapshot(snapshot); }, {"snapshot.sqlite", "snapshot.sqlite.replace.lock"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same open folder, so no writer profits from what the one before it
    // tightened.
    std::filesystem::remove_all(scratch / "share");
    testing::makeDirs(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    testing::writeText(oldLog, "{}\n");
    ASSERT_EQ(::chmod(oldLog.c_str(), 0644), 0);
    testing::writeText(oldLock, "");
    // The explicit chmod is needed because the mask would turn 0666 into 0644. The landing case
    // expects 0600 for this same file, so a lock that already exists has to be tightened, not just
    // a new one created properly.
    ASSERT_EQ(::chmod(oldLock.c_str(), 0666), 0);

    c.write();
    for (const std::string& name : c.written) {
      EXPECT_EQ(modeOf(folder + "/" + name), 0600u) << name;
    }
    if (c.readiesTheFolder) {
      EXPECT_EQ(modeOf(folder), 0700u);
      EXPECT_EQ(modeOf(oldLog), 0600u);
    }
  }
  // The override and the mask belong to the process and would otherwise carry over into later
  // tests.
  AnalysisTranscriptLog::setOverridePath(savedTranscript);
  ::umask(savedMask);
}

// Links above the data folder that the user or the system made lead every
// writer and reader there; one that others could have placed leads no
// snapshot or cache anywhere.
TEST(DataFolderWriters, WriteAndReadWhereTheLinksAboveTheFolderLead) {
  ScratchDir scratch;
  // Resolves links in the scratch path itself, so the ones a layout makes are the only ones left
  // and the paths below can be compared as text.
  const std::string s = std::filesystem::canonical(scratch.path()).string();
  const std::optional<std::string> savedTranscript = AnalysisTranscriptLog::overridePath();
  AnalysisTranscriptLog::setOverridePath(std::nullopt);
  // Creates the target and the folder that holds the link, but not the link's own place, which
  // must still be free.
  const auto linkTo = [](const std::string& target, const std::string& at) {
    testing::makeDirs(target);
    testing::makeDirs(std::filesystem::path(at).parent_path());
    std::filesystem::create_directory_symlink(target, at);
  };
  struct Layout {
    const char* name;
    std::function<void()> lay;
    std::string home;
    std::string realFolder;  // where the files must land
    bool followed;
  };
  // Each layout has its own subtree, so none sees another's links. In the first, home is /a/home/u
  // and /a/home leads to /a/var/home, so the files must land below /a/var/home/u.
  const Layout layouts[] = {
      {"a home behind a system link", [&] { linkTo(s + "/a/var/home", s + "/a/home"); }, s + "/a/home/u",
       s + "/a/var/home/u/.local/share/Tarnwick", true},
      {"~/.local/share a link", [&] { linkTo(s + "/b/dotfiles/share", s + "/b/home/.local/share"); }, s + "/b/home",
       s + "/b/dotfiles/share/Tarnwick", true},
      {"~/.local/share a link in a folder everyone may write",
       [&] {
         linkTo(s + "/c/dotfiles/share", s + "/c/home/.local/share");
         // The only difference from the layout before: the folder holding the link is open to
         // everyone, and that alone must stop it from being followed.
         ASSERT_EQ(::chmod((s + "/c/home/.local").c_str(), 0777), 0);
       },
       s + "/c/home", s + "/c/dotfiles/share/Tarnwick", false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    layout.lay();
    // With XDG_DATA_HOME unset, the data folder is derived from HOME as .local/share/Tarnwick.
    const testing::ScopedEnvironment environment({{"HOME", layout.home}, {"XDG_DATA_HOME", std::nullopt}});
    const std::string snapshot = SnapshotStore::defaultPath();
    const auto land = [&] {
      (void)platform::makePrivateDataFolder(std::filesystem::path(snapshot).parent_path().string());
      landSnapshot(snapshot);
    };
    if (!layout.followed) {
      // The two refuse differently: landing a snapshot throws, while opening the cache returns
      // null. Neither may leave its file at the link's target.
      EXPECT_THROW(land(), SnapshotStoreError);
      EXPECT_EQ(DuplicateHashCache::open(DuplicateHashCache::defaultPath()), nullptr);
      for (const char* name : {"snapshot.sqlite", "hashcache.sqlite"}) {
        EXPECT_FALSE(std::filesystem::exists(layout.realFolder + "/" + name)) << name;
      }
      continue;
    }
    // The default path comes back already resolved, naming the real folder and not the way through
    // the link.
    EXPECT_EQ(snapshot, layout.realFolder + "/snapshot.sqlite");
    land();
    EXPECT_EQ(SnapshotStore(SnapshotStore::defaultPath(), true).metaValue("scan_root"), "/s");
    EXPECT_TRUE(DuplicateHashCache::open(DuplicateHashCache::defaultPath()));
    // One moment serves for both the append and the file name looked up below, so the two agree on
    // the date.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(DeletionLog(TrashService::defaultLogDirectory().value_or("")).append({{"/s/a.dat", "trashed"}}, now, now),
              0);
    AnalysisTranscriptLog("/s", "stand-in").finish("proposal accepted");
    for (const std::string& name : {std::string("snapshot.sqlite"), std::string("hashcache.sqlite"),
                                    DeletionLog::fileName(now), std::string("analysis-transcript.jsonl")}) {
      EXPECT_EQ(modeOf(layout.realFolder + "/" + name), 0600u) << name;
    }
  }
  AnalysisTranscriptLog::setOverridePath(savedTranscript);
}

}  // namespace
}  // namespace tw
