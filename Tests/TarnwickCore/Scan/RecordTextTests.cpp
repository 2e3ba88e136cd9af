#include "TarnwickCore/Scan/RecordText.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

// Lengths around the one-byte length's end, a NUL inside, and text beyond a
// quarter block (which gets a block of its own).
std::vector<std::string> sampleTexts() {
  return {"", "a", "photo.JPG", std::string(254, 'x'), std::string(255, 'y'), std::string(256, 'z'),
          std::string("nul\0inside", 10), std::string(70000, 'w')};
}

TEST(RecordText, ArenaAndOwnedTextsReadBackExactly) {
  TextArena arena;
  std::vector<RecordText> borrowed;
  for (const std::string& text : sampleTexts()) borrowed.push_back(arena.add(text));
  // More small texts than one block holds, so later texts land in new blocks
  // while the earlier ones stay put.
  for (int i = 0; i < 40000; ++i) arena.add("filler-" + std::to_string(i));
  const TextArena moved = std::move(arena);

  const std::vector<std::string> texts = sampleTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].size());
    EXPECT_EQ(borrowed[i].view(), texts[i]);
    const RecordText owned(texts[i]);
    EXPECT_EQ(owned.view(), texts[i]);
    EXPECT_EQ(owned, borrowed[i]);
    EXPECT_EQ(owned.size(), texts[i].size());
  }
}

TEST(RecordText, CopiesOfOwnedTextOutliveTheOriginal) {
  std::optional<RecordText> original(std::in_place, std::string("IMG_2023-0001.jpg"));
  RecordText copied = *original;
  RecordText assigned;
  assigned = *original;
  RecordText moved(std::move(*original));
  original.reset();
  EXPECT_EQ(copied, "IMG_2023-0001.jpg");
  EXPECT_EQ(assigned, "IMG_2023-0001.jpg");
  EXPECT_EQ(moved, "IMG_2023-0001.jpg");
  assigned = copied;  // over an owned text
  const RecordText& same = assigned;
  assigned = same;  // onto itself
  EXPECT_EQ(assigned, "IMG_2023-0001.jpg");
}

TEST(RecordText, ReadsLikeAStringWhereCallersUseOne) {
  const RecordText name("report.PDF");
  const std::string asString = name;
  const std::string_view asView = name;
  EXPECT_EQ(asString, "report.PDF");
  EXPECT_EQ(asView, "report.PDF");
  EXPECT_EQ(std::string("/a/") + name, "/a/report.PDF");
  EXPECT_EQ(name + "|", "report.PDF|");
  std::ostringstream printed;
  printed << name;
  EXPECT_EQ(printed.str(), "report.PDF");
  EXPECT_TRUE(name == std::string("report.PDF"));
  EXPECT_TRUE(std::string_view("report.PDF") == name);
  EXPECT_TRUE(name < RecordText("report.pdf"));
  EXPECT_TRUE(RecordText().empty());
  EXPECT_EQ(RecordText(""), RecordText());
}

}  // namespace
}  // namespace tw
