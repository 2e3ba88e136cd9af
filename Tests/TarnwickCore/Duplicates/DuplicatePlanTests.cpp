/*
 * Checks how duplicate sets found by a scan become a cleanup plan: which copy is kept, what
 * removing the others frees, which sets are turned down and in what words, and how the proposed
 * groups are ranked. The fixture builds members and clusters by hand, sends them through one call
 * to the planner, and looks up each group's resolution by the group's id. File sets exist only as
 * data, while folder sets are planted on disk because their price is read from there. Member
 * inodes come from a counter in the fixture, so files are distinct until a test copies an inode on
 * purpose.
 */
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

constexpr int64_t kMiB = 1048576;

// Hand-made search results below a scan root. The plan reads the disk only
// through the path guard and the folder pricing, so file sets need no
// files; a copy outside the root is one the guard refuses.
class DuplicatePlan : public ::testing::Test {
 protected:
  std::string root() const { return scratch_ / "root"; }
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  // A sibling of the root in the same scratch directory, so the path is below the scratch
  // directory but not below the scan root.
  std::string outside(const std::string& rel) const { return scratch_ / ("elsewhere/" + rel); }

  // A member with its own inode, billed `billed` bytes.
  DuplicateMember member(const std::string& path, int64_t mtime = 0, int64_t billed = kMiB) {
    DuplicateMember m;
    m.path = path;
    m.billedBytes = billed;
    m.mtimeSec = mtime;
    // The device is the same for every member, so the inode alone tells files apart. A test that
    // wants two names of one file copies `ino`, and raises `linkCount` where the number of links
    // matters.
    m.dev = 1;
    m.ino = ++lastInode_;
    m.linkCount = 1;
    return m;
  }

  // The members' order is kept as given. `bytesEach` is the logical size of one copy and is
  // independent of each member's `billedBytes`, so a test can make a copy free less than its size.
  static DuplicateCluster cluster(std::vector<DuplicateMember> members, int64_t bytesEach = kMiB) {
    return DuplicateCluster{bytesEach, {}, std::move(members)};
  }

  CleanupPlan plan(const DuplicateScanResult& result, DuplicateKeeperRule rule = DuplicateKeeperRule::original,
                   DuplicateReclaimMode mode = DuplicateReclaimMode::deleteCopies,
                   std::vector<DuplicateFolderRollup::Group> folders = {}, int64_t maxGroups = 100) {
    // The folder list is handed over even when it is empty, so a test sees folder sets only if it
    // supplies them. The default limit of 100 groups is far above what these tests build, which
    // leaves ranking cut-offs to the test that passes its own limit.
    return DuplicateFinder::makePlan(result, root(), rule, mode, nullptr, true, folders, nullptr, nullptr, maxGroups);
  }

  static const Resolution& resolutionOf(const CleanupPlan& plan, size_t group) {
    // Both lookups use `at`, so a missing group or a group without a resolution throws and fails
    // the test instead of reading past the end or adding an empty entry.
    return plan.resolutions.at(plan.groups.at(group).id());
  }

  static std::vector<std::string> itemPaths(const Resolution& r) {
    std::vector<std::string> out;
    for (const ResolvedItem& item : r.items) out.push_back(item.path);
    return out;
  }

  // Two real folders with one 200000-byte file each, `a` and `b` below the
  // root unless given as full paths.
  DuplicateFolderRollup::Group folderPair(const std::string& a, const std::string& b) {
    // Both folders get the same file name and the same bytes, so they really are identical. The
    // numbers in the group below have to match what is planted here: 1 file, 200000 bytes.
    for (const std::string& folder : {a, b}) testing::plant(folder, {{"f.bin", std::string(200000, 'f')}});
    return DuplicateFolderRollup::Group{{a, b}, 1, 200000};
  }

  testing::ScratchDir scratch_;
  // GoogleTest creates a new fixture object for each test, so the counter starts again and the
  // first member gets inode 101.
  uint64_t lastInode_ = 100;
};

TEST_F(DuplicatePlan, KeepsTheCopyTheRulePrefers) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int64_t>> members;  // (path below the root, mtime)
    DuplicateKeeperRule rule;
    const char* keeper;
  };
  // The two top files are the shallowest, and top2 is older (200 against 300), so "original" keeps
  // it. The two files in d are the oldest at 100 and equally deep, so "oldest" falls through to
  // the path and keeps d/sub1. "Newest" takes top1 at 300 without needing a tie-break.
  const std::vector<std::pair<const char*, int64_t>> mixed = {
      {"d/sub1", 100}, {"d/sub2", 100}, {"top1", 300}, {"top2", 200}};
  const Case cases[] = {
      {"original: shallowest, then oldest", mixed, DuplicateKeeperRule::original, "top2"},
      {"oldest: oldest, then shallowest, then path", mixed, DuplicateKeeperRule::oldest, "d/sub1"},
      {"newest: newest first", mixed, DuplicateKeeperRule::newest, "top1"},
      {"newest on a tie of times: shallowest, then path",
       {{"c/x", 5}, {"b", 5}, {"a", 5}},
       DuplicateKeeperRule::newest,
       "a"},
      {"original on a full tie keeps the path first in text order",
       {{"m", 7}, {"k", 7}},
       DuplicateKeeperRule::original,
       "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DuplicateMember> members;
    for (const auto& [path, mtime] : c.members) members.push_back(member(at(path), mtime));
    DuplicateScanResult result;
    result.clusters = {cluster(members)};
    const CleanupPlan p = plan(result, c.rule);
    ASSERT_EQ(p.groups.size(), 1u);
    // Asserted rather than expected, because the next line dereferences the directive.
    ASSERT_TRUE(p.groups[0].dedupe);
    EXPECT_EQ(p.groups[0].dedupe->keeperPath, at(c.keeper));
    // Every copy but the keeper has to be listed, so a case of four members leaves three items.
    EXPECT_EQ(resolutionOf(p, 0).items.size(), c.members.size() - 1);
  }
}

TEST_F(DuplicatePlan, ACopyTheGuardRefusesIsTheKeeper) {
  // The rule would keep the newest copy; the refused one is the oldest.
  DuplicateScanResult result;
  // By time alone a/f at 300 would win under "newest". A copy that cannot be removed stays anyway,
  // so keeping a second one as well would free less.
  result.clusters = {cluster({member(at("a/f"), 300), member(at("b/f"), 200), member(outside("f"), 100)})};
  const CleanupPlan files = plan(result, DuplicateKeeperRule::newest);
  ASSERT_EQ(files.groups.size(), 1u);
  EXPECT_EQ(files.groups[0].dedupe->keeperPath, outside("f"));
  EXPECT_EQ(itemPaths(resolutionOf(files, 0)), (std::vector<std::string>{at("a/f"), at("b/f")}));
  // The refused copy is counted here even though it is also the keeper.
  EXPECT_EQ(resolutionOf(files, 0).blockedByPathGuard, 1);
  EXPECT_EQ(files.groups[0].rationale.find("more cop"), std::string::npos)
      << "the refused keeper is not another copy that stays";

  // The same for folders: the refused folder stays as the keeper, and the
  // text speaks of no further protected copy.
  DuplicateScanResult none;
  // An empty scan result leaves the folder pair as the only source of groups.
  const CleanupPlan folders = plan(none, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies,
                                   {folderPair(at("x"), outside("x"))});
  ASSERT_EQ(folders.groups.size(), 1u);
  EXPECT_EQ(folders.groups[0].dedupe->keeperPath, outside("x"));
  EXPECT_EQ(itemPaths(resolutionOf(folders, 0)), std::vector<std::string>{at("x")});
  EXPECT_EQ(resolutionOf(folders, 0).blockedByPathGuard, 1);
  EXPECT_EQ(folders.groups[0].rationale.find("protected location"), std::string::npos);
}

TEST_F(DuplicatePlan, ProposesASetOnlyWhenItFreesEnough) {
  struct Case {
    int64_t bytesEach;
    int64_t freed;
    bool proposed;
  };
  // The least a set has to free is the larger of 65536 and a tenth of `bytesEach` in whole-number
  // division. 600000 / 10 = 60000 lies under the floor, 655369 / 10 = 65536 equals it, and 655370
  // / 10 = 65537 is the first size to exceed it. Reaching the limit exactly is enough.
  const Case cases[] = {
      {1048576, 104857, true},  // a tenth of the size, rounded down
      {1048576, 104856, false},
      {600000, 65536, true},  // small sets: the 64 KiB floor
      {600000, 65535, false},
      {655369, 65536, true},   // the largest size the floor applies to
      {655370, 65536, false},  // above it, a tenth: 65537
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytesEach) + " " + std::to_string(c.freed));
    DuplicateScanResult result;
    // Both files are equally deep and a is older, so a is kept and only what b is billed counts as
    // freed.
    result.clusters = {cluster({member(at("a"), 1, c.bytesEach), member(at("b"), 2, c.freed)}, c.bytesEach)};
    const CleanupPlan p = plan(result);
    EXPECT_EQ(p.groups.size(), c.proposed ? 1u : 0u);
    if (c.proposed) {
      EXPECT_EQ(p.groups[0].estBytes, c.freed);
      EXPECT_TRUE(p.rejected.empty());
    } else {
      // These sets are turned down for sharing, not for being small: the copy's logical size would
      // pass the limit, and only its billed bytes fall short.
      EXPECT_EQ(p.rejected, (std::vector<RejectedProposal>{
                                {"1 duplicate set already shares storage",
                                 "APFS clones or hard links — deleting them would free almost nothing"}}));
    }
  }
}

TEST_F(DuplicatePlan, PricesCopiesByTheBlocksTheyFree) {
  // keeper, a clone of the keeper, a copy with a second link elsewhere,
  // and two copies sharing one clone family of their own.
  DuplicateMember keeper = member(at("a"), 1);
  keeper.cloneID = 7;
  DuplicateMember clone = member(at("b"), 2);
  clone.cloneID = 7;
  DuplicateMember linked = member(at("c"), 2);
  // The second link is not among the members, so removing c leaves the data in place.
  linked.linkCount = 2;
  DuplicateMember pairOne = member(at("d"), 2, 600000);
  pairOne.cloneID = 9;
  DuplicateMember pairTwo = member(at("e"), 2, 500000);
  pairTwo.cloneID = 9;
  DuplicateScanResult result;
  result.clusters = {cluster({keeper, clone, linked, pairOne, pairTwo})};
  const CleanupPlan p = plan(result);
  ASSERT_EQ(p.groups.size(), 1u);
  // Only d and e give up blocks, because their whole clone family goes: 600000 + 500000 = 1100000,
  // charged to d. Deleting b frees nothing while the keeper holds the same blocks. The items run
  // from the largest amount down, and those at zero follow in path order.
  EXPECT_EQ(resolutionOf(p, 0).items,
            (std::vector<ResolvedItem>{{at("d"), 1100000, false, 2},  // the whole family, charged once
                                       {at("b"), 0, false, 2},
                                       {at("c"), 0, false, 2},
                                       {at("e"), 0, false, 2}}));
  EXPECT_EQ(p.groups[0].estBytes, 1100000);
}

TEST_F(DuplicatePlan, FreesAHardLinkedFileWhenEveryNameOfItGoes) {
  // a and its second name a-again, and b, an older copy: b stays (same
  // depth, older), both names of a go. The scan bills one name of a file
  // with several, the others nothing.
  const RejectedProposal shared{"1 duplicate set already shares storage",
                                "APFS clones or hard links — deleting them would free almost nothing"};
  struct Case {
    const char* name;
    uint32_t links;
    int64_t againBilled;
    int64_t freed;
  };
  const Case cases[] = {
      {"both names in the set: the whole file, once", 2, 0, kMiB},
      {"both names billed: still the file once", 2, kMiB, kMiB},
      {"a third name outside the set keeps the data", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateMember a = member(at("a"), 2);
    DuplicateMember again = member(at("a-again"), 2, c.againBilled);
    again.ino = a.ino;
    // The link count tells whether the set holds every name of the file. With 2 links both names
    // go and the data is freed; with 3 one name remains outside and the result is 0.
    a.linkCount = again.linkCount = c.links;
    DuplicateScanResult result;
    result.clusters = {cluster({a, again, member(at("b"), 1)})};
    const CleanupPlan p = plan(result);
    // A set that frees nothing produces no group, so the checks on the keeper and the items would
    // have nothing to read.
    if (c.freed == 0) {
      EXPECT_TRUE(p.groups.empty());
      EXPECT_EQ(p.rejected, std::vector<RejectedProposal>{shared});
      continue;
    }
    ASSERT_EQ(p.groups.size(), 1u);
    EXPECT_EQ(p.groups[0].dedupe->keeperPath, at("b"));
    // The first name carries the whole amount and the second is listed at 0. When both are billed
    // 1048576, the sum still has to be 1048576 and not 2097152.
    EXPECT_EQ(resolutionOf(p, 0).items,
              (std::vector<ResolvedItem>{{at("a"), c.freed, false, 2}, {at("a-again"), 0, false, 2}}));
    EXPECT_EQ(p.groups[0].estBytes, c.freed);
    EXPECT_TRUE(p.rejected.empty());
  }
}

TEST_F(DuplicatePlan, TellsSmallSetsFromSetsThatShareStorage) {
  // A set fails the reclaim test for sharing only when it would pass were
  // nothing shared: when its copies' logical size reaches the floor.
  const RejectedProposal shared{"1 duplicate set already shares storage",
                                "APFS clones or hard links — deleting them would free almost nothing"};
  const RejectedProposal small{"1 duplicate set too small to propose",
                               "the extra copies are too small to be worth deleting"};
  struct Case {
    const char* name;
    int64_t bytesEach;
    bool secondName;  // the copy to go is another name of the kept file
    RejectedProposal rejected;
  };
  const Case cases[] = {
      {"small, nothing shared", 30000, false, small},
      {"small and shared: too small either way", 30000, true, small},
      {"close below the floor", 60000, false, small},
      {"at the floor, shared", 65536, true, shared},
      {"large, shared", kMiB, true, shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateMember kept = member(at("a"), 1, c.bytesEach);
    DuplicateMember copy = member(at("b"), 2, c.bytesEach);
    // The two ways of failing are built here: another name of the kept file frees nothing whatever
    // its size, while a separate file frees all the blocks it occupies.
    if (c.secondName) {
      copy.ino = kept.ino;
      copy.billedBytes = 0;
      kept.linkCount = copy.linkCount = 2;
    } else {
      // 4 KiB blocks: what the copy really occupies, a little over its size.
      copy.billedBytes = (c.bytesEach + 4095) / 4096 * 4096;
    }
    DuplicateScanResult result;
    result.clusters = {cluster({kept, copy}, c.bytesEach)};
    const CleanupPlan p = plan(result);
    EXPECT_TRUE(p.groups.empty());
    EXPECT_EQ(p.rejected, std::vector<RejectedProposal>{c.rejected});
  }

  // A folder set of little content is small too, and still keeps its
  // files from being proposed one by one.
  std::vector<DuplicateFolderRollup::Group> folders;
  for (const char* name : {"x", "y"}) testing::plant(at(name), {{"f.bin", std::string(1000, 'f')}});
  DuplicateScanResult inside;
  // These two members are the very files inside the folders x and y, so the folder set covers this
  // whole cluster.
  inside.clusters = {cluster({member(at("x/f.bin"), 1, 4096), member(at("y/f.bin"), 2, 4096)}, 1000)};
  const CleanupPlan p = plan(inside, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies,
                             {DuplicateFolderRollup::Group{{at("x"), at("y")}, 1, 1000}});
  EXPECT_TRUE(p.groups.empty());
  // One rejection that speaks of 1 set shows that the file set was dropped together with its
  // folders. Counted separately, it would have raised the number to 2.
  EXPECT_EQ(p.rejected, std::vector<RejectedProposal>{small});
}

TEST_F(DuplicatePlan, SumsUpWhatItLeavesOut) {
  struct Case {
    int sharedSets;
    int smallSets;
    int protectedSets;
    int64_t unreadable;
    int proposable;
    int64_t maxGroups;
    std::vector<RejectedProposal> rejected;
  };
  // Rejections come in a fixed order: ranked out, sharing, too small, protected, unreadable.
  // Reasons with a count of zero leave no line, and the counts 1 and 2 or more cover singular and
  // plural wording. In the first case 3 proposable sets with a limit of 1 leave 2 ranked out; in
  // the second a limit of 0 leaves no group at all.
  const Case cases[] = {
      {1, 2, 2, 1, 3, 1,
       {{"2 smaller duplicate sets", "ranked below the top 1 by reclaimable space"},
        {"1 duplicate set already shares storage",
         "APFS clones or hard links — deleting them would free almost nothing"},
        {"2 duplicate sets too small to propose", "the extra copies are too small to be worth deleting"},
        {"2 duplicate sets in protected locations", "every copy sits somewhere Quillmoor won't delete from"},
        {"1 file couldn't be read", "unreadable or changed while hashing — not verified, not proposed"}}},
      {2, 1, 1, 3, 1, 0,
       {{"1 smaller duplicate set", "ranked below the top 0 by reclaimable space"},
        {"2 duplicate sets already share storage",
         "APFS clones or hard links — deleting them would free almost nothing"},
        {"1 duplicate set too small to propose", "the extra copies are too small to be worth deleting"},
        {"1 duplicate set in protected locations", "every copy sits somewhere Quillmoor won't delete from"},
        {"3 files couldn't be read", "unreadable or changed while hashing — not verified, not proposed"}}},
      {0, 0, 0, 0, 2, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxGroups);
    DuplicateScanResult result;
    int n = 0;
    // The counter runs across all the loops below, so no path turns up in two sets.
    const auto name = [&] { return "f" + std::to_string(++n); };
    for (int i = 0; i < c.sharedSets; ++i) {
      DuplicateMember a = member(at(name()), 1);
      DuplicateMember b = member(at(name()), 2);
      // The inode is copied after both members were made, so b is still billed a full MiB. The set
      // has to be recognised by its inode, not by a billed size of zero.
      b.ino = a.ino;  // two names of one file
      result.clusters.push_back(cluster({a, b}));
    }
    for (int i = 0; i < c.smallSets; ++i) {
      // The copy frees 4096 bytes and its logical size is 4000, so the set would miss the 65536
      // floor even with nothing shared.
      result.clusters.push_back(cluster({member(at(name()), 1, 4096), member(at(name()), 2, 4096)}, 4000));
    }
    for (int i = 0; i < c.protectedSets; ++i) {
      result.clusters.push_back(cluster({member(outside(name())), member(outside(name()))}));
    }
    for (int i = 0; i < c.proposable; ++i) {
      result.clusters.push_back(cluster({member(at(name()), 1), member(at(name()), 2)}));
    }
    result.unreadableFiles = c.unreadable;
    // Files left out by the filter reach the plan as their own count and add no rejection line.
    result.excludedByFilter = 4;
    const CleanupPlan p = plan(result, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies, {},
                               c.maxGroups);
    EXPECT_EQ(p.rejected, c.rejected);
    EXPECT_EQ(static_cast<int64_t>(p.groups.size()), std::min<int64_t>(c.proposable, c.maxGroups));
    // Sets that were rejected or ranked out must not leave a resolution behind.
    EXPECT_EQ(p.resolutions.size(), p.groups.size());
    EXPECT_EQ(p.excludedByUserRules, 4);
    EXPECT_FALSE(p.usage);
    EXPECT_TRUE(p.suppressed.empty());
  }
}

TEST_F(DuplicatePlan, TextsNameTheKeeperTheSizeAndTheCopiesThatStay) {
  // Two refused copies (one kept, one more staying), a clone of the kept
  // one, and a plain copy.
  DuplicateMember kept = member(outside("a/f.bin"), 1);
  kept.cloneID = 5;
  DuplicateMember clone = member(at("b/f.bin"), 2, 1500000);
  clone.cloneID = 5;
  DuplicateScanResult result;
  result.clusters = {cluster({kept, member(outside("z/f.bin"), 3), clone, member(at("c/f.bin"), 2, 1500000)},
                             1500000)};
  // Both modes open with this text and differ only in what follows. The count of 4 includes the
  // keeper and the other copy that stays, and 1500000 bytes are shown in decimal units as 1.5 MB.
  const std::string head = "4 files with byte-identical content (SHA-256, hashed just now), 1.5 MB each. Keeping ‘" +
                           outside("a/f.bin") + "’ — the listed copies are exact duplicates of it. 1 more copy also stays.";

  const CleanupPlan deleting = plan(result);
  ASSERT_EQ(deleting.groups.size(), 1u);
  const CleanupGroup& g = deleting.groups[0];
  EXPECT_EQ(g.label, "4 × f.bin");
  EXPECT_EQ(g.rationale, head + " Some copies already share storage on APFS, so the total shown is what deleting "
                                "them actually frees.");
  EXPECT_EQ(g.dedupe, (DedupeDirective{outside("a/f.bin"), false}));
  EXPECT_EQ(g.safetyTier, SafetyTier::checkFirst);
  EXPECT_EQ(g.source, GroupSource::rule);
  EXPECT_TRUE(g.selectors.empty());
  // Both refused copies are counted, although the text mentions just the one that is not the
  // keeper.
  EXPECT_EQ(resolutionOf(deleting, 0).blockedByPathGuard, 2);

  const CleanupPlan recloning = plan(result, DuplicateKeeperRule::original, DuplicateReclaimMode::reclone);
  ASSERT_EQ(recloning.groups.size(), 1u);
  EXPECT_EQ(recloning.groups[0].rationale,
            head + " Reclaiming keeps every copy: each listed file becomes an APFS clone of the kept one — same bytes "
                   "stored once, nothing deleted.");
  // The second field of the directive follows the mode: false when copies are deleted, true when
  // they are recloned.
  EXPECT_EQ(recloning.groups[0].dedupe, (DedupeDirective{outside("a/f.bin"), true}));

  DuplicateScanResult none;
  // The deeper folder is passed first, so keeping Photos shows that depth decides and not the
  // order of the input.
  const CleanupPlan folders =
      plan(none, DuplicateKeeperRule::original, DuplicateReclaimMode::reclone, {folderPair(at("p/Photos"), at("Photos"))});
  ASSERT_EQ(folders.groups.size(), 1u);
  EXPECT_EQ(folders.groups[0].label, "2 × Photos/");
  EXPECT_EQ(folders.groups[0].rationale,
            "2 folders with identical contents — 1 file, 200 KB each, verified byte-for-byte just now. Keeping ‘" +
                at("Photos") +
                "’ — the listed folders are exact duplicates of it. Reclaiming keeps every folder: each file inside "
                "the listed copies becomes an APFS clone of its counterpart in the kept folder — same bytes stored "
                "once, nothing deleted.");
  EXPECT_EQ(resolutionOf(folders, 0).items.at(0).isDir, true);
  // A folder item carries no modification time, unlike the file items, which repeat their member's
  // time.
  EXPECT_EQ(resolutionOf(folders, 0).items.at(0).mtimeSec, std::nullopt);
}

// The texts of the plan's own groups follow copies that leave the set and
// come back; texts of any other form stay as they were.
TEST_F(DuplicatePlan, TitlesAndRationalesCountTheCopiesThatAreLeft) {
  DuplicateScanResult result;
  result.clusters = {cluster({member(at("Movies/clip.mov"), 1), member(at("Downloads/clip.mov"), 2),
                              member(at("Shared/clip.mov"), 3)})};
  const CleanupPlan files = plan(result);
  DuplicateScanResult none;
  const CleanupPlan folders = plan(none, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies,
                                   {folderPair(at("x/Photos"), at("Photos"))});
  ASSERT_EQ(files.groups.size(), 1u);
  ASSERT_EQ(folders.groups.size(), 1u);
  // Cutting one character removes the leading count so that each case can put its own in front.
  // The assertion after it proves that the count had a single digit.
  const std::string fileTail = files.groups[0].rationale.substr(1);
  ASSERT_TRUE(fileTail.starts_with(" files with byte-identical content")) << fileTail;
  const std::string folderTail = folders.groups[0].rationale.substr(1);
  ASSERT_TRUE(folderTail.starts_with(" folders with identical contents")) << folderTail;

  // The label has the counted form and changes from 12 to 9, which also shortens the number by a
  // digit. The rationale does not have the planner's wording, so its own 12 has to survive.
  CleanupGroup written("12 × a.bin", "12 files were written by hand", {}, 1, SafetyTier::safe, false,
                       GroupSource::rule);
  written.dedupe = DedupeDirective{at("a.bin"), false};
  // Both texts would qualify by their form, so it is the missing directive alone that keeps them
  // unchanged.
  CleanupGroup ruled("3 × logs", "3 files with byte-identical content", {}, 1, SafetyTier::safe, false,
                     GroupSource::rule);
  const struct {
    const char* name;
    CleanupGroup group;
    std::vector<int64_t> changes;
    std::string label;
    std::string rationale;
  } cases[] = {
      {"a copy removed for good", files.groups[0], {-1}, "2 × clip.mov", "2" + fileTail},
      {"both copies gone, then one back", files.groups[0], {-2, +1}, "2 × clip.mov", "2" + fileTail},
      {"back to where it was", files.groups[0], {-2, +2}, "3 × clip.mov", "3" + fileTail},
      {"a folder copy gone", folders.groups[0], {-1}, "1 × Photos/", "1" + folderTail},
      {"never below one copy", files.groups[0], {-5}, "1 × clip.mov", "1" + fileTail},
      {"more digits", written, {-3}, "9 × a.bin", "12 files were written by hand"},
      {"no dedupe directive", ruled, {-1}, "3 × logs", "3 files with byte-identical content"},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so the original is still there for comparing the id
    // afterwards.
    CleanupGroup group = c.group;
    // Changes are applied one after another to the count in the text: {-2, +1} takes 3 to 1 and
    // then to 2. A change of -5 stops at 1, which stands for the kept copy.
    for (const int64_t change : c.changes) DuplicateFinder::recountCopies(group, change);
    EXPECT_EQ(group.label, c.label) << c.name;
    EXPECT_EQ(group.rationale, c.rationale) << c.name;
    // Resolutions are looked up by group id, so a recount that altered the id would cut the group
    // off from its items.
    EXPECT_EQ(group.id(), c.group.id()) << c.name;
  }
}

TEST_F(DuplicatePlan, RanksFolderSetsAndFileSetsTogether) {
  DuplicateScanResult none;
  const DuplicateFolderRollup::Group folders = folderPair(at("x"), at("y"));
  const CleanupPlan alone =
      plan(none, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies, {folders});
  ASSERT_EQ(alone.groups.size(), 1u);
  // The folder pair is planned alone first, because its price comes from the disk and cannot be
  // written down as a constant. The file sets are then built one byte around it.
  const int64_t size = alone.groups[0].estBytes;
  ASSERT_GE(size, 65536);

  // File sets below, equal to and above the folder set, in the result's
  // own order.
  DuplicateScanResult result;
  // The sets go in as equal, above, below, so the expected order can only come from ranking.
  for (const auto& [name, freed] : {std::pair{"equal", size}, std::pair{"above", size + 1},
                                    std::pair{"below", size - 1}}) {
    // The second file is newer and therefore the one to go, so its billed bytes alone place the
    // set in the ranking.
    result.clusters.push_back(
        cluster({member(at(std::string(name) + "1"), 1, size), member(at(std::string(name) + "2"), 2, freed)}, size));
  }
  const CleanupPlan p = plan(result, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies, {folders});
  std::vector<std::string> labels;
  for (const CleanupGroup& g : p.groups) labels.push_back(g.label);
  // On equal bytes the folder set comes before the file set. File labels use the kept file's name,
  // hence the 1 at the end, and folder labels end in a slash.
  EXPECT_EQ(labels, (std::vector<std::string>{"2 × above1", "2 × x/", "2 × equal1", "2 × below1"}));
}

TEST_F(DuplicatePlan, FolderSetsTakePrecedenceOverTheirFiles) {
  const DuplicateFolderRollup::Group folders = folderPair(at("A"), at("B"));
  DuplicateScanResult result;
  // In the first set B/f.bin leaves with folder B, so only C/f.bin remains to be listed. The
  // second set has no copy outside A and B and therefore nothing left to propose.
  result.clusters = {cluster({member(at("A/f.bin"), 1), member(at("B/f.bin"), 1), member(at("C/f.bin"), 1)}),
                     cluster({member(at("A/g.bin"), 1), member(at("B/g.bin"), 1)})};
  const CleanupPlan p = plan(result, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies, {folders});
  ASSERT_EQ(p.groups.size(), 2u) << "the set inside both folders disappears";
  EXPECT_EQ(p.groups[0].label, "3 × f.bin") << "the label counts every member";
  EXPECT_EQ(p.groups[0].dedupe->keeperPath, at("A/f.bin")) << "a copy in the kept folder stays";
  EXPECT_EQ(itemPaths(resolutionOf(p, 0)), std::vector<std::string>{at("C/f.bin")});
  // The folder set comes second because C/f.bin frees 1048576 bytes and folder B holds a single
  // file of 200000.
  EXPECT_EQ(itemPaths(resolutionOf(p, 1)), std::vector<std::string>{at("B")});
  EXPECT_TRUE(p.rejected.empty());

  // Given folder sets, even none, the plan does not roll up itself.
  const CleanupPlan unrolled = plan(result);
  // Both groups are now file sets: without the folder pair, the set inside A and B is proposed
  // again.
  EXPECT_EQ(unrolled.groups.size(), 2u);
}

}  // namespace
}  // namespace tw
