// What the app writes in its data folder itself (the flight log, the name
// rules the user edits, a map deletion's log line) is for the user alone,
// and whichever of them comes first keeps the folder an earlier version
// left open to all from others.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "App/QtTestApp.hpp"
#include "App/Results/ExclusionsFile.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Stage/VizTrashWorker.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "Support/FileText.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"

namespace tw::testing {
namespace {

// Uses lstat, so a link is judged by itself and not by its target. A missing path gives 0, which
// matches none of the expected modes, so a file that was not written fails the check.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AppDataFolderWriters, EachWritesForTheUserAloneAndKeepsTheFolderPrivate) {
  ensureQtApp();
  // The mask belongs to the whole process and is put back at the end. Under 022 a file created
  // with default modes comes out as 0644, so a 0600 below has to come from the writer.
  const mode_t savedMask = ::umask(022);
  struct Case {
    const char* name;
    std::function<void(ResultsRig&)> write;
    std::string written;
  };
  const Case cases[] = {
      {"the flight log",
       [](ResultsRig& rig) {
         const DiagnosticsCapture capture(rig.dataFolder());
         VizFlightRecorder::note("launched");
         VizFlightRecorder::sync();
       },
       "flight.log"},
      {"the name rules",
       [](ResultsRig& rig) {
         auto outcome = std::make_shared<std::optional<ExclusionsFile::Outcome>>();
         // The executor belongs to the rig, so the shared pointer gets a deleter that does
         // nothing.
         ExclusionsFile::mutate(
             rig.snapshotPath(), [](ExclusionList& list) { list.nameWords.push_back("beta"); },
             [outcome](ExclusionsFile::Outcome got) { *outcome = std::move(got); },
             std::shared_ptr<MainExecutor>(&rig.main(), [](MainExecutor*) {}));
         ASSERT_TRUE(drainUntil(rig.main(), [&] { return outcome->has_value(); }));
         EXPECT_TRUE((*outcome)->changed) << (*outcome)->error;
       },
       "exclusions.json"},
      {"a map deletion's log line",
       [](ResultsRig& rig) {
         writeText(rig.at("junk"), "j");
         std::atomic<bool> done = false;
         VizTrashWorker::trash(rig.root(), {rig.at("junk")}, [&done](TrashBatchResult result) {
           EXPECT_EQ(result.trashed.size(), 1u);
           done = true;
         });
         ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
       },
       DeletionLog::fileName(std::chrono::system_clock::now())},
  };
  // Each writer gets a new rig, so it is the first to meet a folder that is still open to others.
  // With a shared rig the first case could tighten the folder for the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsRig rig;
    const std::string folder = rig.dataFolder();
    const std::string oldLog = folder + "/deletions-2024-05-17.jsonl";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    writeText(oldLog, "{}\n");
    ASSERT_EQ(::chmod(oldLog.c_str(), 0644), 0);

    c.write(rig);
    EXPECT_EQ(modeOf(folder + "/" + c.written), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // No case writes to this older log, so its new mode shows that files already there are
    // tightened too.
    EXPECT_EQ(modeOf(oldLog), 0600u);
  }
  ::umask(savedMask);
}

}  // namespace
}  // namespace tw::testing
