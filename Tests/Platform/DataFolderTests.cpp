#include "Platform/DataFolder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Preferences.hpp"

namespace tw::platform {
namespace {

// Sets (a value) or unsets (nothing) the variables for one scope and puts
// back what was there before.
class ScopedEnvironment final {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataFolder, UnderTheGivenHome) {
  EXPECT_EQ(dataFolder("/h"), "/h/.local/share/Tarnwick");
  EXPECT_EQ(dataFolder("/h/"), "/h/.local/share/Tarnwick");
}

// The XDG rules every tool follows: an absolute XDG_DATA_HOME or
// XDG_CONFIG_HOME, else $HOME, and the password database only without a
// usable $HOME. A $HOME pointed elsewhere must never reach the account's
// real files.
TEST(DataFolder, TheCurrentUsersFoldersFollowTheEnvironment) {
  const std::optional<std::string> account = realUserHome();
  ASSERT_TRUE(account) << "the test needs a password entry";
  const std::string accountHome = *account == "/" ? "" : *account;
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    Env home, dataHome, configHome;
    std::optional<std::string> expectedHome, data, config;
  };
  const Case cases[] = {
      {"HOME elsewhere", "/tmp/x", {}, {}, "/tmp/x", "/tmp/x/.local/share/Tarnwick",
       "/tmp/x/.config/Tarnwick/defaults.json"},
      {"HOME with a trailing slash", "/tmp/x/", {}, {}, "/tmp/x/", "/tmp/x/.local/share/Tarnwick",
       "/tmp/x/.config/Tarnwick/defaults.json"},
      {"absolute XDG folders win", "/tmp/x", "/tmp/xdg-data/", "/tmp/cfg", "/tmp/x", "/tmp/xdg-data/Tarnwick",
       "/tmp/cfg/Tarnwick/defaults.json"},
      {"relative XDG folders are invalid", "/tmp/x", "relative/ignored", "", "/tmp/x",
       "/tmp/x/.local/share/Tarnwick", "/tmp/x/.config/Tarnwick/defaults.json"},
      {"no HOME: the password database", {}, {}, {}, *account, accountHome + "/.local/share/Tarnwick",
       accountHome + "/.config/Tarnwick/defaults.json"},
      {"an empty HOME is no home", "", {}, {}, *account, accountHome + "/.local/share/Tarnwick",
       accountHome + "/.config/Tarnwick/defaults.json"},
      {"a relative HOME is no home", "rel", {}, {}, *account, accountHome + "/.local/share/Tarnwick",
       accountHome + "/.config/Tarnwick/defaults.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment env({{"HOME", c.home}, {"XDG_DATA_HOME", c.dataHome}, {"XDG_CONFIG_HOME", c.configHome}});
    EXPECT_EQ(currentUserHome(), c.expectedHome);
    EXPECT_EQ(currentUserDataFolder(), c.data);
    EXPECT_EQ(Preferences::defaultPath(), c.config);
  }
}

// The homes of root and of people's accounts; system accounts' are none.
TEST(DataFolder, AccountHomesAreThoseOfPeople) {
  const std::vector<std::string> homes = accountHomes();
  for (const std::string& home : homes) {
    EXPECT_TRUE(home.size() > 1 && home.front() == '/' && home.back() != '/') << home;
    EXPECT_EQ(std::count(homes.begin(), homes.end(), home), 1) << home;
  }
  const struct passwd* root = ::getpwuid(0);
  if (root != nullptr && root->pw_dir != nullptr && std::string(root->pw_dir).size() > 1) {
    EXPECT_NE(std::find(homes.begin(), homes.end(), std::string(root->pw_dir)), homes.end()) << "root's home";
  }
  for (const uid_t system : {uid_t{1}, uid_t{2}, uid_t{65534}}) {
    const struct passwd* account = ::getpwuid(system);
    if (account == nullptr || account->pw_dir == nullptr) continue;
    const std::string dir = account->pw_dir;
    bool sharedWithAPerson = false;  // another account may live there too
    for (const uid_t person : {uid_t{0}, ::getuid()}) {
      const struct passwd* other = ::getpwuid(person);
      if (other != nullptr && other->pw_dir != nullptr && dir == other->pw_dir) sharedWithAPerson = true;
    }
    if (!sharedWithAPerson) {
      EXPECT_EQ(std::find(homes.begin(), homes.end(), dir), homes.end()) << "uid " << system << ": " << dir;
    }
  }
}

}  // namespace
}  // namespace tw::platform
