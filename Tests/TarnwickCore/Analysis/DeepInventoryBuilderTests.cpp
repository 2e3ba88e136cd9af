/*
 * Pins the text of the deep inventory report, which is built from a snapshot, a cleanup plan and
 * the user's exclusions. The full report is compared as a whole, and single sections are then
 * called directly for cases the fixture does not hold. The capped report is the same seven
 * sections with section A kept whole and the others trimmed row by row to a share of the remaining
 * budget. Its tests cut both reports into sections and compare them, so they depend on the layout
 * of an empty line, a heading and then rows. Time and application metadata are fixed to keep ages
 * reproducible.
 */
#include "TarnwickCore/Analysis/DeepInventoryBuilder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ReportFixture.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::kDay;
using testing::kNow;

// What follows the count in a trim notice; the tests put the ellipsis, the bracket and the number
// of omitted rows in front.
const std::string kNoticeTail = " more rows omitted \u2014 drill down with dirs/residue/top under specific paths]";

// Keeps the piece after the last line feed even when it is empty, so "a\n" gives "a" and "", and
// joining the lines with feeds restores the text exactly.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The report cut into its sections: A first, then each from its empty
// line on.
std::vector<std::vector<std::string>> sectionsOf(const std::string& report) {
  std::vector<std::vector<std::string>> sections(1);
  const std::vector<std::string> lines = splitLines(report);
  for (size_t i = 0; i < lines.size(); ++i) {
    // An empty line opens a section only when a heading follows directly, so other empty lines
    // stay in the section they end. From B on, index 0 is thus the empty line, index 1 the
    // heading, and the rows number size minus two.
    if (i + 1 < lines.size() && lines[i].empty() && lines[i + 1].starts_with("== SECTION: ")) sections.emplace_back();
    sections.back().push_back(lines[i]);
  }
  return sections;
}

class DeepInventoryTest : public testing::HomeSnapshotTest {
 protected:
  // The order matters: the base class sets up the store and the service, the index is built from
  // the store, and the plan needs the index.
  void SetUp() override {
    HomeSnapshotTest::SetUp();
    exclusions.emplace(list, *store);
    plan = service->rulesPlan(*exclusions);
  }

  std::string build() {
    return DeepInventoryBuilder::build(*store, "/Users/a", {"/Users/a"}, plan, *exclusions, list, kNow,
                                       testing::fixedMetadata);
  }
  // Takes the same inputs as build() plus the limit, so any difference between the two reports
  // comes from trimming.
  std::string buildCapped(int64_t maxChars) {
    return DeepInventoryBuilder::buildCapped(*store, "/Users/a", {"/Users/a"}, plan, *exclusions, list, kNow,
                                             testing::fixedMetadata, maxChars);
  }

  ExclusionList list = testing::homeExclusions();
  // Optional because the store it is built from does not exist until the base SetUp has run.
  std::optional<ExclusionIndex> exclusions;
  CleanupPlan plan;
};

TEST_F(DeepInventoryTest, ReportsTheSevenSectionsWithClaimsAndExclusionsTakenOut) {
  // The one claimed folder accounts for the 8000000 bytes of rules_claimed_bytes, and 207588204 -
  // 8000000 gives the residue of 199588204. Its ancestors in section C still count it:
  // Library/Caches shows 8003000, the claim plus 3000 for stray.log.
  ASSERT_EQ(plan.claimedWholeDirPrefixes(), std::vector<std::string>{"/Users/a/Library/Caches/Foo"});
  // Left out everywhere: the pinned folder, the folder named with the word
  // and (except in section F) the claimed cache folder.
  const std::string expected =
      "== SECTION: A Coverage ==\n"
      "scan_root: /Users/a\n"
      "total_bytes: 207588204\n"
      "rules_groups: 1\n"
      "rules_claimed_bytes: 8000000\n"
      "residue_denominator_bytes: 199588204\n"
      "excluded_by_user_rules_items: 0\n"
      "exclusion_name_words: secret\n"
      "exclusion_pinned_paths: 1\n"
      "trash_bytes (/Users/a): 1000000\n"
      "  rule-claimed: App caches (~/Library/Caches) | 8000000\n"
      "\n"
      "== SECTION: B Top 500 files (unclaimed, exclusion-filtered) ==\n"
      "/Users/a/Archive/young.iso | 63963136 | age=1-3yr\n"
      "/Users/a/Archive/big.iso | 62914560 | age=>3yr\n"
      "/Users/a/Applications/Foo.app/Contents/Foo | 20000000 | age=<3mo\n"
      "/Users/a/Documents/dup.bin | 11534336 | age=<3mo\n"
      "/Users/a/Archive/dup.bin | 11534336 | age=1-3yr\n"
      "/Users/a/Documents/report.pdf | 5000000 | age=3-12mo\n"
      "/Users/a/Library/Application Support/Foo/store.db | 3000000 | age=<3mo\n"
      "/Users/a/.Trash/old.zip | 1000000 | age=<3mo\n"
      "/Users/a/Documents/other.bin | 100000 | age=<3mo\n"
      "/Users/a/Library/Caches/stray.log | 3000 | age=<3mo\n"
      "/Users/a/Library/Application Support/prefs.plist | 2000 | age=<3mo\n"
      "/Users/a/Applications/Foo.app/Icon | 1000 | age=<3mo\n"
      "/Users/a/Documents/tiny.txt | 1000 | age=<3mo\n"
      "/Users/a/Applications/notes.txt | 500 | age=<3mo\n"
      "\n"
      "== SECTION: C Top 200 unclaimed subtrees ==\n"
      "/Users/a/Archive | 138412032\n"
      "/Users/a/Applications | 20001500\n"
      "/Users/a/Applications/Foo.app | 20001000\n"
      "/Users/a/Applications/Foo.app/Contents | 20000000\n"
      "/Users/a/Documents | 16635336\n"
      "/Users/a/Library | 11005000\n"
      "/Users/a/Library/Caches | 8003000\n"
      "/Users/a/Library/Application Support | 3002000\n"
      "/Users/a/Library/Application Support/Foo | 3000000\n"
      "/Users/a/.Trash | 1000000\n"
      "\n"
      "== SECTION: D Residue aggregates (floor 16384 bytes) ==\n"
      "/Users/a/Archive | ext=iso | n=1 | 63963136 | age=1-3yr | eg: young.iso, big.iso\n"
      "/Users/a/Archive | ext=iso | n=1 | 62914560 | age=>3yr | eg: young.iso, big.iso\n"
      "/Users/a/Applications/Foo.app/Contents | ext=- | n=1 | 20000000 | age=<3mo | eg: Foo\n"
      "/Users/a/Documents | ext=bin | n=2 | 11634336 | age=<3mo | eg: dup.bin, other.bin\n"
      "/Users/a/Archive | ext=bin | n=1 | 11534336 | age=1-3yr | eg: dup.bin\n"
      "/Users/a/Documents | ext=pdf | n=1 | 5000000 | age=3-12mo | eg: report.pdf\n"
      "/Users/a/Library/Application Support/Foo | ext=db | n=1 | 3000000 | age=<3mo\n"
      "/Users/a/.Trash | ext=zip | n=1 | 1000000 | age=<3mo\n"
      "\n"
      "== SECTION: E Old & big (>3yr, >=52428800 bytes) ==\n"
      "/Users/a/Archive/big.iso | 62914560\n"
      "\n"
      "== SECTION: F Duplicate candidates (name+size, >=10485760 bytes) ==\n"
      "dup.bin | 11534336 each | n=2 | wasted=11534336\n"
      "    /Users/a/Archive/dup.bin\n"
      "    /Users/a/Documents/dup.bin\n"
      "\n"
      "== SECTION: G Applications (bundle + related data dirs) ==\n"
      "/Users/a/Applications/Foo.app | 20001000 | last_used=3d_ago | data_active=1d_ago | added=300d_ago | "
      "bundle=com.example.foo | total=23001000\n"
      "    related: /Users/a/Library/Application Support/Foo | 3000000";
  // Some rows worth tracing: section D splits the iso files of Archive by age, yet both rows name
  // both files as examples. Documents adds 11534336 and 100000 to 11634336 for its two bin files,
  // while stray.log with 3000 bytes stays below the floor of 16384. In E the larger young.iso is
  // missing because it is not older than three years. G adds the 3000000 related bytes to the
  // bundle's 20001000.
  EXPECT_EQ(build(), expected);

  // Section C lists what the service's own unclaimed-subtree query finds.
  const std::vector<DirRow> rows = service->unclaimedSubtrees(3, plan, *exclusions);
  EXPECT_EQ(DeepInventoryBuilder::sectionC(*store, "/Users/a", plan.claimedWholeDirPrefixes(), *exclusions, 3),
            (std::vector<std::string>{"", "== SECTION: C Top 3 unclaimed subtrees ==",
                                      rows[0].path + " | " + std::to_string(rows[0].subtreeBytes),
                                      rows[1].path + " | " + std::to_string(rows[1].subtreeBytes),
                                      rows[2].path + " | " + std::to_string(rows[2].subtreeBytes)}));
  EXPECT_EQ(DeepInventoryBuilder::unclaimedSubtrees(*store, "/Users/a", plan.claimedWholeDirPrefixes(), *exclusions,
                                                    3),
            rows);
}

TEST_F(DeepInventoryTest, CoverageFiguresNeverGoNegativeAndReportWhatIsMissingAsZero) {
  // Claims are simply added up, even where groups overlap: 150 + 150 = 300. The root has no row
  // and counts as 0, so the residue would be -300 and is reported as 0.
  CleanupPlan bigClaims;
  bigClaims.groups.emplace_back("one", "r", std::vector<GroupSelector>{}, 150, SafetyTier::safe, false,
                                GroupSource::rule);
  bigClaims.groups.emplace_back("two, overlapping", "r", std::vector<GroupSelector>{}, 150, SafetyTier::safe, false,
                                GroupSource::rule);
  bigClaims.excludedByUserRules = 7;
  // No row for the root, no Trash in the second home, no words.
  EXPECT_EQ(DeepInventoryBuilder::sectionA(*store, "/Users/zz", {"/Users/a", "/Users/zz"}, bigClaims,
                                           ExclusionList{{}, {"/x", "/y"}}),
            (std::vector<std::string>{
                "== SECTION: A Coverage ==",
                "scan_root: /Users/zz",
                "total_bytes: 0",
                "rules_groups: 2",
                "rules_claimed_bytes: 300",
                "residue_denominator_bytes: 0",
                "excluded_by_user_rules_items: 7",
                "exclusion_name_words: ",
                "exclusion_pinned_paths: 2",
                "trash_bytes (/Users/a): 1000000",
                "trash_bytes (/Users/zz): 0",
                "  rule-claimed: one | 150",
                "  rule-claimed: two, overlapping | 150",
            }));
  // Index 5 is the residue line and index 7 the one with the words. Here the root's total exceeds
  // the claims, so the plain difference appears.
  EXPECT_EQ(DeepInventoryBuilder::sectionA(*store, "/Users/a", {}, bigClaims, ExclusionList{{"a", "b c"}, {}})[5],
            "residue_denominator_bytes: " + std::to_string(testing::kFixtureTotal - 300));
  EXPECT_EQ(DeepInventoryBuilder::sectionA(*store, "/Users/a", {}, bigClaims, ExclusionList{{"a", "b c"}, {}})[7],
            "exclusion_name_words: a, b c");
}

TEST(DeepInventory, AnEmptySnapshotGivesHeadingsAloneAndDuplicatesShowSixPaths) {
  testing::ScratchDir tmp;
  {
    // The writer goes out of scope before the file is opened again for reading.
    testing::ScanTreeBuilder tree("/r");
    SnapshotStore writer(tmp / "empty.sqlite", false);
    writer.write(tree.finish(), "/r", kNow);
  }
  SnapshotStore empty(tmp / "empty.sqlite", true);
  // Without homes there are no Trash lines. Without rows, sections D and G still leave one empty
  // line under their heading, while the others end at theirs.
  EXPECT_EQ(DeepInventoryBuilder::build(empty, "/r", {}, CleanupPlan{}, ExclusionIndex::empty(), ExclusionList{},
                                        kNow, testing::fixedMetadata),
            "== SECTION: A Coverage ==\nscan_root: /r\ntotal_bytes: 0\nrules_groups: 0\nrules_claimed_bytes: 0\n"
            "residue_denominator_bytes: 0\nexcluded_by_user_rules_items: 0\nexclusion_name_words: \n"
            "exclusion_pinned_paths: 0\n"
            "\n== SECTION: B Top 500 files (unclaimed, exclusion-filtered) ==\n"
            "\n== SECTION: C Top 200 unclaimed subtrees ==\n"
            "\n== SECTION: D Residue aggregates (floor 16384 bytes) ==\n\n"
            "\n== SECTION: E Old & big (>3yr, >=52428800 bytes) ==\n"
            "\n== SECTION: F Duplicate candidates (name+size, >=10485760 bytes) ==\n"
            "\n== SECTION: G Applications (bundle + related data dirs) ==\n");

  // Ten copies: the summary and the first six paths, by folder. A pair
  // with one copy excluded is no candidate any more.
  testing::ScanTreeBuilder tree("/r");
  // One copy counts as the one to keep, so ten files of 20000000 bytes waste nine times that,
  // 180000000. The summary still says n=10 although six paths are listed.
  for (int i = 0; i < 10; ++i) tree.file("/r/d" + std::to_string(i), "big.mov", 20'000'000, kNow - kDay);
  tree.file("/r/keep", "pair.bin", 12'000'000, kNow);
  // At 12000000 bytes the pair is above the section's minimum of 10485760, so its absence below is
  // due to the exclusion and not to its size.
  tree.file("/r/lite", "pair.bin", 12'000'000, kNow);
  {
    SnapshotStore writer(tmp / "dups.sqlite", false);
    writer.write(tree.finish(), "/r", kNow);
  }
  SnapshotStore dups(tmp / "dups.sqlite", true);
  const ExclusionIndex lite(ExclusionList::seeded(), dups);
  EXPECT_EQ(DeepInventoryBuilder::sectionF(dups, lite, 100),
            (std::vector<std::string>{"", "== SECTION: F Duplicate candidates (name+size, >=10485760 bytes) ==",
                                      "big.mov | 20000000 each | n=10 | wasted=180000000", "    /r/d0/big.mov",
                                      "    /r/d1/big.mov", "    /r/d2/big.mov", "    /r/d3/big.mov", "    /r/d4/big.mov",
                                      "    /r/d5/big.mov"}));
}

TEST(DeepInventoryTrim, KeepsTheHeadAndCutsTheTailWithANotice) {
  // Each line costs its characters plus one for the line feed, so the empty line costs 1, the
  // heading 8 and abc 4.
  EXPECT_EQ(DeepInventoryBuilder::charCost({"", "== H ==", "abc"}), 1 + 8 + 4);
  // The letter e with its combining accent counts as a single character: 2 + 1 for the first line
  // and 1 + 1 for the second make 5.
  EXPECT_EQ(DeepInventoryBuilder::charCost({"\u2026\u2014", "e\u0301"}), 5) << "characters, not bytes";
  ASSERT_EQ(DeepInventoryBuilder::charCost({"\u2026[7" + kNoticeTail}), 79) << "77 characters and the digits";

  // Ten rows of 50 characters with their line feeds behind a head of 9.
  std::vector<std::string> section = {"", "== H =="};
  // A row is 48 letters and a digit, so 50 with its line feed. Ten of them and the head of 9 make
  // the 509 checked below.
  for (int i = 0; i < 10; ++i) section.push_back(std::string(48, 'a' + i) + std::to_string(i));
  ASSERT_EQ(DeepInventoryBuilder::charCost(section), 509);
  // The expected result for a number of kept rows: the head of two lines, those rows, and a notice
  // counting the others unless all ten are kept.
  auto keeping = [&](size_t rows) {
    std::vector<std::string> lines(section.begin(), section.begin() + 2 + static_cast<ptrdiff_t>(rows));
    if (rows < 10) lines.push_back("\u2026[" + std::to_string(10 - rows) + kNoticeTail);
    return lines;
  };
  // The used figure includes the notice, which costs 79 with a one-digit count and 80 when all 10
  // rows are omitted.
  struct Case {
    int64_t budget;
    size_t rows;
    int64_t used;
  };
  // A row is taken while the cost so far, the row and 120 held back for
  // the notice stay within the budget.
  const Case cases[] = {
      {100'000, 10, 509},
      {509, 10, 509},  // exactly its cost: whole, no notice, nothing passed on
      {508, 7, 9 + 350 + 79},
      {279, 3, 9 + 150 + 79},
      {278, 2, 9 + 100 + 79},
      {0, 0, 9 + 80},
  };
  // At a budget of 279 two rows bring the cost to 109, and 109 + 50 + 120 is exactly 279, so the
  // third is taken; at 278 it is not. At 0 the head and the notice are kept all the same, so the
  // 89 used exceed the budget.
  for (const Case& c : cases) {
    const DeepInventoryBuilder::Trimmed trimmed = DeepInventoryBuilder::trimTail(section, c.budget);
    EXPECT_EQ(trimmed.lines, keeping(c.rows)) << c.budget;
    EXPECT_EQ(trimmed.used, c.used) << c.budget;
  }

  // The head alone stays whole at any budget and uses what it costs.
  const DeepInventoryBuilder::Trimmed head = DeepInventoryBuilder::trimTail({"", "== H =="}, 0);
  EXPECT_EQ(head.lines, (std::vector<std::string>{"", "== H =="}));
  EXPECT_EQ(head.used, 9);
  EXPECT_EQ(DeepInventoryBuilder::trimTail({}, 0).lines, std::vector<std::string>{});
  // The first line that does not fit ends the section, even when a shorter
  // one after it would fit.
  const DeepInventoryBuilder::Trimmed stop =
      DeepInventoryBuilder::trimTail({"", "== H ==", std::string(200, 'x'), "y"}, 9 + 2 + 120);
  // The budget of 131 would just hold the head, the 2 for "y" and the 120 held back. Since the
  // long line stops the section first, both lines are omitted and the notice says 2.
  EXPECT_EQ(stop.lines, (std::vector<std::string>{"", "== H ==", "\u2026[2" + kNoticeTail}));
}

// Compares capped reports with the full one at budgets from ample to negative. The costs are
// measured from the full report, so the budgets follow the fixture if its rows change.
TEST_F(DeepInventoryTest, TheCappedReportSharesWhatSectionALeavesAndPassesLeftoversOn) {
  const std::string full = build();
  const std::vector<std::vector<std::string>> sections = sectionsOf(full);
  ASSERT_EQ(sections.size(), 7u);
  const int64_t costA = DeepInventoryBuilder::charCost(sections[0]);
  int64_t costRest = 0;
  for (size_t i = 1; i < 7; ++i) costRest += DeepInventoryBuilder::charCost(sections[i]);

  // Room for everything in every share: the same report.
  EXPECT_EQ(buildCapped(costA + 20 * costRest), full);

  // No room beyond section A: every other section is its head and a notice
  // counting all its rows; the report is then longer than asked.
  std::string shrunk;
  // Builds the smallest report by hand: A whole, then for each later section the empty line, the
  // heading and a notice. The row count leaves out the empty line and the heading, hence size
  // minus two.
  for (const std::string& line : sections[0]) shrunk += line + "\n";
  for (size_t i = 1; i < 7; ++i) {
    shrunk += "\n" + sections[i][1] + "\n\u2026[" + std::to_string(sections[i].size() - 2) + kNoticeTail + "\n";
  }
  // The report does not end in a line feed, so the last one added by the loop has to go.
  shrunk.pop_back();
  EXPECT_EQ(buildCapped(costA), shrunk);
  // A limit below the cost of A, even a negative one, gives the same result as leaving nothing for
  // the other sections.
  EXPECT_EQ(buildCapped(-5), shrunk);

  // More than everything costs, yet B's fifth is less than B needs: B is
  // cut while the budget the later sections leave is lost, never lent back.
  const int64_t costB = DeepInventoryBuilder::charCost(sections[1]);
  // Guards the premise: B must cost more than a fifth of 1.2 times the rest, that is more than 24
  // percent of it. If the fixture changed so that B fitted, the checks below would no longer show
  // a cut.
  ASSERT_LT(0.2 * costRest * 1.2, costB);
  const std::vector<std::vector<std::string>> generous = sectionsOf(buildCapped(costA + costRest * 12 / 10));
  ASSERT_EQ(generous.size(), 7u);
  EXPECT_EQ(generous[0], sections[0]);
  EXPECT_LT(generous[1].size(), sections[1].size());
  EXPECT_TRUE(generous[1].back().starts_with("\u2026[")) << generous[1].back();
  for (size_t i = 2; i < 7; ++i) EXPECT_EQ(generous[i], sections[i]) << i;

  // A tight budget: each trimmed section keeps its head, rows in order and
  // a notice counting the rest, and the whole stays under the budget.
  const int64_t maxChars = costA + costRest / 2;
  const std::string capped = buildCapped(maxChars);
  // charCost charges a line feed for each line, but the report has none after its last line, so
  // one is taken off.
  EXPECT_LT(DeepInventoryBuilder::charCost(splitLines(capped)) - 1, maxChars);
  const std::vector<std::vector<std::string>> trimmed = sectionsOf(capped);
  ASSERT_EQ(trimmed.size(), 7u);
  int cut = 0;
  for (size_t i = 1; i < 7; ++i) {
    const std::vector<std::string>& kept = trimmed[i];
    // A section that comes back unchanged fitted its share and carries no notice to check.
    if (kept == sections[i]) continue;
    ++cut;
    // The notice itself is not a kept line, so it is subtracted first. For example, 16 lines cut
    // to 9 and a notice leave 16 - (10 - 1) = 7 omitted rows.
    const std::string omitted = std::to_string(sections[i].size() - (kept.size() - 1));
    EXPECT_EQ(kept.back(), "\u2026[" + omitted + kNoticeTail) << i;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end() - 1, sections[i].begin())) << i;
  }
  // Makes sure the budget was tight enough for the loop to check trimmed sections at all, and more
  // than one of them.
  EXPECT_GE(cut, 2);
}

}  // namespace
}  // namespace tw
