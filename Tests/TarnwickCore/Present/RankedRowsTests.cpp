/*
 * Checks the ranked size lists and the text for their byte counts. children lists a directory's
 * immediate entries and topFiles the largest files anywhere below it; both sort by size, largest
 * first, and give each row a fraction of the largest row returned. They choose files differently:
 * children compares the DirNode object, topFiles compares paths. The fixture builds a small tree
 * by hand, and each test passes its own file records alongside it.
 */
#include "TarnwickCore/Present/RankedRows.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace tw {
namespace {

TEST(FormatBytes, BoundariesAndUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // Units step by 1000, and TB is the last, so larger values just grow in front of it. The unit is
  // settled first: 999960 is below a million, so it is 999.96 KB and prints as 1000.0 KB. Negative
  // values stay in plain bytes, which also avoids negating the int64_t minimum, a value with no
  // positive counterpart.
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1049, "1.0 KB"},
      {1050, "1.1 KB"},  // 1.05 is just above in binary: rounds up, as "%.1f" does
      {1500000, "1.5 MB"},
      {999949, "999.9 KB"},
      {999960, "1000.0 KB"},  // unit chosen before rounding
      {999999, "1000.0 KB"},
      {1000000, "1.0 MB"},
      {1000000000, "1.0 GB"},
      {999999999999, "1000.0 GB"},
      {1000000000000, "1.0 TB"},
      {1000000000000000, "1000.0 TB"},
      {std::numeric_limits<int64_t>::max(), "9223372.0 TB"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(RankedRows::formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatBytes, IgnoresTheNumericLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // Under these locales printf would write "1,5". The check is non-fatal, so the locale is
  // restored below even when it fails and later tests are not affected.
  EXPECT_EQ(RankedRows::formatBytes(1500000), "1.5 MB");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// /r holds a (300 bytes, 3 files) and b (100 bytes, 1 file) and the files
// big (300), small (1) and zero (0).
class RankedRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::make_shared<DirNode>("/r", std::weak_ptr<DirNode>{}, "/r");
    a = std::make_shared<DirNode>("a", root, "/r/a");
    b = std::make_shared<DirNode>("b", root, "/r/b");
    // Totals are set directly and not summed from file records, so the lists passed by the tests
    // need not add up to them.
    a->subtreeBytes = 300;
    a->subtreeFiles = 3;
    b->subtreeBytes = 100;
    b->subtreeFiles = 1;
    root->childDirs = {a, b};
  }

  FileRecord file(const std::shared_ptr<DirNode>& dir, std::string name, int64_t bytes, int64_t mtime = 7) {
    FileRecord f;
    f.dirNode = dir;
    f.name = std::move(name);
    f.bytes = bytes;
    f.mtimeSec = mtime;
    return f;
  }

  std::shared_ptr<DirNode> root, a, b;
};

TEST_F(RankedRowsTest, ChildrenRankDirectoriesBeforeEqualFiles) {
  // "inside" belongs to a, so it gets no row of its own under the root: two directories and three
  // files make five rows.
  std::vector<FileRecord> files = {file(root, "small", 1), file(a, "inside", 50), file(root, "big", 300, 42),
                                   file(root, "zero", 0)};
  auto rows = RankedRows::children(*root, files);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].path, "/r/a");
  EXPECT_TRUE(rows[0].isDir);
  EXPECT_EQ(rows[0].itemCount, 3);
  // Directories carry no modification time, and files have an item count of 0, so readers must
  // check isDir before using either.
  EXPECT_FALSE(rows[0].mtimeSec.has_value());
  EXPECT_EQ(rows[1].path, "/r/big");  // same size as a, listed after it
  EXPECT_FALSE(rows[1].isDir);
  EXPECT_EQ(rows[1].name, "big");
  EXPECT_EQ(rows[1].itemCount, 0);
  EXPECT_EQ(rows[1].mtimeSec, 42);
  EXPECT_EQ(rows[2].path, "/r/b");
  EXPECT_EQ(rows[3].path, "/r/small");
  EXPECT_EQ(rows[4].path, "/r/zero");
  EXPECT_DOUBLE_EQ(rows[0].fraction, 1.0);
  EXPECT_DOUBLE_EQ(rows[2].fraction, 100.0 / 300.0);
  EXPECT_DOUBLE_EQ(rows[4].fraction, 0.0);
}

TEST_F(RankedRowsTest, ChildrenMatchDirectoriesByIdentityNotPath) {
  // A second node with the same path as the root but a separate identity, as two tree objects for
  // one directory would have.
  auto twin = std::make_shared<DirNode>("r", std::weak_ptr<DirNode>{}, "/r");
  std::vector<FileRecord> files = {file(twin, "elsewhere", 10)};
  EXPECT_TRUE(RankedRows::children(*twin, files).size() == 1);
  auto rows = RankedRows::children(*root, files);
  ASSERT_EQ(rows.size(), 2u);  // only a and b
  EXPECT_TRUE(rows[0].isDir && rows[1].isDir);
  // topFiles compares paths, so the twin's file counts under /r.
  auto top = RankedRows::topFiles(*root, files, 10);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].path, "/r/elsewhere");
}

TEST_F(RankedRowsTest, TinyLargestRowLeavesFractionsEqualToBytes) {
  auto leaf = std::make_shared<DirNode>("leaf", std::weak_ptr<DirNode>{}, "/leaf");
  EXPECT_TRUE(RankedRows::children(*leaf, {}).empty());
  std::vector<FileRecord> files = {file(leaf, "one", 1), file(leaf, "none", 0)};
  auto rows = RankedRows::children(*leaf, files);
  ASSERT_EQ(rows.size(), 2u);
  // With a largest row of one byte the division is by 1, so each fraction equals its byte count.
  EXPECT_DOUBLE_EQ(rows[0].fraction, 1.0);
  EXPECT_DOUBLE_EQ(rows[1].fraction, 0.0);
}

TEST_F(RankedRowsTest, TopFilesTakeTheSubtreeByPathAndHonourTheLimit) {
  auto slash = std::make_shared<DirNode>("/", std::weak_ptr<DirNode>{}, "/");
  // "/Users/ab" begins with the text "/Users/a" without lying below it, so a bare prefix test
  // would wrongly accept g.
  auto usersA = std::make_shared<DirNode>("a", slash, "/Users/a");
  auto usersAB = std::make_shared<DirNode>("ab", slash, "/Users/ab");
  auto deep = std::make_shared<DirNode>("x", usersA, "/Users/a/x");
  std::vector<FileRecord> files = {file(usersA, "f1", 10), file(usersAB, "g", 99), file(deep, "f2", 40),
                                   file(slash, "top", 5), file(usersA, "f3", 40)};

  auto underA = RankedRows::topFiles(*usersA, files, 10);
  ASSERT_EQ(underA.size(), 3u);  // never /Users/ab
  EXPECT_EQ(underA[0].path, "/Users/a/x/f2");
  EXPECT_EQ(underA[1].path, "/Users/a/f3");  // equal sizes keep list order
  EXPECT_EQ(underA[2].path, "/Users/a/f1");
  // Measured against the largest file under /Users/a, 10 / 40, and not against the 99 bytes of g
  // outside it.
  EXPECT_DOUBLE_EQ(underA[2].fraction, 0.25);

  auto everything = RankedRows::topFiles(*slash, files, 100);
  // The root path already ends in a slash; adding another before comparing would look for "//" and
  // find nothing. Joining names has the same edge case, hence "/top" below.
  ASSERT_EQ(everything.size(), files.size());
  EXPECT_EQ(everything.back().path, "/top");

  auto two = RankedRows::topFiles(*slash, files, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].path, "/Users/ab/g");
  // Both 40-byte files compete for the second place, and the limit cuts after sorting, so the
  // largest file still sets the scale.
  EXPECT_DOUBLE_EQ(two[1].fraction, 40.0 / 99.0);
  EXPECT_TRUE(RankedRows::topFiles(*slash, files, 0).empty());
}

}  // namespace
}  // namespace tw
