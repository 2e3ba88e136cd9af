// The current user's home folder, as every tool on the system finds it.
//
// $HOME when it holds an absolute path (a container, a test's scratch
// folder, an account's shell pointed elsewhere), otherwise the password
// database's entry; analysis and duplicate runs look at this one, and so do
// the data folder and the preferences (Platform/DataFolder).
#pragma once

#include <string>

namespace tw {

class UserHome final {
 public:
  UserHome() = delete;

  // platform::currentUserHome(); empty when there is none. Computed once,
  // at first use, and then fixed. Thread-safe.
  static const std::string& path();
};

}  // namespace tw
