/*
 * Checks that the cache calls its shortening function once per name, hands back the stored answer
 * by a reference that stays valid, and that the process-wide cache gives the same results as
 * MediaName.
 */
#include "App/Stage/Services/VizCondenseCache.hpp"

#include "TarnwickCore/Present/MediaName.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tw {
namespace {

TEST(VizCondenseCache, ShortensEachNameOnceAndKeepsPlainNames) {
  std::map<std::string, int> calls;
  // The function counts its calls by name, so a repeated lookup that shortens again shows up as a
  // count above 1.
  VizCondenseCache cache([&](std::string_view name) {
    ++calls[std::string(name)];
    return MediaName::condenseForDisplay(name);
  });
  const std::string release = "The.Quiet.Valley.2019.1080p.BluRay.x264-GRP.mkv";
  const std::string expected = MediaName::condenseForDisplay(release);
  // Without a real difference the checks below would also pass for a cache that returned names
  // unchanged.
  ASSERT_NE(expected, release);

  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(cache.condensed(release), expected);
    EXPECT_EQ(cache.condensed("Documents"), "Documents");
  }
  EXPECT_EQ(calls[release], 1);
  EXPECT_EQ(calls["Documents"], 1);
  EXPECT_EQ(cache.size(), 2u);

  // Answers stay where they were as the cache grows.
  const std::string* first = &cache.condensed(release);
  for (int i = 0; i < 1000; ++i) cache.condensed("name " + std::to_string(i));
  EXPECT_EQ(first, &cache.condensed(release));
  EXPECT_EQ(calls[release], 1);
}

TEST(VizCondenseCache, ProcessCacheUsesTheMediaNameShortening) {
  const std::string episode = "Harbour.Lights.S02E05.720p.WEB-DL.mkv";
  EXPECT_EQ(vizCondensedName(episode), MediaName::condenseForDisplay(episode));
  // Equal addresses show that both calls reach the same stored entry, not two equal strings.
  EXPECT_EQ(&vizCondensedName(episode), &vizCondenseCache().condensed(episode));
  EXPECT_EQ(vizCondensedName(""), "");
}

}  // namespace
}  // namespace tw
