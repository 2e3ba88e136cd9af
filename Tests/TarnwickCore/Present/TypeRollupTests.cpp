/*
 * Checks the file type summary: a fixed table maps extensions to categories, and rows groups file
 * records by extension, adding up counts and bytes. The lookup and the grouping treat case
 * differently, and the tests hold both behaviours in place.
 */
#include "TarnwickCore/Present/TypeRollup.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace tw {
namespace {

TEST(TypeRollup, TableHoldsEachExtensionOnce) {
  std::set<std::string> seen;
  size_t total = 0;
  for (const auto& [name, exts] : TypeRollup::categories()) {
    // The sum counts repeats and the set does not, so both reaching 64 proves that no extension is
    // listed twice, within a category or across two. Adding an extension means raising these
    // counts.
    total += exts.size();
    seen.insert(exts.begin(), exts.end());
  }
  EXPECT_EQ(TypeRollup::categories().size(), 9u);
  EXPECT_EQ(total, 64u);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(TypeRollup::extToCategory().size(), 64u);
}

TEST(TypeRollup, CategoryLookup) {
  struct Case {
    const char* ext;
    const char* category;
  };
  // Letter case is ignored, but the text is otherwise matched whole: "tar.gz" is not reduced to
  // its last part.
  const Case cases[] = {
      {"JPG", "Images"},
      {"jpg", "Images"},
      {"", "Other"},
      {".jpg", "Other"},  // expected without its dot
      {"dmg", "Installers"},
      {"sparsebundle", "Disk images & VMs"},
      {"Journal", "Logs & databases"},
      {"o", "Code artifacts"},
      {"tar.gz", "Other"},
      {"xyz", "Other"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeRollup::category(c.ext), c.category) << c.ext;
}

TEST(TypeRollup, RowsGroupByStoredExtensionLargestFirst) {
  auto dir = std::make_shared<DirNode>("/d", std::weak_ptr<DirNode>{}, "/d");
  auto rec = [&](const char* ext, int64_t bytes) {
    FileRecord f;
    f.dirNode = dir;
    f.ext = ext;
    f.bytes = bytes;
    return f;
  };
  EXPECT_TRUE(TypeRollup::rows({}).empty());
  // "jpg" and "JPG" stay separate rows although both are Images. Rows are ordered by bytes: 100,
  // 30, 7, 5.
  auto rows = TypeRollup::rows({rec("jpg", 10), rec("JPG", 5), rec("", 7), rec("jpg", 20), rec("mkv", 100)});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (TypeRollupRow{"mkv", "Video", 1, 100}));
  EXPECT_EQ(rows[1], (TypeRollupRow{"jpg", "Images", 2, 30}));
  EXPECT_EQ(rows[2], (TypeRollupRow{"", "Other", 1, 7}));
  EXPECT_EQ(rows[3], (TypeRollupRow{"JPG", "Images", 1, 5}));
}

// Sizes may come from a snapshot file its user edited.
TEST(TypeRollup, TotalsStopAtTheEndsOfInt64) {
  auto dir = std::make_shared<DirNode>("/d", std::weak_ptr<DirNode>{}, "/d");
  std::vector<FileRecord> files;
  for (auto [ext, bytes] : {std::pair{"iso", INT64_MAX}, {"iso", 1}, {"log", INT64_MIN}, {"log", -1}}) {
    files.push_back(FileRecord{dir, "f", ext, bytes});
  }
  // INT64_MAX + 1 stays at the maximum and INT64_MIN - 1 at the minimum, while the file count
  // still reaches 2.
  EXPECT_EQ(TypeRollup::rows(files), (std::vector<TypeRollupRow>{{"iso", "Installers", 2, INT64_MAX},
                                                                  {"log", "Logs & databases", 2, INT64_MIN}}));
}

}  // namespace
}  // namespace tw
