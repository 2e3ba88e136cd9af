/*
 * Shows that a service without a loader of its own reads the exclusions saved beside its snapshot,
 * and that the constructor's arguments are kept as given.
 */
#include "TarnwickCore/Analysis/GroupProposalService.hpp"

#include <gtest/gtest.h>

#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

TEST(GroupProposalService, LoadsTheExclusionsBesideItsSnapshotUnlessGivenALoader) {
  testing::ScratchDir dir;
  SnapshotStore store(dir / "snapshot.sqlite", false);
  GroupProposalService byDefault(store, "/", std::nullopt, 1000);
  // Nothing has been saved yet, so the seeded list stands in for the absent file.
  EXPECT_EQ(byDefault.exclusionsLoader(), ExclusionList::seeded());
  const ExclusionList saved{{"tmp"}, {"/keep"}};
  ExclusionStore::save(saved, store.path());
  EXPECT_EQ(byDefault.exclusionsLoader(), saved) << "read afresh on every call";

  GroupProposalService given(store, "/", std::vector<std::string>{}, 7, [] { return ExclusionList{{"x"}, {}}; });
  EXPECT_EQ(given.exclusionsLoader(), (ExclusionList{{"x"}, {}}));
  // An empty override stays set and is not mistaken for an absent one.
  EXPECT_EQ(given.homesOverride, std::vector<std::string>{});
  EXPECT_EQ(given.now, 7);
  EXPECT_FALSE(byDefault.homesOverride.has_value());
}

}  // namespace
}  // namespace tw
