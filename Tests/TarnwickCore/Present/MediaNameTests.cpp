#include "TarnwickCore/Present/MediaName.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct Case {
  const char* name;
  const char* label;
};

void expectLabels(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(MediaName::condenseForDisplay(c.name), c.label) << c.name;
}

TEST(MediaName, CondensesReleaseNames) {
  expectLabels({
      {"The.Movie.2019.1080p.BluRay.x264.mkv", "The Movie"},    // the year ends the title
      {"Show.Name.S03E07.720p.WEB.mkv", "Show Name S03E07"},
      {"Show Name 3x07 1080p.mkv", "Show Name S03E07"},         // the other episode form
      {"Movie (2019) 1080p.mkv", "Movie"},                      // blank kept, "(" trimmed
      {"Everything.Everywhere.Multiverse.mkv", "Everything Everywhere"},  // "multi" begins a word
      {"Show.s1e107.HDTV.mkv", "Show S01E107"},
      {"show.name_s02.e05.x265.mkv", "show name s02 e05"},      // an episode tag after "_" is not read
      {"show_name.s02.e05.x265.mkv", "show name S02E05"},       // no blank: dots, then underscores, become blanks
      {"Film.Title.2160p.WEB-DL.DDP5.1.Atmos.mkv", "Film Title"},
      {"A  Film   [1080p].mkv", "A Film"},                      // white-space runs folded, "[" trimmed
      {"Documentary - 4K HDR.mp4", "Documentary"},
      {"Concert.MA.WEB-DL.mkv", "Concert"},                     // ma before a WEB tag
      {"Season 2 Finale.mkv", "Season 2 Finale.mkv"},           // season marker at the very start: no title
      {"Cats.Season.02.Complete.mkv", "Cats"},
      {"Caf\xC3\xA9.Cr\xC3\xA8me.2001.DVDRip.avi", "Caf\xC3\xA9 Cr\xC3\xA8me"},  // cut counted in UTF-16
      {"\xF0\x9F\x8E\xAC.Clip.720p.mp4", "\xF0\x9F\x8E\xAC Clip"},               // a surrogate pair before the cut
  });
}

TEST(MediaName, LeavesNamesWithoutAUsableMarkerUnchanged) {
  expectLabels({
      {"Movie.2019.mkv", "Movie.2019.mkv"},                   // a year alone is no marker
      {"Holiday photos 2019.jpg", "Holiday photos 2019.jpg"},
      {"The_Movie_1080p.mkv", "The_Movie_1080p.mkv"},         // "_" is a word character
      {"1080p.mkv", "1080p.mkv"},                             // nothing before the marker
      {"S01E02.mkv", "S01E02.mkv"},                           // no title, so no tag either
      {"show_name_s02_e05_x265.mkv", "show_name_s02_e05_x265.mkv"},  // every marker follows a "_"
      {"Vacation.zip", "Vacation.zip"},
      {"Thesis draft.pdf", "Thesis draft.pdf"},
      {"", ""},
  });
}

TEST(MediaName, DropsPackageExtensionsFirst) {
  expectLabels({
      {"Vacation.photoslibrary", "Vacation"},
      {"Vacation.PHOTOSLIBRARY", "Vacation"},
      {"Song.band", "Song"},
      {"Mix.logicx", "Mix"},
      {"Trip.1080p.imovielibrary", "Trip"},
      {".photoslibrary", ".photoslibrary"},  // a dot-file has no extension
      {"Vacation.photoslibrary.zip", "Vacation.photoslibrary.zip"},
  });
}

}  // namespace
}  // namespace tw
