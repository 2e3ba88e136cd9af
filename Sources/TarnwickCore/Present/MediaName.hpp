// Short labels for the names of movie and TV files: the title up to the first
// release marker (resolution, source, codec, edition...) or year, with an
// SxxEyy tag for episodes. Names without a release marker are shown as they
// are; package extensions such as .photoslibrary are dropped first.
//
// The regular expressions are compiled once on first use and shared; the
// functions may run on any thread. Positions are UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace tw {

class MediaName {
 public:
  // The label of a file or folder name (UTF-8).
  static std::string condenseForDisplay(std::string_view name);

 private:
  // The condensed name, or the name itself when there is nothing to condense.
  static std::string condense(std::string_view name);
};

}  // namespace tw
