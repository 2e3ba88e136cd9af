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

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DataFolderWriters, EachWritesForItsOwnerAloneAndTheFirstKeepsTheFolderPrivate) {
  ScratchDir scratch;
  const mode_t savedMask = ::umask(022);
  const testing::ScopedEnvironment environment({{"XDG_DATA_HOME", scratch / "share"}});
  const std::optional<std::string> savedTranscript = AnalysisTranscriptLog::overridePath();
  AnalysisTranscriptLog::setOverridePath(std::nullopt);
  const std::string folder = scratch / "share/Tarnwick";
  const std::string snapshot = SnapshotStore::defaultPath();
  ASSERT_EQ(snapshot, folder + "/snapshot.sqlite");
  const std::string scanRoot = scratch / "scan";
  testing::makeDirs(scanRoot);
  // As an earlier version left it.
  const std::string oldLog = folder + "/deletions-2024-05-17.jsonl";
  const std::string oldLock = snapshot + ".replace.lock";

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
      {"a snapshot's landing",
       [&] {
         SnapshotTemporaryFile temporary(snapshot + ".tmp.landing", snapshot);
         {
           testing::ScanTreeBuilder tree("/s");
           tree.file("/s", "a.dat", 10);
           SnapshotStore store(temporary.path(), false);
           store.write(tree.finish(), "/s", 1);
         }
         ASSERT_EQ(temporary.moveIntoPlace(), 0);
       },
       {"snapshot.sqlite", "snapshot.sqlite.replace.lock"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch / "share");
    testing::makeDirs(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    testing::writeText(oldLog, "{}\n");
    ASSERT_EQ(::chmod(oldLog.c_str(), 0644), 0);
    testing::writeText(oldLock, "");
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
  AnalysisTranscriptLog::setOverridePath(savedTranscript);
  ::umask(savedMask);
}

}  // namespace
}  // namespace tw
