/*
 * Puts a failed save of a map into words for the user. note() and tooltip() both take the cause
 * from why(), which prefers the detail text and otherwise falls back on reason(). The causes are
 * clauses with no full stop, because both texts place them after a colon and add the stop
 * themselves.
 */
#include "App/Flow/VizSaveFailure.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

std::string VizSaveFailure::reason(int error) {
  switch (error) {
    case 0:
      return "the file couldn't be written";
    case ENOSPC:
      return "no space left on the device";
    case EDQUOT:
      return "the disk quota is used up";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the disk is read-only";
    case EWOULDBLOCK:
      return "another program held the map's lock";
    case EISDIR:
      return "a folder is in the way";
    case EEXIST:
      return "another file is in the way";
    default:
      break;
  }
  // The system's words, as a clause: "Input/output error" reads
  // "input/output error".
  std::string text = std::strerror(error);
  // tolower() is undefined for a negative char, which a translated message may begin with, hence
  // the cast to unsigned char first.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string VizSaveFailure::note() const {
  std::string text = "This map couldn't be saved in " + folder + ": " + why() + ".";
  if (keptRoot) return text + " The last saved map, of " + lastPathComponent(*keptRoot) + ", is kept.";
  return text + " No map was saved before it, so this one lasts until you quit.";
}

std::string VizSaveFailure::tooltip() const {
  return "Needs a saved map, and this one couldn't be saved in " + folder + ": " + why() + ".";
}

}  // namespace tw
