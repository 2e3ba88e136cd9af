#include "TarnwickCore/Scan/UserHome.hpp"

#include <cstdlib>

#include "Platform/DataFolder.hpp"

namespace tw {

const std::string& UserHome::path() {
  static const std::string home = [] {
    if (auto real = platform::realUserHome()) return *real;
    const char* env = std::getenv("HOME");
    return std::string(env != nullptr ? env : "");
  }();
  return home;
}

}  // namespace tw
