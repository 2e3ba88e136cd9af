// A small home folder as a snapshot, shared by the tests of the text
// reports, the deep inventory and the investigation tools.
//
// The scan root is "/Users/a", its only home. The rules tier claims
// Library/Caches/Foo whole; the exclusions are the word "secret" and the
// pinned folder /Users/a/Pinned. Foo.app has a data folder in the claimed
// caches and one in Application Support. dup.bin lies in three folders,
// one of them pinned; Archive holds a 60 MiB image 1095 days old and one
// a day younger. Sizes and times are in fileRows below.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/AppsInventory.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::testing {

inline constexpr int64_t kDay = 86'400;
inline constexpr int64_t kNow = 1'700'000'000;
inline constexpr int64_t kFixtureTotal = 207'588'204;

// Writes the snapshot to `path`, with kNow as the scan time.
void writeHomeSnapshot(const std::string& path);

ExclusionList homeExclusions();

// Foo.app: "com.example.foo", last used 3 days and added 300 days before
// kNow; nothing for any other bundle.
AppMetadata fixedMetadata(const std::string& appPath);

// The snapshot opened read-only and a service over it whose loader counts
// its calls (from any thread) and gives homeExclusions().
class HomeSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override;

  ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::optional<SnapshotStore> store;
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<GroupProposalService> service;
};

}  // namespace tw::testing
