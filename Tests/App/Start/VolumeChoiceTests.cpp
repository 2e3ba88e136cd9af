/*
 * Checks how mounted volumes turn into the choices a user can scan. VolumeChoice::from() makes a
 * choice of a VolumeInfo, or nothing if it has no capacity, and sorted() puts the choices in
 * order. The volumes are built from plain values, so no real mounts are read.
 */
#include "App/Start/VolumeChoice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// The total defaults to a nonzero size because from() returns nothing for 0, and the sorting test
// dereferences its result without asking.
VolumeInfo info(std::string path, std::string name, int64_t total = 64'000'000'000, int64_t available = 0) {
  VolumeInfo v;
  v.path = std::move(path);
  v.name = std::move(name);
  v.total = total;
  v.available = available;
  return v;
}

std::vector<std::string> idsOf(const std::vector<VolumeChoice>& list) {
  std::vector<std::string> ids;
  for (const VolumeChoice& v : list) ids.push_back(v.id);
  return ids;
}

TEST(VolumeChoice, ListsTheStartupVolumeFirstThenByNameThenByPath) {
  struct Case {
    const char* name;
    std::vector<VolumeInfo> mounted;
    std::vector<std::string> expected;
  };
  // Plain text order would give "Disk 10", "Disk 2", "disk 9"; the expected order is 2, 9, 10.
  const std::vector<Case> cases = {
      {"startup first although its name sorts last",
       {info("/media/b", "beta"), info("/", "Zulu"), info("/media/a", "Alpha")},
       {"/", "/media/a", "/media/b"}},
      {"case is folded and numbers compare by value",
       {info("/m/10", "Disk 10"), info("/m/9", "disk 9"), info("/m/x", "Disk 2")},
       {"/m/x", "/m/9", "/m/10"}},
      {"equal names by path", {info("/mnt/z", "Data"), info("/media/z", "Data")}, {"/media/z", "/mnt/z"}},
  };
  for (const Case& c : cases) {
    std::vector<VolumeChoice> choices;
    for (const VolumeInfo& v : c.mounted) choices.push_back(*VolumeChoice::from(v));
    EXPECT_EQ(idsOf(VolumeChoice::sorted(choices)), c.expected) << c.name;
  }
  // Equal paths keep their mount order.
  std::vector<VolumeChoice> twice{*VolumeChoice::from(info("/m", "X", 10)), *VolumeChoice::from(info("/m", "X", 20))};
  // Only the total tells the twins apart; 10 in front shows that the sort is stable.
  EXPECT_EQ(VolumeChoice::sorted(twice)[0].total, 10);
}

TEST(VolumeChoice, TakesNameSpaceAndUsedBytesFromTheVolume) {
  EXPECT_FALSE(VolumeChoice::from(info("/media/empty", "Empty", 0)).has_value()) << "no capacity, not offered";
  // With no name, the last part of the path is used.
  const VolumeChoice unnamed = *VolumeChoice::from(info("/media/stick", "", 1000, 250));
  EXPECT_EQ(unnamed.name, "stick");
  EXPECT_EQ(unnamed.url.toLocalFile().toStdString(), "/media/stick");
  EXPECT_EQ(unnamed.id, "/media/stick");
  EXPECT_EQ(unnamed.usedBytes(), 750);
  // Negative free space counts as 0, so used bytes cannot exceed the total: 1000, not 1005.
  const VolumeChoice odd = *VolumeChoice::from(info("/media/odd", "Odd", 1000, -5));
  EXPECT_EQ(odd.available, 0);
  EXPECT_EQ(odd.usedBytes(), 1000);
}

}  // namespace
}  // namespace tw
