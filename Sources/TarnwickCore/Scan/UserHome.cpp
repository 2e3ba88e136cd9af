/*
 * Looks up the home folder once and hands out that same string.
 */
#include "TarnwickCore/Scan/UserHome.hpp"

#include "Platform/DataFolder.hpp"

namespace tw {

const std::string& UserHome::path() {
  static const std::string home = platform::currentUserHome().value_or("");
  return home;
}

}  // namespace tw
