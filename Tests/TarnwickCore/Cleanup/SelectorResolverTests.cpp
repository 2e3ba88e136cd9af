/*
 * Checks how selectors become a list of deletable items: each is validated against the scan root,
 * whole directories are looked up, files are gathered, and path guard and user exclusions take
 * items out and count them. The fixture writes one small tree into a snapshot store, and its
 * helpers build selectors and exclusions on that tree and run the resolver. Expected sizes and
 * counts follow from the files planted in SetUp, so a change there shifts many tests. The last
 * test closes the store to tell validation errors from query errors.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/SelectorResolver.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using Case = SelectorViolation::Case;

constexpr int64_t kResolveNow = 2'000'000'000;

// Rows with two faults fix the order of the checks: absolute path first, then dot components, then
// the scan root, then the name filter. So "tmp/../x" with a blank filter is notAbsolute, and
// "/a/../etc" is dotComponents although it also leaves "/a".
TEST(SelectorResolver, ValidationFindsTheFirstViolation) {
  const struct {
    const char* prefix;
    const char* root;
    std::optional<std::string> nameContains;
    std::optional<Case> violation;
  } cases[] = {
      {"tmp/x", "/", std::nullopt, Case::notAbsolute},
      {"", "/", std::nullopt, Case::notAbsolute},
      {"tmp/../x", "/", "  ", Case::notAbsolute},
      {"/a/./b", "/", std::nullopt, Case::dotComponents},
      {"/a/b/..", "/", std::nullopt, Case::dotComponents},
      {"/a/../etc", "/a", std::nullopt, Case::dotComponents},
      {"/Users/alice/Projects2", "/Users/alice/Projects", std::nullopt, Case::outsideScanRoot},
      {"/Users", "/Users/alice", "x", Case::outsideScanRoot},
      {"/a", "/a", "   ", Case::emptyNameContains},
      {"/a", "/a", "", Case::emptyNameContains},
      {"/a/b", "/a", " \t\r\n\xE3\x80\x80", Case::emptyNameContains},  // ends with an ideographic space
      {"/a", "/a", " log ", std::nullopt},
      {"/a", "/a", std::nullopt, std::nullopt},
      {"/Users/alice/Projects", "/Users/alice/Projects", std::nullopt, std::nullopt},
      {"/Users/alice/Projects/", "/Users/alice/Projects", std::nullopt, std::nullopt},
      {"/System/Library", "/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    GroupSelector selector(c.prefix, false, std::nullopt, std::nullopt, std::nullopt, c.nameContains);
    const std::optional<SelectorViolation> found = SelectorResolver::validate(selector, c.root);
    // Stops the test on a mismatch, so the expected violation is known to be set when it is
    // dereferenced below.
    ASSERT_EQ(found.has_value(), c.violation.has_value()) << c.prefix << " in " << c.root;
    if (found) {
      EXPECT_EQ(*found, SelectorViolation(*c.violation, c.prefix)) << c.prefix << " in " << c.root;
    }
  }
  EXPECT_STREQ(SelectorViolation(Case::notAbsolute, "tmp/x").what(), "notAbsolute(\"tmp/x\")");
  EXPECT_STREQ(SelectorViolation(Case::emptyNameContains, "/a b").what(), "emptyNameContains(\"/a b\")");
  // Equality needs both parts to match: the same case with another path differs, and so does the
  // same path with another case.
  EXPECT_FALSE(SelectorViolation(Case::notAbsolute, "x") == SelectorViolation(Case::notAbsolute, "y"));
  EXPECT_FALSE(SelectorViolation(Case::notAbsolute, "x") == SelectorViolation(Case::dotComponents, "x"));
}

// A snapshot of a real, canonical scan root; the files themselves need not
// exist, as the path guard judges a missing path by its text.
class SelectorResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer realpath allocates the result itself, so it is copied into root_ before
    // being freed.
    char* resolved = ::realpath(scratch_.path().c_str(), nullptr);
    root_ = std::string(resolved) + "/root";
    std::free(resolved);
    testing::makeDirs(root_);

    // The last number given for a file comes back as the fourth field of its resolved item, 21 for
    // o1; a directory listed whole has none. Directory sizes are sums, so cache is 500 + 100 + 100
    // = 700.
    testing::ScanTreeBuilder tree(root_);
    tree.file(at("cache"), "big.bin", 500, 11);
    tree.file(at("cache"), "a.log", 100, 12);
    tree.file(at("cache"), "b.log", 100, 13);
    tree.file(at("proj/build"), "o1", 40, 21);
    tree.file(at("proj/build"), "o2", 30, 22);
    tree.file(at("proj/build"), "keep.me", 20, 23);
    tree.file(at("proj/src"), "main.c", 5, 24);
    tree.file(at("Foo.app/Contents"), "bin", 50, 31);
    tree.file(at("Foo.app/Contents"), "settings.plist", 7, 32);
    for (const char* name : {"h1", "h2", "h3", "h4", "h5", "keep"}) tree.file(at("huge"), name, 3, 41);
    tree.file(at("logs"), "y.log", 70, 51);
    tree.file(at("logs/old"), "x.log", 60, 52);
    for (const char* name : {"p", "q", "r"}) tree.file(at("same"), name, 10, 61);
    store_.emplace(scratch_ / "snapshot.sqlite", false);
    store_->write(tree.finish(), root_, kResolveNow);
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  ExclusionIndex exclusions(std::vector<std::string> pinned, std::vector<std::string> words = {}) {
    return ExclusionIndex(ExclusionList{std::move(words), std::move(pinned)}, *store_);
  }

  // Takes the split limit before the item limit, while the resolver takes them the other way
  // round; both are integers, so a mix-up would compile.
  Resolution resolve(std::vector<GroupSelector> selectors, const ExclusionIndex& excluded = ExclusionIndex::empty(),
                     int64_t splitLimit = SelectorResolver::decompositionLimit, int64_t limit = 5000) {
    const CleanupGroup group("g", "", std::move(selectors), 0, SafetyTier::safe, false, GroupSource::rule);
    return SelectorResolver::resolve(group, *store_, root_, kResolveNow, limit, excluded, splitLimit);
  }

  GroupSelector whole(const std::string& relative) const { return GroupSelector(at(relative), true); }
  GroupSelector under(const std::string& relative, std::optional<std::string> ext = std::nullopt,
                      std::optional<std::string> nameContains = std::nullopt) const {
    return GroupSelector(at(relative), false, std::move(ext), std::nullopt, std::nullopt, std::move(nameContains));
  }

  static std::vector<std::string> paths(const Resolution& resolution) {
    std::vector<std::string> out;
    for (const ResolvedItem& item : resolution.items) out.push_back(item.path);
    return out;
  }

  // Members are destroyed in reverse order, so the store goes before the scratch folder that holds
  // its database.
  ScratchDir scratch_;
  std::string root_;
  std::optional<SnapshotStore> store_;
};

TEST_F(SelectorResolverTest, WholeDirectoriesAreLookedUpByTheirExactPath) {
  const Resolution none = resolve({});
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.blockedByPathGuard, 0);
  EXPECT_EQ(none.excludedByUserRules, 0);

  // Five selectors give one item: the root is blocked, the next two find nothing, and the second
  // "cache" repeats the first.
  const Resolution r = resolve({GroupSelector(root_, true), GroupSelector(root_ + "/", true), whole("missing"),
                                whole("cache"), whole("cache")});
  EXPECT_EQ(r.items, (std::vector<ResolvedItem>{{at("cache"), 700, true, std::nullopt}}));
  EXPECT_EQ(r.blockedByPathGuard, 1) << "the scan root is valid but never deletable, and counts once";
  EXPECT_EQ(r.excludedByUserRules, 0) << "a trailing slash or a missing folder yields and counts nothing";
}

TEST_F(SelectorResolverTest, ExclusionsInsideSplitTheDirectoryAndAreCounted) {
  // Listing build whole would take keep.me with it, so its other two files are listed one by one,
  // 40 + 30 of its 90 bytes.
  const Resolution split = resolve({whole("proj/build")}, exclusions({at("proj/build/keep.me")}));
  EXPECT_EQ(split.items, (std::vector<ResolvedItem>{{at("proj/build/o1"), 40, false, 21},
                                                    {at("proj/build/o2"), 30, false, 22}}));
  EXPECT_EQ(split.excludedByUserRules, 1);
  EXPECT_EQ(split.blockedByPathGuard, 0);

  // The word matches keep.me whatever the case, and the split reaches through both subfolders of
  // proj. The file huge/keep matches too but lies outside the selector, so the count stays 1.
  const Resolution byWord = resolve({whole("proj")}, exclusions({}, {"KEEP"}));
  EXPECT_EQ(paths(byWord), (std::vector<std::string>{at("proj/build/o1"), at("proj/build/o2"), at("proj/src/main.c")}));
  EXPECT_EQ(byWord.excludedByUserRules, 1);

  // A pin above the directory excludes it as one thing: the count is 1, not 3 for its files.
  const Resolution pinnedItself = resolve({whole("proj/build")}, exclusions({at("proj")}));
  EXPECT_TRUE(pinnedItself.items.empty());
  EXPECT_EQ(pinnedItself.excludedByUserRules, 1);

  const Resolution bundle = resolve({whole("Foo.app")}, exclusions({at("Foo.app/Contents/settings.plist")}));
  EXPECT_TRUE(bundle.items.empty()) << "a bundle is never split";
  EXPECT_EQ(bundle.excludedByUserRules, 1);
  // Going through the bundle file by file would have met the path guard; 0 shows that it was
  // dropped as a whole.
  EXPECT_EQ(bundle.blockedByPathGuard, 0);
}

TEST_F(SelectorResolverTest, ADirectoryLargerThanTheSplitLimitIsLeftWhole) {
  // huge holds six files, so a limit of 6 still splits it and leaves five, while 5 is too low and
  // nothing of it is listed.
  const ExclusionIndex keep = exclusions({at("huge/keep")});
  const struct {
    int64_t limit;
    size_t items;
  } cases[] = {{6, 5}, {20000, 5}, {5, 0}, {0, 0}};
  for (const auto& c : cases) {
    const Resolution r = resolve({whole("huge")}, keep, c.limit);
    EXPECT_EQ(r.items.size(), c.items) << "limit " << c.limit;
    EXPECT_EQ(r.excludedByUserRules, 1) << "limit " << c.limit << ": the pinned file, or the whole folder";
  }
}

TEST_F(SelectorResolverTest, AnythingInsideAFolderListedWholeIsListedOnlyThroughIt) {
  const struct {
    const char* why;
    std::vector<GroupSelector> selectors;
    std::vector<ResolvedItem> items;
  } cases[] = {
      {"files first, then their folder whole",
       {under("logs", "log"), whole("logs/old")},
       {{at("logs/y.log"), 70, false, 51}, {at("logs/old"), 60, true, std::nullopt}}},
      {"the folder whole, then files inside",
       {whole("logs/old"), under("logs", "log")},
       {{at("logs/y.log"), 70, false, 51}, {at("logs/old"), 60, true, std::nullopt}}},
      {"a folder, then a folder inside it", {whole("logs"), whole("logs/old")}, {{at("logs"), 130, true, std::nullopt}}},
      {"a folder inside, then its parent", {whole("logs/old"), whole("logs")}, {{at("logs"), 130, true, std::nullopt}}},
  };
  for (const auto& c : cases) {
    const Resolution r = resolve(c.selectors);
    EXPECT_EQ(r.items, c.items) << c.why;
    // logs holds 70 bytes itself and 60 in logs/old. Listing x.log beside its folder would give
    // 190.
    int64_t total = 0;
    for (const ResolvedItem& item : r.items) total += item.bytes;
    EXPECT_EQ(total, 130) << c.why << ": every byte once";
    EXPECT_EQ(r.blockedByPathGuard + r.excludedByUserRules, 0) << c.why;
  }
}

TEST_F(SelectorResolverTest, FilesAreListedOnceLargestFirstInGatheringOrder) {
  // "P" finds only same/p, whatever the case. The later selector for all of same finds it again,
  // and it must keep its first place.
  const Resolution r = resolve({under("same", std::nullopt, "P"), under("cache"), under("same"), under("cache", "log")});
  std::vector<std::string> expected{at("cache/big.bin")};
  // a.log and b.log tie at 100 bytes, so their order is asked of the store rather than assumed.
  for (const MatchedFile& f : store_->files(under("cache", "log"), kResolveNow, 10)) expected.push_back(f.path);
  expected.push_back(at("same/p"));
  for (const MatchedFile& f : store_->files(under("same"), kResolveNow, 10)) {
    if (f.path != at("same/p")) expected.push_back(f.path);
  }
  EXPECT_EQ(paths(r), expected) << "ties keep selector order, then the store's order";

  // With a limit of 1 the one file kept is the largest, 500 bytes.
  const Resolution limited = resolve({under("cache")}, ExclusionIndex::empty(), 20000, 1);
  EXPECT_EQ(paths(limited), std::vector<std::string>{at("cache/big.bin")});

  // The two counts stay apart: both files in the bundle go to the path guard, and big.bin, matched
  // by the word, to the user's rules.
  const Resolution guarded = resolve({under("Foo.app"), under("cache", "bin")}, exclusions({}, {"big"}));
  EXPECT_TRUE(guarded.items.empty());
  EXPECT_EQ(guarded.blockedByPathGuard, 2) << "files inside a bundle";
  EXPECT_EQ(guarded.excludedByUserRules, 1);
}

TEST_F(SelectorResolverTest, ViolationsComeBeforeAnyQueryAndQueryFailuresPropagate) {
  const ExclusionIndex none;
  store_->close();  // every query now fails
  try {
    // The first selector is valid and would fail on the closed store. Getting the violation of the
    // second instead proves that all selectors are validated before the first query.
    resolve({under("cache"), GroupSelector(scratch_.path(), true)}, none);
    FAIL() << "expected a violation";
  } catch (const SelectorViolation& violation) {
    EXPECT_EQ(violation, SelectorViolation(Case::outsideScanRoot, scratch_.path()));
  }
  EXPECT_THROW(resolve({under("cache", std::nullopt, "\n")}, none), SelectorViolation);
  // Files and whole directories are fetched by separate selectors, so both must let the store's
  // error through instead of returning an empty list.
  EXPECT_THROW(resolve({under("cache")}, none), SnapshotStoreError);
  EXPECT_THROW(resolve({whole("cache")}, none), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
