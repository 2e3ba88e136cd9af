// The daemon's file as the app holds it between its read-back and its map
// being shown: it moves over the snapshot, or goes, only while its name
// still holds the very file that was read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/HelperLink/HandedOverSnapshot.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

class HandedOverSnapshotTest : public ::testing::Test {
 protected:
  // A snapshot of the folder "/<label>" at `path`.
  static void writeMap(const std::string& path, const std::string& label) {
    testing::ScanTreeBuilder tree("/" + label);
    tree.file("/" + label + "/sub", label + ".dat", 100);
    SnapshotStore store(path, /*readOnly=*/false);
    store.write(tree.finish(), "/" + label, 1000);
  }
  static std::string scanRootOf(const std::string& path) {
    SnapshotStore store(path, /*readOnly=*/true);
    return store.metaValue("scan_root").value_or("");
  }

  testing::ScratchDir scratch;
  const std::string snapshot = scratch / "snapshot.sqlite";
  const std::string handedOver = HelperWire::handedOverPath(snapshot);
};

TEST_F(HandedOverSnapshotTest, OnlyTheFileReadBackTakesTheSnapshotsPlaceOrGoes) {
  struct Case {
    const char* what;
    // What happens to the handed-over name after the read-back.
    std::function<void(const std::string& handedOver)> meanwhile;
    bool wanted;
    int error;
    const char* leftThere;  // the scan root of what the name holds afterwards; null: nothing
  };
  const Case cases[] = {
      {"still the file read, and wanted", nullptr, true, 0, nullptr},
      {"still the file read, no longer wanted", nullptr, false, ECANCELED, nullptr},
      // The next scan's file, say: neither moved nor removed. The file read
      // is kept under another name, so its inode cannot come round again.
      {"another file took its name",
       [](const std::string& path) {
         ASSERT_EQ(::rename(path.c_str(), (path + ".read").c_str()), 0);
         writeMap(path, "next");
       },
       true, ECANCELED, "/next"},
      {"gone", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, true, ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(handedOver);
    writeMap(snapshot, "last");
    writeMap(handedOver, "new");
    const std::optional<HandedOverSnapshot::Identity> read = HandedOverSnapshot::identityOf(handedOver);
    ASSERT_TRUE(read);
    {
      HandedOverSnapshot file(handedOver, *read, snapshot);
      if (c.meanwhile) c.meanwhile(handedOver);
      EXPECT_EQ(file.moveIntoPlace([&] { return c.wanted; }), c.error);
      EXPECT_EQ(file.moved(), c.error == 0);
      EXPECT_EQ(scanRootOf(snapshot), c.error == 0 ? "/new" : "/last");
    }
    // Let go, what was not moved goes while it is the file read.
    if (c.leftThere) {
      EXPECT_EQ(scanRootOf(handedOver), c.leftThere);
    } else {
      EXPECT_FALSE(testing::entryExists(handedOver));
    }
    EXPECT_EQ(scanRootOf(snapshot), c.error == 0 ? "/new" : "/last") << "the snapshot, after the file was let go";
    std::filesystem::remove(handedOver + ".read");
  }
}

// The map reads its loose files from a copy that outlives the file's move
// over the snapshot, and its removal, and goes with the map's hold on it.
TEST_F(HandedOverSnapshotTest, AReadCloneOutlivesTheMoveAndTheRemoval) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "moved" : "removed");
    writeMap(snapshot, "last");
    writeMap(handedOver, "new");
    std::optional<SnapshotReadClone> clone;
    {
      HandedOverSnapshot file(handedOver, *HandedOverSnapshot::identityOf(handedOver), snapshot);
      clone = file.readClone();
      ASSERT_TRUE(clone);
      EXPECT_EQ(std::filesystem::path(clone->path()).parent_path(), std::filesystem::path(snapshot).parent_path());
      EXPECT_EQ(std::filesystem::path(clone->path()).filename().string().rfind("snapshot.sqlite.viz.", 0), 0u)
          << "named as the snapshot's read clones are, for the sweep of stale ones";
      if (moves) {
        EXPECT_EQ(file.moveIntoPlace(), 0);
      }
    }
    EXPECT_FALSE(testing::entryExists(handedOver));
    const std::string clonePath = clone->path();
    EXPECT_EQ(scanRootOf(clonePath), "/new");
    EXPECT_EQ(scanRootOf(snapshot), moves ? "/new" : "/last");
    clone.reset();
    EXPECT_FALSE(testing::entryExists(clonePath));
  }
}

}  // namespace
}  // namespace tw
