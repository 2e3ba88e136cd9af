/*
 * Checks how a running total of a cleanup plan's paths avoids counting bytes twice when one path
 * lies inside another. The first test feeds paths to a fresh footprint, comparing each answer of
 * add() and then the closing item count and total. The second asks which counted path holds a
 * given one, before and after a wider folder takes over.
 */
#include "TarnwickCore/Cleanup/PlanFootprint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

struct Added {
  const char* path;
  int64_t bytes;
  int64_t adds;  // what add() answers
};

// Items added in turn; what each adds, and what the footprint then holds.
TEST(PlanFootprint, CountsEveryPathOnceWhateverTheOrderOfFoldersAndWhatTheyHold) {
  const struct {
    const char* name;
    std::vector<Added> added;
    // Paths still standing on their own at the end: a folder added last absorbs those inside it,
    // so /h/a/x, then /h/a, then /h leaves 1.
    int64_t items;
    int64_t bytes;
  } cases[] = {
      {"apart", {{"/h/.cache/pip", 700, 700}, {"/h/.cache/npm", 300, 300}}, 2, 1000},
      {"one path claimed twice", {{"/h/.cache/pip", 700, 700}, {"/h/.cache/pip", 700, 0}}, 1, 700},
      {"inside a folder counted before",
       {{"/h/.cache", 3000, 3000}, {"/h/.cache/pip", 700, 0}, {"/h/.cache/pip/http", 50, 0}},
       1,
       3000},
      {"a folder after items inside it adds only the rest",
       {{"/h/.cache/pip/http", 50, 50}, {"/h/.cache/pip", 700, 650}, {"/h/.cache/npm", 300, 300},
        {"/h/.cache", 3000, 2000}},
       1,
       3000},
      {"a name that only begins like a folder is no part of it",
       {{"/h/.cache/pip", 700, 700}, {"/h/.cache/pip-tools", 20, 20}, {"/h/.cache/pi", 5, 5}},
       3,
       725},
      {"a folder smaller than what was counted inside it adds nothing",
       {{"/h/a/x", 500, 500}, {"/h/a", 400, 0}, {"/h", 1000, 500}},
       1,
       1000},
      {"the root holds everything", {{"/h/a", 10, 10}, {"/", 100, 90}, {"/h/b", 5, 0}}, 1, 100},
      {"a size below zero holds nothing", {{"/h/a", -40, 0}, {"/h/b", 10, 10}}, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanFootprint footprint;
    int64_t sum = 0;
    // The order matters, as each answer depends on what is already counted: 700 for pip after 50
    // for pip/http inside it answers 650.
    for (const Added& a : c.added) {
      EXPECT_EQ(footprint.add(a.path, a.bytes), a.adds) << a.path;
      sum += a.adds;
    }
    EXPECT_EQ(footprint.items(), c.items);
    EXPECT_EQ(footprint.bytes(), c.bytes);
    // Answers of 500, 0 and 500 for /h/a/x, /h/a and /h make 1000 only if the 400-byte /h/a goes
    // on counting as 500.
    EXPECT_EQ(footprint.bytes(), sum) << "the total is what the items added";
  }
}

TEST(PlanFootprint, TheHolderIsThePathOrTheCountedFolderAboveIt) {
  PlanFootprint footprint;
  footprint.add("/h/.cache/pip", 700);
  footprint.add("/h/Downloads/a.dmg", 90);
  const struct {
    const char* path;
    std::optional<std::string> holder;
  } cases[] = {
      {"/h/.cache/pip", "/h/.cache/pip"},
      {"/h/.cache/pip/http/x", "/h/.cache/pip"},
      {"/h/Downloads/a.dmg", "/h/Downloads/a.dmg"},
      {"/h/.cache", std::nullopt},
      {"/h/.cache/pip-tools", std::nullopt},
      {"/h/Downloads/a.dmg.part", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(footprint.holder(c.path), c.holder) << c.path;

  // Both earlier items lie below /h, so this add changes the holder from /h/.cache/pip to /h.
  footprint.add("/h", 5000);
  EXPECT_EQ(footprint.holder("/h/.cache/pip/http"), "/h") << "the outermost folder now holds it";
}

}  // namespace
}  // namespace tw
