/*
 * Checks the table of junk rules, the choice of home folders for a scan root, and the cleanup
 * groups that come from evaluating rules on a stored snapshot. The fixture writes an invented
 * volume through one store, closes it and opens the file again for the tests. The usual path is
 * deriveHomes, whose result goes into evaluate together with the root, a fixed time and the rules;
 * the groups are then flattened to text lines for comparison. InterruptSteps makes snapshot reads
 * fail, which serves two ends: proving that an answer needed no read, and proving that a failed
 * read surfaces as an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Platform/WallClock.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "Support/SnapshotSql.hpp"
#include "TarnwickCore/Cleanup/JunkRules.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScanTreeBuilder;

// File ages and the snapshot's own time are counted from this fixed moment, so the 60-day
// installer limit gives the same result whenever the tests run.
constexpr int64_t kRulesNow = 1'700'000'000;
// The machine's own homes stay out of the fixtures unless a test names some.
const std::vector<std::string> kNoKnownHomes;

// One line per group: "label | estBytes | tier | selector paths", so that a
// failure shows the whole result.
std::vector<std::string> describe(const std::vector<CleanupGroup>& groups) {
  std::vector<std::string> lines;
  for (const CleanupGroup& group : groups) {
    std::string line = group.label + " | " + std::to_string(group.estBytes) + " | " +
                       std::string(rawValue(group.safetyTier)) + " |";
    // Just the path of a selector is printed. Its flag, extension and age do not show up here, so
    // tests that care about them compare the selectors directly.
    for (const GroupSelector& selector : group.selectors) line += " " + selector.pathPrefix;
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> pathsOf(const std::vector<DirRow>& rows) {
  std::vector<std::string> paths;
  for (const DirRow& row : rows) paths.push_back(row.path + ":" + std::to_string(row.subtreeBytes));
  return paths;
}

// Hands out a reference into the shared rule table, which outlives the call. An unknown id throws,
// so a renamed rule breaks its test instead of leaving it with nothing to evaluate.
const JunkRule& ruleNamed(const std::string& id) {
  for (const JunkRule& rule : JunkRules::defaultRules()) {
    if (rule.id == id) return rule;
  }
  throw std::invalid_argument(id);
}

// A volume laid out like a Mac with three homes (bob 3371 bytes, carol 2500
// under /home, alice 1982) and a shared folder that is bigger than all of
// them, and three homes elsewhere that only the machine's account list
// names (erin 1500, frank 900, root 700).
class JunkRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScanTreeBuilder tree("/");
    const std::string alice = "/Users/alice";
    tree.file(alice + "/Library/Developer/Xcode/DerivedData/App-abc", "Build.db", 500);
    tree.file(alice + "/Library/Caches/com.a", "c", 30);
    tree.file(alice + "/Library/Caches/com.b", "c", 70);
    // Folders without bytes are planted here, in alice's Projects/empty and in bob's DerivedData.
    // None of them may show up as a selector or a group.
    tree.dir(alice + "/Library/Caches/com.empty");
    tree.file(alice + "/Library/Logs/x", "log", 5);
    // Of these three downloads only old.dmg qualifies: new.dmg is 10 days old, under the limit of
    // 60, and old.zip is old and large but has an extension the rule leaves out. The group is
    // therefore worth 100 bytes.
    tree.file(alice + "/Downloads", "old.dmg", 100, kRulesNow - 90 * platform::kSecondsPerDay);
    tree.file(alice + "/Downloads", "new.dmg", 200, kRulesNow - 10 * platform::kSecondsPerDay);
    tree.file(alice + "/Downloads", "old.zip", 1000, kRulesNow - 400 * platform::kSecondsPerDay);
    // The space sorts before "/", so "node_modules x" lies between the outer
    // folder and its nested one: only the full check catches the nesting.
    tree.file(alice + "/Projects/web/node_modules", "a.js", 40);
    // These 10 bytes already count in the outer folder's subtree, which makes that one 50. Listing
    // the nested folder as well would count them twice.
    tree.file(alice + "/Projects/web/node_modules/pkg/node_modules", "b.js", 10);
    tree.file(alice + "/Projects/web/node_modules x/node_modules", "c.js", 7);
    tree.dir(alice + "/Projects/empty/node_modules");
    tree.file(alice + "/Documents/app/node_modules", "d.js", 20);

    const std::string bob = "/Users/bob";
    tree.dir(bob + "/Library/Developer/Xcode/DerivedData");
    tree.file(bob + "/Library/Caches/big", "c", 3000);
    tree.file(bob + "/.cache/pip", "w", 60);
    tree.file(bob + "/.cache/huggingface", "w", 300);
    tree.file(bob + "/Library/Application Support/Google/Chrome/Default/Code Cache", "js", 11);

    tree.file("/home/carol/.cache/pip", "w", 2500);
    // Shared (5000 bytes) and lost+found (4000) outweigh the real homes, so if they were not left
    // out by name they would head the list sorted by size.
    tree.file("/Users/Shared/Library/Caches/z", "c", 5000);
    tree.file("/home/lost+found", "#1234", 4000);
    tree.file("/Volumes/Backup/proj/node_modules", "e.js", 8);
    // Homes outside any users folder: root's, an image-based system's, one
    // on a network path.
    tree.file("/root/.cache/pip", "w", 700);
    tree.file("/var/home/erin/.npm/_cacache", "b", 1500);
    tree.file("/net/fs/u/frank/go/pkg/mod/m", "z", 900);
    {
      // The block ends the writer's life before the same file is opened again below.
      SnapshotStore writer(path, false);
      writer.write(tree.finish(), "/", kRulesNow);
    }
    store.emplace(path, true);
  }

  // Homes are passed in rather than derived here, so a test can also evaluate with none, or with
  // homes chosen by hand.
  std::vector<CleanupGroup> evaluate(std::string_view scanRoot, const std::vector<std::string>& homes) {
    return JunkRules::evaluate(*store, scanRoot, homes, kRulesNow, JunkRules::defaultRules());
  }

  // Declaration order matters: path is initialised from tmp, and store, declared last, is
  // destroyed first, before the scratch folder object goes away.
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::optional<SnapshotStore> store;
};

TEST(JunkRuleTable, HoldsThirtyFourRulesWithUniqueIdsAndRelativeTargets) {
  const auto& rules = JunkRules::defaultRules();
  ASSERT_EQ(rules.size(), 34u);
  EXPECT_EQ(&rules, &JunkRules::defaultRules()) << "built once and shared";
  std::set<std::string> ids;
  // Indexed by the numeric value of the tier, so this relies on the three tiers having the values
  // 0 to 2.
  int tiers[3] = {0, 0, 0};
  for (const JunkRule& rule : rules) {
    EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    EXPECT_EQ(rule.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << rule.id;
    EXPECT_FALSE(rule.label.empty()) << rule.id;
    EXPECT_TRUE(rule.rationale.ends_with(".")) << rule.id;
    tiers[static_cast<int>(rule.tier)]++;
    std::visit([&](const auto& kind) {
      // The rule kinds keep their target in differently named members, and the requires checks
      // pick the one that exists at compile time. A new kind with none of path, rel or name will
      // not compile until it is handled here.
      const std::string target = [&] {
        if constexpr (requires { kind.path; }) return kind.path;
        else if constexpr (requires { kind.rel; }) return kind.rel;
        else return kind.name;
      }();
      // Targets are appended to a home or compared with a folder name, so a slash at either end
      // would give a path or name that does not match the stored ones.
      EXPECT_FALSE(target.empty() || target.front() == '/' || target.back() == '/') << rule.id;
    }, rule.kind);
  }
  // The order is the order of the groups.
  std::vector<std::string> order;
  for (const JunkRule& rule : rules) order.push_back(rule.id);
  // Adding or moving a rule means updating this list, and also the numbered lookups further down,
  // which find rules by position.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "xcode-derived", "xcode-device-support", "coresim-caches", "node-modules", "user-caches",
                       "user-logs", "npm-cache", "cargo-cache", "docker-vm", "old-installers", "xcode-archives",
                       "xcode-watchos-support", "xcode-tvos-support", "xcode-previews", "coresim-devices",
                       "ios-backups", "xdg-cache", "gradle-cache", "maven-repo", "go-mod-cache",
                       "conda-pkgs-miniconda", "conda-pkgs-anaconda", "pnpm-store", "cocoapods-repos",
                       "ollama-models", "steam-shadercache", "slack-cache", "slack-sw-cache", "discord-cache",
                       "spotify-cache", "teams-cache", "vscode-cache", "vscode-cacheddata", "chrome-code-cache"}));
  // The three counts add up to the 34 rules, so changing the tier of a rule always upsets two of
  // them.
  EXPECT_EQ(tiers[static_cast<int>(SafetyTier::safe)], 10);
  EXPECT_EQ(tiers[static_cast<int>(SafetyTier::regenerable)], 18);
  EXPECT_EQ(tiers[static_cast<int>(SafetyTier::checkFirst)], 6);

  EXPECT_EQ(rules.front(),
            (JunkRule{"xcode-derived", "Xcode DerivedData",
                      "Build intermediates; Xcode regenerates them on the next build.", SafetyTier::regenerable,
                      JunkRule::HomeDir{"Library/Developer/Xcode/DerivedData"}}));
  EXPECT_EQ(rules[3], (JunkRule{"node-modules", "node_modules folders",
                                "Package installs; `npm install` recreates them per project.", SafetyTier::regenerable,
                                JunkRule::DirNamed{"node_modules"}}));
  EXPECT_EQ(rules[9].id, "old-installers");
  // Folder below the home, extensions, and minimum age in days; the same extension and age
  // reappear in the selectors of the resulting groups.
  EXPECT_EQ(rules[9].kind, JunkRule::Kind(JunkRule::HomeFiles{"Downloads", {"dmg", "pkg", "iso", "xip"}, 60}));
  EXPECT_EQ(rules[9].rationale,
            "Installer images older than 60 days; anything they installed is already installed. Only formats that "
            "exist to install something (dmg/pkg/iso/xip) \xE2\x80\x94 a .zip is a data archive, not an installer.");
  EXPECT_EQ(rules[14].kind, JunkRule::Kind(JunkRule::ChildDirsOfHome{"Library/Developer/CoreSimulator/Devices"}));
  EXPECT_EQ(rules[15].rationale,
            "Local device backups from Finder/iTunes sync; deleting removes restore points \xE2\x80\x94 check ages "
            "first.");
  EXPECT_EQ(rules[20].rationale, rules[21].rationale);
  EXPECT_EQ(rules[20].label, "Conda package cache (miniconda3)");
  EXPECT_EQ(rules[24].rationale,
            "Downloaded LLM weights, often tens of GB; re-pullable with `ollama pull` but slow \xE2\x80\x94 check "
            "which you still use.");
  EXPECT_EQ(rules.back(),
            (JunkRule{"chrome-code-cache", "Chrome code cache",
                      "V8 code cache for the default profile; Chrome rebuilds it while browsing.", SafetyTier::safe,
                      JunkRule::HomeDir{"Library/Application Support/Google/Chrome/Default/Code Cache"}}));
}

// A root at or below a home names that home without reading the snapshot:
// every step of this store fails.
TEST_F(JunkRulesTest, ARootInsideAHomeGivesThatHomeWithoutReading) {
  // The first users folder from the left decides: "/Users/alice/home/x" gives alice, not a home
  // named x. A users folder may also lie deeper, as under /mnt/old. Shared is accepted here
  // because the root itself points into it; it is left out only when homes are listed from the
  // snapshot.
  const struct {
    const char* root;
    std::vector<std::string> homes;
  } cases[] = {
      {"/Users/alice/Projects", {"/Users/alice"}},
      {"/Users/alice", {"/Users/alice"}},
      {"/System/Volumes/Data/Users/bob/x", {"/System/Volumes/Data/Users/bob"}},
      {"/home/carol/src", {"/home/carol"}},
      {"/home/carol", {"/home/carol"}},
      {"/Users/alice/home/x", {"/Users/alice"}},
      {"/mnt/old/home/dave/x/Users/y", {"/mnt/old/home/dave"}},
      {"/Users/Shared/x", {"/Users/Shared"}},
  };
  testing::InterruptSteps interrupt(*store);
  for (const auto& c : cases) EXPECT_EQ(JunkRules::deriveHomes(c.root, *store, kNoKnownHomes), c.homes) << c.root;
}

TEST_F(JunkRulesTest, OtherRootsTakeTheStoredUsersFoldersLargestFirstWithoutSharedOrLostFound) {
  // With no known homes given, just the users folders at or below the root count. By subtree size
  // bob has 3371, carol 2500 and alice 1982, which fixes the order for "/"; the homes of erin,
  // frank and root stay unseen.
  const struct {
    const char* root;
    std::vector<std::string> homes;
  } cases[] = {
      {"/", {"/Users/bob", "/home/carol", "/Users/alice"}},
      {"/Users", {"/Users/bob", "/Users/alice"}},
      {"/home", {"/home/carol"}},
      {"/Volumes/Backup", {}},
      {"/users/alice", {}},  // case matters: no users folder here
      {"/Volumes/Missing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(JunkRules::deriveHomes(c.root, *store, kNoKnownHomes), c.homes) << c.root;
}

// The homes the machine knows (its accounts', $HOME) count wherever they
// lie; what the rules look for inside a home does not change.
TEST_F(JunkRulesTest, KnownHomesCountWhereverTheyLie) {
  // Mixes usable homes with awkward entries: a trailing slash to strip, "/" and a relative path to
  // ignore, a home the snapshot does not hold, and carol, who is also found through /home. If "/"
  // were accepted, any root would lie inside a known home.
  const std::vector<std::string> known = {"/root/",        "/var/home/erin", "/net/fs/u/frank", "/",
                                          "relative/home", "/srv/unstored",  "/home/carol"};
  {
    testing::InterruptSteps interrupt(*store);
    const struct {
      const char* root;
      std::vector<std::string> homes;
    } inside[] = {
        {"/root", {"/root"}},
        {"/root/src", {"/root"}},
        {"/var/home/erin/x", {"/var/home/erin"}},
        {"/net/fs/u/frank", {"/net/fs/u/frank"}},
        {"/home/carol/src", {"/home/carol"}},
        {"/home/dave/x", {"/home/dave"}},  // no account, still a home by its place
        {"/rootless/x", {}},
    };
    for (const auto& c : inside) {
      // An empty list marks a root that lies in no home. deriveHomes must then turn to the
      // snapshot, and the interrupted read throws. "/rootless" also shows that sharing the letters
      // of "/root" is not enough to be inside it.
      if (c.homes.empty()) {
        EXPECT_THROW(JunkRules::deriveHomes(c.root, *store, known), SnapshotStoreError) << c.root;
      } else {
        EXPECT_EQ(JunkRules::deriveHomes(c.root, *store, known), c.homes) << c.root << ": read nothing";
      }
    }
    EXPECT_EQ(JunkRules::deriveHomes("/data/people/gil/x", *store, {"/data", "/data/people/gil"}),
              std::vector<std::string>{"/data/people/gil"})
        << "the innermost of nested homes";
    EXPECT_EQ(JunkRules::deriveHomes("/srv/home/ann/x", *store, {"/srv/home"}),
              std::vector<std::string>{"/srv/home/ann"})
        << "a home in a users folder inside a known home is the innermost";
    EXPECT_EQ(JunkRules::deriveHomes("/home/ann/vm/guest/x", *store, {"/home/ann/vm/guest"}),
              std::vector<std::string>{"/home/ann/vm/guest"})
        << "a known home inside a users folder's home is the innermost";
  }

  // Both sources are merged before sorting: 3371, 2500, 1982, then 1500, 900 and 700 from the
  // known homes. "/srv/unstored" drops out because the snapshot has no such folder.
  const std::vector<std::string> all = {"/Users/bob",     "/home/carol",     "/Users/alice",
                                        "/var/home/erin", "/net/fs/u/frank", "/root"};
  EXPECT_EQ(JunkRules::deriveHomes("/", *store, known), all) << "each once, largest first";
  EXPECT_EQ(JunkRules::deriveHomes("/net", *store, known), std::vector<std::string>{"/net/fs/u/frank"});
  // The suffix in a label is the last component of the home's path, wherever that home lies, so
  // /net/fs/u/frank shows as "(frank)".
  const std::vector<std::string> described = describe(evaluate("/", all));
  for (const char* line : {
           "npm cache (erin) | 1500 | regenerable | /var/home/erin/.npm/_cacache",
           "Tool caches (~/.cache) (root) | 700 | regenerable | /root/.cache/pip",
           "Go module cache (frank) | 900 | regenerable | /net/fs/u/frank/go/pkg/mod",
       }) {
    EXPECT_NE(std::find(described.begin(), described.end(), line), described.end()) << line;
  }
}

TEST_F(JunkRulesTest, AWholeVolumeYieldsPerHomeGroupsInTableOrder) {
  const std::vector<std::string> homes = JunkRules::deriveHomes("/", *store, kNoKnownHomes);
  const auto groups = evaluate("/", homes);
  const std::string alice = "/Users/alice";
  // Groups follow the rule table first and the order of homes second, so bob's caches precede
  // alice's. The name rule is not tied to a home: it makes one group without a suffix and reaches
  // /Volumes too. Its 85 bytes are 50 for the outer web folder, with the nested one inside, plus
  // 20, 8 and 7. The 5000 bytes in Shared yield nothing, since Shared is not among the homes.
  EXPECT_EQ(describe(groups), (std::vector<std::string>{
      "Xcode DerivedData (alice) | 500 | regenerable | " + alice + "/Library/Developer/Xcode/DerivedData",
      "node_modules folders | 85 | regenerable | " + alice + "/Projects/web/node_modules " + alice +
          "/Documents/app/node_modules /Volumes/Backup/proj/node_modules " + alice +
          "/Projects/web/node_modules x/node_modules",
      "App caches (~/Library/Caches) (bob) | 3000 | safe | /Users/bob/Library/Caches/big",
      "App caches (~/Library/Caches) (alice) | 100 | safe | " + alice + "/Library/Caches/com.b " + alice +
          "/Library/Caches/com.a",
      "App logs (~/Library/Logs) (alice) | 5 | safe | " + alice + "/Library/Logs/x",
      "Old installers in Downloads (alice) | 100 | check-first | " + alice + "/Downloads",
      "Tool caches (~/.cache) (bob) | 360 | regenerable | /Users/bob/.cache/huggingface /Users/bob/.cache/pip",
      "Tool caches (~/.cache) (carol) | 2500 | regenerable | /home/carol/.cache/pip",
      "Chrome code cache (bob) | 11 | safe | /Users/bob/Library/Application Support/Google/Chrome/Default/Code Cache",
  }));

  for (const CleanupGroup& group : groups) {
    EXPECT_EQ(group.source, GroupSource::rule);
    EXPECT_FALSE(group.needsDetail);
    EXPECT_TRUE(group.appEvidence.empty());
    EXPECT_FALSE(group.dedupe);
  }
  EXPECT_EQ(groups[1].rationale, "Package installs; `npm install` recreates them per project.");
  // These positions are groups that claim whole folders, so their selectors carry the flag set and
  // no extension or age. The installer group at position 5 is the opposite case, checked next.
  for (size_t i : {0u, 1u, 2u, 8u}) {
    for (const GroupSelector& selector : groups[i].selectors) {
      EXPECT_EQ(selector, GroupSelector(selector.pathPrefix, true)) << groups[i].label;
    }
  }
  EXPECT_EQ(groups[5].selectors, (std::vector<GroupSelector>{GroupSelector(alice + "/Downloads", false, "dmg", 60)}))
      << "new installers and old archives claim nothing";

  // Group ids are fresh on each evaluation even for equal input, so an id must not be kept to find
  // the same group in a later result. The size check has to stop the test on a mismatch, because
  // the loop indexes both vectors.
  const auto again = evaluate("/", homes);
  ASSERT_EQ(again.size(), groups.size());
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_NE(again[i].id(), groups[i].id()) << groups[i].label;
}

TEST_F(JunkRulesTest, TargetsOutsideTheScanRootYieldNothing) {
  // A rule's target must lie at or below the scan root even when its home does not. With a single
  // home the label has no suffix, and a caches root still gives alice's 70 + 30 = 100 bytes.
  const struct {
    const char* root;
    std::vector<std::string> homes;
    std::vector<std::string> groups;
  } cases[] = {
      // One home: no suffix, and every per-home target lies outside.
      {"/Users/alice/Documents",
       {"/Users/alice"},
       {"node_modules folders | 20 | regenerable | /Users/alice/Documents/app/node_modules"}},
      // A root that is itself a rule target is within itself.
      {"/Users/alice/Library/Caches",
       {"/Users/alice"},
       {"App caches (~/Library/Caches) | 100 | safe | /Users/alice/Library/Caches/com.b "
        "/Users/alice/Library/Caches/com.a"}},
      {"/Volumes/Backup", {}, {"node_modules folders | 8 | regenerable | /Volumes/Backup/proj/node_modules"}},
      // No homes at all: only the name rule can find something.
      {"/",
       {},
       {"node_modules folders | 85 | regenerable | /Users/alice/Projects/web/node_modules "
        "/Users/alice/Documents/app/node_modules /Volumes/Backup/proj/node_modules "
        "/Users/alice/Projects/web/node_modules x/node_modules"}},
      // A sibling that merely shares the root's prefix is outside it.
      {"/Users/alice/Projects/web/node_modules x",
       {"/Users/alice"},
       {"node_modules folders | 7 | regenerable | /Users/alice/Projects/web/node_modules x/node_modules"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(evaluate(c.root, c.homes)), c.groups) << c.root;
}

TEST(JunkRulePruning, KeepsTheOutermostOfEachChainLargestFirst) {
  // The rows are deliberately unsorted, with one nested folder ahead of its parent. "/p/nm"
  // removes "/p/nm/a/nm" and the doubly nested "/p/nm/b/nm/c/nm" and keeps its own 5 bytes, since
  // nothing is added for dropped rows. "/p/nmx" and "/p/nm x/nm" merely share its letters and
  // stay.
  const std::vector<DirRow> rows = {
      {"/p/nm/a/nm", 1}, {"/q/nm", 9},       {"/p/nmx", 5},         {"/p/nm x/nm", 5},
      {"/p/nm", 5},      {"/r/e\xCC\x81/nm", 5}, {"/r/f/nm", 5},     {"/p/nm/b/nm/c/nm", 1},
  };
  // Equal sizes stay in text order, which sorts "e" + U+0301 as "é",
  // after "f".
  EXPECT_EQ(pathsOf(JunkRules::pruneNested(rows)),
            (std::vector<std::string>{"/q/nm:9", "/p/nm:5", "/p/nm x/nm:5", "/p/nmx:5", "/r/f/nm:5",
                                      "/r/e\xCC\x81/nm:5"}));
  EXPECT_TRUE(JunkRules::pruneNested({}).empty());
}

TEST(JunkRuleFiles, OnlyTheLargestTenThousandFilesOfAnExtensionCount) {
  testing::ScratchDir tmp;
  ScanTreeBuilder tree("/Users");
  // File i holds i bytes, so the sizes run from 1 to 10001 and exactly one file is over the limit.
  // The modification time 0 makes them all far older than 60 days.
  for (int64_t i = 1; i <= 10001; ++i) tree.file("/Users/al/Downloads", "i" + std::to_string(i) + ".pkg", i, 0);
  // These two sit one day either side of the age limit: 61 days counts, 59 does not, even though
  // the fresh file is larger. The older one also lies in a subfolder, showing that the search goes
  // below Downloads itself.
  tree.file("/Users/al/Downloads/deep", "x.iso", 7, kRulesNow - 61 * platform::kSecondsPerDay);
  tree.file("/Users/al/Downloads", "fresh.iso", 1000, kRulesNow - 59 * platform::kSecondsPerDay);
  {
    SnapshotStore writer(tmp / "s.sqlite", false);
    writer.write(tree.finish(), "/Users", kRulesNow);
  }
  SnapshotStore store(tmp / "s.sqlite", true);
  const auto groups = JunkRules::evaluate(store, "/Users", JunkRules::deriveHomes("/Users", store, kNoKnownHomes), kRulesNow,
                                          {ruleNamed("old-installers")});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].label, "Old installers in Downloads");
  // The sum of 1 to 10001 less the 1-byte file that falls off the end: 50015001 - 1 = 50015000.
  // The .iso adds its 7 bytes on top, so the limit applies per extension and not to the rule as a
  // whole.
  const int64_t largest10000 = 10001 * 10002 / 2 - 1;
  EXPECT_EQ(groups[0].estBytes, largest10000 + 7);
  // The rule also names dmg and xip, but an extension without a matching file gets no selector.
  EXPECT_EQ(groups[0].selectors, (std::vector<GroupSelector>{GroupSelector("/Users/al/Downloads", false, "pkg", 60),
                                                             GroupSelector("/Users/al/Downloads", false, "iso", 60)}));
}

// A failed read is an error, never a rule that found nothing.
TEST_F(JunkRulesTest, AFailedReadFailsTheWholeEvaluation) {
  testing::InterruptSteps interrupt(*store);
  // The ids stand for different ways of searching: a fixed folder, a folder name anywhere, the
  // children of a folder, and files by extension and age. An error swallowed in any one of them
  // would show up here.
  for (const char* id : {"xcode-derived", "node-modules", "user-caches", "old-installers"}) {
    try {
      // The homes are written out because deriving them for "/" would itself read the snapshot and
      // throw before evaluate was reached.
      JunkRules::evaluate(*store, "/", {"/Users/alice", "/Users/bob"}, kRulesNow, {ruleNamed(id)});
      ADD_FAILURE() << id << " returned groups after a failed read";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), "interrupted") << id;
    }
  }
  // Unlike a root inside a home, "/" can be answered only from the snapshot, so the failure must
  // come through instead of an empty list of homes.
  EXPECT_THROW(JunkRules::deriveHomes("/", *store, kNoKnownHomes), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
