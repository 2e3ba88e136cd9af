// The hand-over checks the user's data folder once and then acts only in
// the folder it checked, whatever the user does to the names on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "helperd/DaemonFixture.hpp"
#include "helperd/SnapshotHandOver.hpp"

namespace tw::testing {
namespace {

using HelperDaemonHandOver = DevDaemonTest;

// The snapshot writer's first report is the seam: the folder has been
// checked and the temporary file made in it, and the lock, the rename and
// the flush are still to come. The user, whose identity the writer acts
// with, swaps the folder there for a link to another folder of the user's,
// or for another folder. The file still lands in the folder that was
// checked, and nothing is made where the name leads afterwards.
TEST_F(HelperDaemonHandOver, AFolderSwappedAfterItsCheckChangesNothing) {
  const uid_t uid = runAs_ ? runAs_->uid : ::geteuid();
  const gid_t gid = runAs_ ? runAs_->gid : ::getegid();
  const std::string checked = dataFolder() + ".checked";
  const std::string elsewhere = scratch / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> swap;
    std::string nowThere;  // where the data folder's name leads afterwards
  };
  const Case cases[] = {
      {"for a link to another folder",
       [&] {
         ASSERT_EQ(::rename(dataFolder().c_str(), checked.c_str()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), dataFolder().c_str()), 0);
       },
       elsewhere},
      {"for another folder",
       [&] {
         ASSERT_EQ(::rename(dataFolder().c_str(), checked.c_str()), 0);
         ASSERT_EQ(::mkdir(dataFolder().c_str(), 0700), 0);
       },
       dataFolder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dataFolder());
    for (const std::string& folder : {dataFolder(), checked, elsewhere}) std::filesystem::remove_all(folder);
    for (const std::string& folder : {dataFolder(), elsewhere}) {
      makeDirs(folder);
      ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    }
    helperd::HandOverOutcome outcome;
    std::thread([&] {
      helperd::HandOverRequest request;
      request.destination = {snapshotPath(), uid, gid};
      request.homeRules = false;
      request.actAsUser = runAs_.has_value();
      ScanTreeBuilder tree("/new");
      tree.file("/new/a", "one.dat", 10);
      bool swapped = false;
      outcome = helperd::handOverSnapshot(request, tree.finish(), "/new", [&](const SnapshotWriteProgress&) {
        if (!swapped) c.swap();
        swapped = true;
      });
    }).join();
    EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(helperd::HandOverOutcome::Kind::moved))
        << outcome.detail;
    EXPECT_EQ(namesIn(checked),
              (std::set<std::string>{"snapshot.sqlite.handover", "snapshot.sqlite.handover.replace.lock"}));
    EXPECT_EQ(scanRootOf(checked + "/snapshot.sqlite.handover"), "/new");
    EXPECT_EQ(namesIn(c.nowThere), std::set<std::string>{}) << "made where the name leads now";
  }
  std::filesystem::remove(dataFolder());
}

}  // namespace
}  // namespace tw::testing
