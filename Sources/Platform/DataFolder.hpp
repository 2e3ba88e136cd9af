// Where the program keeps its per-user data, and where the user's home is.
//
// The macOS layout puts the data in "<home>/Library/Application Support/
// Tarnwick"; on Linux the same role is played by the XDG data folder.
// Everything that names the application-support folder, the preferences'
// folder or the current user's home goes through here, so that all of them
// follow one rule: the XDG base-directory rules every Linux tool follows.
// $HOME names the home whenever it holds an absolute path, so a run with
// HOME pointed elsewhere (a test, a container, another account's shell)
// never touches the account's real files; the password database is asked
// only when $HOME is unset or unusable (empty or relative).
//
// The data folder that the programs' files go to is named where it really
// lies (currentUserDataFolder, realDataFolder): the links on its way that
// its user or root chose (a home behind "/home" leading to "/var/home", a
// "~/.local/share" or a "Tarnwick" that is a link to another disk) are
// followed once, here (RealFolder), so that every writer and reader of its
// files, the snapshot's opens among them, which refuse any link on their
// way, finds them there. A link anyone else could have placed stays in the
// name, and every open refuses it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// "<home>/.local/share/Tarnwick": the data folder of the user whose home is
// `home`, as another process must compute it, named as given.
std::string dataFolder(std::string_view home);

// dataFolder(home) where it really lies for `user`, whose home that is:
// through realFolder(.., user). The lookups are the calling thread's: a
// root program resolves with the user's file-system identity.
std::string realDataFolder(std::string_view home, uid_t user);

// The home folder of the real user id, from the password database; absent
// when the database has no entry. This is the account's home, which the
// root daemon writes to; the current process's own files go by
// currentUserHome().
std::optional<std::string> realUserHome();

// $HOME when it holds an absolute path, otherwise realUserHome(); absent
// when neither is known. Read anew at every call.
std::optional<std::string> currentUserHome();

// The XDG base folder named by `variable` ("XDG_DATA_HOME",
// "XDG_CONFIG_HOME", ...) when it holds an absolute path, otherwise
// currentUserHome() + "/" + `underHome` (".local/share", ".config", ...).
// No trailing "/". Absent without any home.
std::optional<std::string> xdgBaseFolder(const char* variable, std::string_view underHome);

// The current user's data folder: xdgBaseFolder("XDG_DATA_HOME",
// ".local/share") + "/Tarnwick" through realFolder(.., the effective user);
// absent without any home.
std::optional<std::string> currentUserDataFolder();

// The homes of the accounts in the password database that people use:
// root's, and those of user ids from 1000 up except the overflow id 65534
// ("nobody"); system accounts' homes (/usr/sbin, /var/lib/...) are no one's
// home. Absolute paths without trailing slashes, "/" left out, in database
// order without repeats, whatever the name service behind the database.
// Thread-safe; never throws except std::bad_alloc.
std::vector<std::string> accountHomes();

// The homes this machine knows of, wherever they lie: currentUserHome()
// (so $HOME wherever it points) and accountHomes(), without repeats. Read
// anew at every call.
std::vector<std::string> knownHomes();

// The folder the desktop's user-dirs setting names for `key` ("PUBLICSHARE",
// "DOWNLOAD", ...): the line XDG_<key>_DIR="..." of
// xdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", read as
// the desktop reads it: the quoted value is "$HOME" followed by "/..."
// (under currentUserHome()) or an absolute path, a backslash keeps the
// character after it, and the last such line wins. Without trailing
// slashes. Absent when the file, the line or a home is missing, when the
// value is malformed, and when it names the home itself (the setting's way
// of turning a folder off). Read anew at every call.
std::optional<std::string> userDirectory(std::string_view key);

}  // namespace tw::platform
