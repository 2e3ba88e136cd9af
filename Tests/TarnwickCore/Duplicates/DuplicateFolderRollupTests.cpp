/*
 * Proves folder duplicate detection and copy pricing against real trees in scratch directories. In
 * the detection tests a tree is written to disk, its regular files are grouped by content into
 * clusters, and detect turns those clusters into groups of identical folders, which are compared
 * as paths relative to the root. The byte comparison is also driven directly, with sizes that do
 * and do not match the files. The pricing tests compare priceCopy with the blocks lstat reports,
 * and pass one CopyPricing through successive calls because it carries what earlier calls have
 * already counted.
 */
#include "TarnwickCore/Duplicates/DuplicateFolderRollup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using Folders = std::vector<std::vector<std::string>>;

// One entry of a fixture tree, below its root.
struct Entry {
  enum class Kind { file, folder, link, pipe };
  const char* path;
  const char* content = "";  // a file's bytes, a link's target
  Kind kind = Kind::file;
};

// Parents are made before each entry, so a tree may list its entries in any order and name a
// folder only through the files in it. A failed ASSERT leaves this function alone: the calling
// test runs on with a partly built tree.
void build(const std::string& root, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const std::string path = root + "/" + e.path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (e.kind) {
      case Entry::Kind::file: testing::writeText(path, e.content); break;
      case Entry::Kind::folder: std::filesystem::create_directories(path); break;
      // The target is stored as plain text and need not exist, so "nowhere" makes a dangling link.
      case Entry::Kind::link: ASSERT_EQ(::symlink(e.content, path.c_str()), 0) << path; break;
      case Entry::Kind::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    }
  }
}

// What a duplicate search would report for the tree: its regular files
// grouped by content, ".DS_Store" files aside.
std::vector<DuplicateCluster> clustersOf(const std::string& root) {
  std::map<std::string, std::vector<std::string>> byContent;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass it; the is_symlink test keeps
    // such a link from being listed as a second copy of its target.
    if (!entry.is_regular_file() || entry.is_symlink() || entry.path().filename() == ".DS_Store") continue;
    byContent[testing::readText(entry.path().string())].push_back(entry.path().string());
  }
  std::vector<DuplicateCluster> clusters;
  for (auto& [content, paths] : byContent) {
    // Content found once has no duplicate. In the case with "same" and "sane", only f1 forms a
    // cluster and neither g is reported to detect.
    if (paths.size() < 2) continue;
    // Directory iteration has no fixed order; sorting makes the members, and so the input to
    // detect, the same on each run.
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return textLess(a, b); });
    DuplicateCluster cluster;
    cluster.bytesEach = static_cast<int64_t>(content.size());
    for (const std::string& path : paths) cluster.members.push_back(DuplicateMember{path});
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

// The groups' folders relative to `root`.
Folders relative(const std::vector<DuplicateFolderRollup::Group>& groups, const std::string& root) {
  Folders out;
  for (const auto& g : groups) {
    std::vector<std::string> folders;
    // The extra 1 drops the slash after the root. Each folder must lie below the root: for the
    // root itself the start would be past the end of the string and substr would throw.
    for (const std::string& f : g.folders) folders.push_back(f.substr(root.size() + 1));
    out.push_back(std::move(folders));
  }
  return out;
}

using Kind = Entry::Kind;

TEST(DuplicateFolderRollup, ProvesFoldersEntryByEntry) {
  struct Case {
    const char* name;
    std::vector<Entry> tree;
    Folders groups;
    // Both numbers are compared only when a group was found, so cases that expect none leave them
    // at 0.
    int64_t fileCount = 0;
    int64_t bytesEach = 0;
  };
  // The counts are for one folder of the set, not for all its copies. In the first case A holds
  // "one" (3 bytes) and "two!" (4 bytes), giving 2 files and 7 bytes; the .DS_Store files add
  // nothing to either number, though they differ in size and B has one more.
  const Case cases[] = {
      {"folders differing only in .DS_Store are one set, and the set climbs to them from their subfolders",
       {{"A/f1", "one"},
        {"A/sub/f2", "two!"},
        {"A/.DS_Store", "view a"},
        {"B/f1", "one"},
        {"B/sub/f2", "two!"},
        {"B/.DS_Store", "the view of b"},
        {"B/sub/.DS_Store", "b only"}},
       {{"A", "B"}},
       2,
       7},
      {"an extra empty subfolder breaks equality",
       {{"A/f1", "one"}, {"A/f2", "two"}, {"A/empty", "", Kind::folder}, {"B/f1", "one"}, {"B/f2", "two"}},
       {}},
      {"a climb stops, and is reported, at the last level that is identical",
       {{"A/sub/f1", "one"}, {"A/own", "a"}, {"B/sub/f1", "one"}, {"B/own", "b"}},
       {{"A/sub", "B/sub"}},
       1,
       3},
      {"links with one target text are equal and not counted as files",
       {{"A/f1", "one"}, {"A/link", "nowhere", Kind::link}, {"B/f1", "one"}, {"B/link", "nowhere", Kind::link}},
       {{"A", "B"}},
       1,
       3},
      {"links with different targets differ",
       {{"A/f1", "one"}, {"A/link", "x", Kind::link}, {"B/f1", "one"}, {"B/link", "y", Kind::link}},
       {}},
      {"a named pipe leaves the pair unproven",
       {{"A/f1", "one"}, {"A/p", "", Kind::pipe}, {"B/f1", "one"}, {"B/p", "", Kind::pipe}},
       {}},
      {"files outside the clusters are compared byte for byte",
       {{"A/f1", "one"}, {"A/g", "same"}, {"B/f1", "one"}, {"B/g", "sane"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string root = scratch / "root";
    build(root, c.tree);
    const std::vector<DuplicateFolderRollup::Group> groups = DuplicateFolderRollup::detect(clustersOf(root), root);
    EXPECT_EQ(relative(groups, root), c.groups);
    // The comparison above does not end the test on failure, so this check keeps groups[0] in
    // bounds when a group is wrongly absent.
    if (!groups.empty()) {
      EXPECT_EQ(groups[0].fileCount, c.fileCount);
      EXPECT_EQ(groups[0].logicalBytesEach, c.bytesEach);
    }
  }
}

// Runs the same tree on both sides of the limit: with 16 folders holding index.txt all become one
// set, with 17 no pair is even queued, so the progress callback is never called.
TEST(DuplicateFolderRollup, ANameInMoreThanSixteenFoldersSuggestsNothing) {
  for (const int folders : {16, 17}) {
    SCOPED_TRACE(folders);
    ScratchDir scratch;
    const std::string root = scratch / "root";
    Folders expected(1);
    for (int i = 0; i < folders; ++i) {
      // Counting from 100 gives every name three digits, so text order is also creation order; d9
      // and d10 would sort the other way round.
      const std::string name = "d" + std::to_string(100 + i);
      testing::plant(root, {{name + "/index.txt", "same"}});
      expected[0].push_back(name);
    }
    std::vector<std::pair<int64_t, int64_t>> reports;
    const auto groups = DuplicateFolderRollup::detect(clustersOf(root), root, nullptr, nullptr,
                                                      [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    if (folders == 16) {
      EXPECT_EQ(relative(groups, root), expected);
      // Every pair is taken from the queue once, the skipped ones included.
      const int64_t pairs = 16 * 15 / 2;
      // This has to stop the test on failure, since front and back of an empty vector are
      // undefined. For 16 folders there are 120 pairs, so the reports run from (1, 120) to (120,
      // 120).
      ASSERT_EQ(reports.size(), static_cast<size_t>(pairs));
      EXPECT_EQ(reports.front(), std::make_pair(int64_t{1}, pairs));
      EXPECT_EQ(reports.back(), std::make_pair(pairs, pairs));
    } else {
      EXPECT_TRUE(groups.empty());
      EXPECT_TRUE(reports.empty());
    }
  }
}

TEST(DuplicateFolderRollup, RejectedPathsAndCancellationProveNothing) {
  ScratchDir scratch;
  const std::string root = scratch / "root";
  build(root, {{"A/f1", "one"}, {"A/secret", "s"}, {"B/f1", "one"}, {"B/secret", "s"}});
  const auto clusters = clustersOf(root);
  // The plain call must find the pair first; otherwise the empty results below would show nothing
  // about the filter, the cancellation or the changed root.
  ASSERT_EQ(relative(DuplicateFolderRollup::detect(clusters, root), root), (Folders{{"A", "B"}}));

  // True means the path may be used. The two secret files are identical, so it is their rejection
  // alone that leaves A and B unproven.
  const auto noSecrets = [](const std::string& path) { return !path.ends_with("/secret"); };
  EXPECT_TRUE(DuplicateFolderRollup::detect(clusters, root, noSecrets).empty());
  EXPECT_TRUE(DuplicateFolderRollup::detect(clusters, root, nullptr, [] { return true; }).empty());
  // The scan root itself never joins a set.
  EXPECT_TRUE(DuplicateFolderRollup::detect(clusters, root + "/A").empty());
}

TEST(DuplicateFolderRollup, FilesByteEqualHoldsThemToTheExpectedSize) {
  ScratchDir scratch;
  // 2097169 bytes, 17 more than two whole MiB, so the file does not end on a MiB boundary.
  const std::string big(2 * 1048576 + 17, 'b');
  std::string bigOther = big;
  bigOther.back() = 'c';  // differs only in the last chunk
  testing::writeText(scratch / "a", "0123456789");
  testing::writeText(scratch / "b", "0123456789");
  testing::writeText(scratch / "c", "0123456780");
  testing::writeText(scratch / "big1", big);
  testing::writeText(scratch / "big2", big);
  testing::writeText(scratch / "big3", bigOther);
  // The link leads to the very file it is compared with, so following it would give equality; the
  // false expected below shows that it is not followed.
  ASSERT_EQ(::symlink((scratch / "a").c_str(), (scratch / "link").c_str()), 0);
  struct Case {
    const char* a;
    const char* b;
    int64_t expected;
    bool equal;
  };
  const Case cases[] = {
      {"a", "b", 10, true},
      {"a", "b", 9, false},   // longer than expected
      {"a", "b", 11, false},  // shorter than expected
      {"a", "c", 10, false},
      {"big1", "big2", static_cast<int64_t>(big.size()), true},
      {"big1", "big3", static_cast<int64_t>(big.size()), false},
      {"a", "missing", 10, false},
      {"link", "a", 10, false},  // a final link is not followed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DuplicateFolderRollup::filesByteEqual(scratch / c.a, scratch / c.b, c.expected), c.equal)
        << c.a << " " << c.b << " " << c.expected;
  }
}

// st_blocks counts units of 512 bytes whatever the filesystem's block size. With 4096-byte blocks,
// a file of 200000 bytes takes 49 of them, or 392 units, and the result is 200704. If lstat fails,
// the test is marked failed and the zeroed struct gives 0.
int64_t allocated(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int64_t>(st.st_blocks) * 512;
}

TEST(DuplicateFolderRollup, PricesOnlyWhatRemovingACopyFrees) {
  ScratchDir scratch;
  const std::string root = scratch / "root";
  testing::plant(root, {{"keep/a", std::string(200000, 'a')}, {"keep/sub/b", std::string(90000, 'b')}});
  testing::plant(root, {{"gone/a", std::string(200000, 'a')}, {"gone/sub/b", std::string(90000, 'b')}});
  testing::plant(root, {{"keep/linked", std::string(50000, 'l')}});
  // A hard link, so both folders name one inode and removing gone/linked leaves its blocks in use.
  ASSERT_EQ(::link((root + "/keep/linked").c_str(), (root + "/gone/linked").c_str()), 0);

  DuplicateFolderRollup::CopyPricing pricing;
  const int64_t expected = allocated(root + "/gone/a") + allocated(root + "/gone/sub/b");
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone", root + "/keep", pricing), expected)
      << "a file with a name in the kept folder frees nothing";
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone", root + "/keep", pricing), 0)
      << "families already paid for count once";
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/missing", root + "/keep", pricing), 0);
}

TEST(DuplicateFolderRollup, FreesAFileWithSeveralNamesWhenEveryNameLiesInTheDoomedCopies) {
  // Three copies of one folder; "inner" has two names inside gone1, "across"
  // one name in gone1 and one in gone2, "out" a third name outside them all.
  ScratchDir scratch;
  const std::string root = scratch / "root";
  const std::string body = std::string(70000, 'x');
  // Each plain is written separately and has blocks of its own, so every doomed copy frees its
  // plain in full.
  for (const char* copy : {"keep", "gone1", "gone2"}) {
    testing::plant(root + "/" + copy, {{"plain", body}});
  }
  testing::plant(root, {{"gone1/inner", std::string(60000, 'i')}, {"gone1/across", std::string(80000, 'c')}});
  testing::plant(root, {{"gone2/out", std::string(40000, 'o')}});
  ASSERT_EQ(::link((root + "/gone1/inner").c_str(), (root + "/gone1/sub-inner").c_str()), 0);
  ASSERT_EQ(::link((root + "/gone1/across").c_str(), (root + "/gone2/across").c_str()), 0);
  // This name lies in neither doomed copy, so pricing both of them never accounts for all the
  // names of out.
  ASSERT_EQ(::link((root + "/gone2/out").c_str(), (root + "/elsewhere").c_str()), 0);

  // The order of the calls decides where across is charged: gone1 meets the first of its two names
  // and adds nothing, gone2 meets the second and adds its blocks.
  DuplicateFolderRollup::CopyPricing pricing;
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone1", root + "/keep", pricing),
            allocated(root + "/gone1/plain") + allocated(root + "/gone1/inner"))
      << "both names of inner lie in this copy; across keeps a name in the next";
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone2", root + "/keep", pricing),
            allocated(root + "/gone2/plain") + allocated(root + "/gone2/across"))
      << "across is freed where its last name lies; out keeps a name outside";
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone1", root + "/keep", pricing), 0)
      << "names met twice count once";
}

TEST(DuplicateFolderRollup, AClonedCopyIsFree) {
  ScratchDir scratch;
  // Declared after scratch and therefore destroyed before it, so the mount object goes before the
  // folder that holds the volume.
  auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  const std::string root = mount->mountPoint();
  testing::plant(root, {{"keep/a", std::string(300000, 'a')}, {"keep/b", std::string(300000, 'b')}});
  // --reflink=always fails rather than fall back to a plain copy, so gone/a surely shares its data
  // with keep/a, while --reflink=never gives gone/b its own. The syncs write the data out before
  // it is cloned and again before it is priced.
  ASSERT_TRUE(testing::runQuietly("sync && mkdir " + root + "/gone && cp --reflink=always " + root + "/keep/a " +
                                  root + "/gone/a && cp --reflink=never " + root + "/keep/b " + root +
                                  "/gone/b && sync"));
  DuplicateFolderRollup::CopyPricing pricing;
  // lstat reports a clone's blocks in full even though they are shared, so the expected sum has to
  // leave gone/a out.
  EXPECT_EQ(DuplicateFolderRollup::priceCopy(root + "/gone", root + "/keep", pricing), allocated(root + "/gone/b"))
      << "only the plain copy is paid for";
}

}  // namespace
}  // namespace tw
