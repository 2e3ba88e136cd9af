/*
 * Tests where the program looks for its data, its preferences and the desktop's folders, given the
 * environment, the password database and links on the way. Most tests are tables whose rows set
 * HOME and the XDG variables and compare the resulting paths. The link test builds small trees in
 * a scratch folder and expects the resolved names. The account test has no fixed expectation, so
 * it checks rules that must hold on whatever machine it runs on.
 */
#include "Platform/DataFolder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Preferences.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/ScopedEnvironment.hpp"

namespace tw::platform {
namespace {

using testing::ScopedEnvironment;

TEST(DataFolder, UnderTheGivenHome) {
  EXPECT_EQ(dataFolder("/h"), "/h/.local/share/Tarnwick");
  // The slash at the end of the home must not be doubled in the result.
  EXPECT_EQ(dataFolder("/h/"), "/h/.local/share/Tarnwick");
}

// The XDG rules every tool follows: an absolute XDG_DATA_HOME or
// XDG_CONFIG_HOME, else $HOME, and the password database only without a
// usable $HOME. A $HOME pointed elsewhere must never reach the account's
// real files.
TEST(DataFolder, TheCurrentUsersFoldersFollowTheEnvironment) {
  const std::optional<std::string> account = realUserHome();
  ASSERT_TRUE(account) << "the test needs a password entry";
  // A home of / becomes empty here, as the rows append a path that starts with a slash and would
  // otherwise expect two.
  const std::string accountHome = *account == "/" ? "" : *account;
  using Env = std::optional<std::string>;
  // An empty optional means that the variable is not set, which is a different row from one set to
  // an empty string.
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
    // Lives for one row, and names all three variables so that none of the caller's own values
    // decides the outcome.
    const ScopedEnvironment env({{"HOME", c.home}, {"XDG_DATA_HOME", c.dataHome}, {"XDG_CONFIG_HOME", c.configHome}});
    // The home comes back as it was given, trailing slash included; it is the paths built from it
    // that are tidied.
    EXPECT_EQ(currentUserHome(), c.expectedHome);
    EXPECT_EQ(currentUserDataFolder(), c.data);
    EXPECT_EQ(Preferences::defaultPath(), c.config);
  }
}

// The data folder is named where the links on its way that the user (or
// root) made lead, its own name's included, so that the opens that refuse
// links on their way find its files.
TEST(DataFolder, LiesWhereTheLinksAboveItLead) {
  testing::ScratchDir scratch;
  // The scratch folder may itself lie behind a link, such as a linked /tmp. Starting from the
  // canonical path leaves the links made below as the only ones that change the expected names.
  const std::string s = std::filesystem::canonical(scratch.path()).string();
  testing::makeDirs(s + "/var/home/u");
  testing::makeDirs(s + "/sys");
  // From here on sys/home/u leads to var/home/u. Nothing is created below u, so the rows that use
  // it also show that the missing rest of a path is kept and appended to the resolved part.
  std::filesystem::create_directory_symlink(s + "/var/home", s + "/sys/home");
  testing::makeDirs(s + "/d/home/.local");
  testing::makeDirs(s + "/d/dotfiles/share");
  std::filesystem::create_directory_symlink(s + "/d/dotfiles/share", s + "/d/home/.local/share");
  testing::makeDirs(s + "/e/home/.local/share");
  testing::makeDirs(s + "/e/elsewhere");
  // Here the last name of the path is the link, so the result no longer ends in Tarnwick.
  std::filesystem::create_directory_symlink(s + "/e/elsewhere", s + "/e/home/.local/share/Tarnwick");
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    Env home, dataHome;
    std::string data;
  };
  const Case cases[] = {
      {"a home behind a system link", s + "/sys/home/u", {}, s + "/var/home/u/.local/share/Tarnwick"},
      {"~/.local/share a link", s + "/d/home", {}, s + "/d/dotfiles/share/Tarnwick"},
      {"XDG_DATA_HOME through a link", "/nowhere", s + "/sys/home/u/data", s + "/var/home/u/data/Tarnwick"},
      {"the data folder itself a link", s + "/e/home", {}, s + "/e/elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment env({{"HOME", c.home}, {"XDG_DATA_HOME", c.dataHome}});
    EXPECT_EQ(currentUserDataFolder(), c.data);
    // realDataFolder is given a home and no XDG folder, so the row that sets XDG_DATA_HOME has
    // nothing to compare with it.
    if (!c.dataHome) {
      EXPECT_EQ(realDataFolder(*c.home, ::geteuid()), c.data);
    }
    // dataFolder joins names without looking at the disk, so the links leave its result alone.
    EXPECT_EQ(dataFolder(*c.home), *c.home + "/.local/share/Tarnwick") << "named as given";
  }
}

// The desktop's user-dirs file, read as the desktop reads it; whatever is
// not a folder it names gives none, and so does the home itself (the
// setting's way of turning a folder off).
TEST(DataFolder, UserDirectoriesComeFromTheDesktopsSetting) {
  // One config folder serves all rows; each row replaces the user-dirs.dirs file in it.
  testing::ScratchDir scratch;
  const std::string home = scratch / "home";
  const std::string config = scratch / "config";
  testing::makeDirs(config);
  using Folder = std::optional<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    Folder publicShare;
  };
  // A value counts if it is quoted, closed, and starts with a slash or with $HOME as a whole word.
  // So $HOME/b becomes the home plus /b, while $HOMEX/p names another variable and gives nothing.
  const Case cases[] = {
      {"no file", {}, {}},
      {"under the home", "XDG_PUBLICSHARE_DIR=\"$HOME/Shared Files\"\n", home + "/Shared Files"},
      {"absolute, trailing slash dropped", "XDG_PUBLICSHARE_DIR=\"/srv/pub/\"\n", "/srv/pub"},
      {"among comments and other folders, escapes kept",
       "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n  XDG_PUBLICSHARE_DIR=\"$HOME/Pub \\\"x\\\"\"\n",
       home + "/Pub \"x\""},
      {"the last line wins", "XDG_PUBLICSHARE_DIR=\"$HOME/a\"\nXDG_PUBLICSHARE_DIR=\"$HOME/b\"\n", home + "/b"},
      {"turned off: the home itself", "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n", {}},
      {"turned off without a slash", "XDG_PUBLICSHARE_DIR=\"$HOME\"\n", {}},
      {"relative", "XDG_PUBLICSHARE_DIR=\"Public\"\n", {}},
      {"another variable than $HOME", "XDG_PUBLICSHARE_DIR=\"$HOMEX/p\"\n", {}},
      {"not quoted", "XDG_PUBLICSHARE_DIR=$HOME/Public\n", {}},
      {"never closed", "XDG_PUBLICSHARE_DIR=\"$HOME/Public\n", {}},
      {"another folder only", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", {}},
  };
  const ScopedEnvironment env({{"HOME", home}, {"XDG_CONFIG_HOME", config}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the row before, so a row without one does not read old settings;
    // removing a missing file is no error.
    std::filesystem::remove(config + "/user-dirs.dirs");
    if (c.file) testing::writeText(config + "/user-dirs.dirs", *c.file);
    EXPECT_EQ(userDirectory("PUBLICSHARE"), c.publicShare);
  }
  // Reads the file that the last row left behind, so that row has to stay last or keep its
  // XDG_DOWNLOAD_DIR line.
  EXPECT_EQ(userDirectory("DOWNLOAD"), home + "/Dl");
}

// The homes of root and of people's accounts; system accounts' are none.
TEST(DataFolder, AccountHomesAreThoseOfPeople) {
  const std::vector<std::string> homes = accountHomes();
  for (const std::string& home : homes) {
    // Each home is an absolute path other than / itself and has no slash at the end.
    EXPECT_TRUE(home.size() > 1 && home.front() == '/' && home.back() != '/') << home;
    // Accounts that share a home must give it once.
    EXPECT_EQ(std::count(homes.begin(), homes.end(), home), 1) << home;
  }
  const struct passwd* root = ::getpwuid(0);
  // A root account without a home, or with / as its home, cannot be in the list by the rule above.
  if (root != nullptr && root->pw_dir != nullptr && std::string(root->pw_dir).size() > 1) {
    EXPECT_NE(std::find(homes.begin(), homes.end(), std::string(root->pw_dir)), homes.end()) << "root's home";
  }
  for (const uid_t system : {uid_t{1}, uid_t{2}, uid_t{65534}}) {
    const struct passwd* account = ::getpwuid(system);
    if (account == nullptr || account->pw_dir == nullptr) continue;
    // Copied because getpwuid may reuse its record, and the loop below calls it again before dir
    // is compared.
    const std::string dir = account->pw_dir;
    bool sharedWithAPerson = false;  // another account may live there too
    // Root and the user running the test are the two accounts known to be listed, so a home shared
    // with either may rightly appear.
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
