/*
 * Checks the in-memory scan tree and the small path helpers around it against fixed tables and
 * hand-built trees. Nodes are linked by hand here: a parent owns its children through childDirs,
 * and a child gets only a weak reference to its parent. Completion runs upward from the children
 * to the root, while the post-order visit and the teardown run over the same childDirs links. The
 * two deep-chain tests guard the rule that neither of those may recurse once per level.
 */
#include "TarnwickCore/Scan/ScanModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(UnreadableRoots, FollowsDepthThenTextAndHidesDescendants) {
  struct Case {
    const char* label;
    std::vector<ErroredDir> errored;
    std::vector<std::string> roots;
  };
  // Depth is compared before text, so "/a" and "/c" come out ahead of anything deeper. A path is
  // hidden only by an errored ancestor that ends at a slash: "/a/b" hides neither "/a/bc" nor
  // itself, while "/" hides "/x/y" and "/z" alike.
  const std::vector<Case> cases = {
      {"parents hide children", {{"/a", 13}, {"/a/b", 13}, {"/c/d", 1}, {"/c", 2}}, {"/a", "/c"}},
      {"sibling prefixes are not parents", {{"/a/bc", 13}, {"/a/b", 13}}, {"/a/b", "/a/bc"}},
      {"root hides everything", {{"/x/y", 13}, {"/", 13}, {"/z", 1}}, {"/"}},
      {"empty padding never appears", {{"", 0}, {"/q", 5}, {"", 0}}, {"/q"}},
      {"duplicates collapse", {{"/a", 1}, {"/a", 2}}, {"/a", "/a"}},
      {"nothing errored", {}, {}},
      // "e" + U+0301 composes to "é", which follows "f" and precedes "éz";
      // the order decides which 64 roots a snapshot keeps.
      {"text order of composed forms",
       {{"/\xC3\xA9z", 1}, {"/e\xCC\x81", 1}, {"/f", 1}},
       {"/f", "/e\xCC\x81", "/\xC3\xA9z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unreadableRootsOf(c.errored), c.roots) << c.label;
  }
}

TEST(FileExtension, TableOfNames) {
  struct Case {
    const char* name;
    const char* ext;
  };
  // A name whose only dot is its first character has no extension, nor has one that ends in a dot.
  // The limit of 12 is counted in graphemes after the last dot, so "e" with its combining accent
  // takes one place and leaves room for eleven more characters.
  const Case cases[] = {
      {"archive.tar.GZ", "gz"},
      {".profile", ""},
      {"x.", ""},
      {"noext", ""},
      {"a.abcdefghijkl", "abcdefghijkl"},    // 12 characters: kept
      {"a.abcdefghijklm", ""},               // 13 characters: none
      {"Photo.JPÉG", "jpég"},                // full Unicode lower-casing
      {"a.e\xCC\x81\xCC\x81xxxxxxxxxxxx", ""},  // 13 graphemes despite 14 code points: none
      {"a.e\xCC\x81xxxxxxxxxx", "e\xCC\x81xxxxxxxxxx"},  // combining mark counts with its base
      {"..", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileExtension(c.name), c.ext) << c.name;
  }
}

TEST(ChildPath, NeverDoublesTheRootSlash) {
  EXPECT_EQ(childPath("/", "Users"), "/Users");
  EXPECT_EQ(childPath("/Users/me", "Documents"), "/Users/me/Documents");
  EXPECT_EQ(childPath("/Users/me/", "Documents"), "/Users/me//Documents");  // roots are used verbatim
}

TEST(CompleteDirNode, SumsBecomeFinalOnlyAfterEveryChild) {
  auto root = std::make_shared<DirNode>("/r", std::weak_ptr<DirNode>{}, "/r");
  auto a = std::make_shared<DirNode>("a", root, "/r/a");
  auto b = std::make_shared<DirNode>("b", root, "/r/b");
  root->childDirs = {a, b};
  root->ownFileBytes = 10;
  root->ownFileCount = 1;
  // Announces the two children before anything completes. A node also owes one completion for its
  // own listing, as a and b show by finishing after a single call, so the root needs three in all.
  root->pending.add(2);
  a->ownFileBytes = 100;
  a->ownFileCount = 2;
  b->ownFileBytes = 1000;
  b->ownFileCount = 3;

  std::vector<std::string> finished;
  auto note = [&](const std::shared_ptr<DirNode>& n) { finished.push_back(n->path); };
  completeDirNode(root, note);  // the root's own listing
  completeDirNode(a, note);
  // Two of the root's three completions are in. A partial sum of 110 must not show, so the total
  // stays 0 until b is done.
  EXPECT_EQ(root->subtreeBytes, 0);
  completeDirNode(b, note);
  // Completing b also completes the root within the same call, which is why "/r" follows "/r/b"
  // without a call of its own. The totals are 10 + 100 + 1000 bytes and 1 + 2 + 3 files.
  EXPECT_EQ(finished, (std::vector<std::string>{"/r/a", "/r/b", "/r"}));
  EXPECT_EQ(root->subtreeBytes, 1110);
  EXPECT_EQ(root->subtreeFiles, 6);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(VisitPostOrder, ChildrenBeforeParentsAndDeepTreesNeedNoRecursion) {
  auto root = std::make_shared<DirNode>("/r", std::weak_ptr<DirNode>{}, "/r");
  auto a = std::make_shared<DirNode>("a", root, "/r/a");
  auto b = std::make_shared<DirNode>("b", root, "/r/b");
  auto a1 = std::make_shared<DirNode>("1", a, "/r/a/1");
  root->childDirs = {a, b};
  a->childDirs = {a1};
  std::vector<std::string> seen;
  visitPostOrder(*root, [&](DirNode& n) { seen.push_back(n.path); });
  ASSERT_EQ(seen.size(), 4u);
  // Compares positions instead of one full sequence, because the order of the siblings a and b is
  // left open.
  auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
  EXPECT_LT(at("/r/a/1"), at("/r/a"));
  EXPECT_LT(at("/r/a"), at("/r"));
  EXPECT_LT(at("/r/b"), at("/r"));

  // A chain far deeper than a recursive walk's stack would survive under ASan.
  auto deep = std::make_shared<DirNode>("/d", std::weak_ptr<DirNode>{}, "/d");
  DirNode* tip = deep.get();
  for (int i = 0; i < 200000; ++i) {
    // The parent reference stays empty, so the chain hangs together through childDirs alone. The
    // raw tip pointer stays valid because the push into childDirs keeps the child alive after the
    // local pointer goes.
    auto child = std::make_shared<DirNode>("x", std::weak_ptr<DirNode>{}, "x");
    tip->childDirs.push_back(child);
    tip = child.get();
  }
  int64_t visited = 0;
  visitPostOrder(*deep, [&](DirNode&) { ++visited; });
  EXPECT_EQ(visited, 200001);
}

TEST(DirNode, DroppingADeepChainNeedsNoRecursionAndSparesHeldSubtrees) {
  // Deep enough to overflow the stack of a recursive teardown, sanitizers
  // or not.
  constexpr int kDepth = 300000;
  auto deep = std::make_shared<DirNode>("/d", std::weak_ptr<DirNode>{}, "/d");
  std::shared_ptr<DirNode> held;  // someone else's reference into the chain
  DirNode* tip = deep.get();
  for (int i = 0; i < kDepth; ++i) {
    auto child = std::make_shared<DirNode>("x", std::weak_ptr<DirNode>{}, "x");
    tip->childDirs.push_back(child);
    // Takes the third node from the end, so exactly two more levels hang below it; the checks
    // after the reset walk those two and then expect no children.
    if (i == kDepth - 3) held = child;
    tip = child.get();
  }
  deep.reset();
  ASSERT_TRUE(held);
  ASSERT_EQ(held->childDirs.size(), 1u) << "a subtree still in use keeps its children";
  ASSERT_EQ(held->childDirs[0]->childDirs.size(), 1u);
  EXPECT_TRUE(held->childDirs[0]->childDirs[0]->childDirs.empty());
}

TEST(ScanRootIdentity, ReadsBackOnlyItsOwnTextForm) {
  EXPECT_EQ(scanRootIdentityText({2049, 131073}), "2049:131073");
  struct Case {
    std::string text;
    std::optional<ScanRootIdentity> parsed;
  };
  // The first number must fit 32 bits and the second 64 bits: both maxima parse, and one more than
  // either is refused. Leading zeros, signs, spaces and extra fields are refused too, so one
  // identity has only one accepted text.
  const std::vector<Case> cases{
      {"2049:131073", ScanRootIdentity{2049, 131073}},
      {"0:0", ScanRootIdentity{0, 0}},
      {"4294967295:18446744073709551615", ScanRootIdentity{UINT32_MAX, UINT64_MAX}},
      {"4294967296:1", std::nullopt},
      {"1:18446744073709551616", std::nullopt},
      {"01:2", std::nullopt},
      {"1:+2", std::nullopt},
      {"-1:2", std::nullopt},
      {"1:2:3", std::nullopt},
      {"1 :2", std::nullopt},
      {"1:", std::nullopt},
      {":2", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseScanRootIdentity(c.text), c.parsed);
  }
}

}  // namespace
}  // namespace tw
