// The user's real home folder, as the password database records it.
//
// $HOME can name some other folder (a container, a test's scratch folder);
// analysis and duplicate runs look at the real one.
#pragma once

#include <string>

namespace tw {

class UserHome final {
 public:
  UserHome() = delete;

  // The home folder of the process's real user id when the password
  // database has an entry with a non-empty home, otherwise $HOME (empty
  // when that is unset). Computed once, at first use, and then fixed.
  // Thread-safe.
  static const std::string& path();
};

}  // namespace tw
