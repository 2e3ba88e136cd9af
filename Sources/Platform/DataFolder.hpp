// Where the program keeps its per-user data.
//
// The macOS layout puts it in "<home>/Library/Application Support/Tarnwick";
// on Linux the same role is played by the XDG data folder. Everything that
// names the application-support folder goes through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// "<home>/.local/share/Tarnwick": the data folder of the user whose home is
// `home`, as another process (the root daemon, for instance) must compute it.
std::string dataFolder(std::string_view home);

// The home folder of the real user id, from the password database; absent
// when the database has no entry.
std::optional<std::string> realUserHome();

// The current user's data folder: "$XDG_DATA_HOME/Tarnwick" when that
// variable holds an absolute path, otherwise dataFolder(realUserHome()).
// Falls back to $HOME when the password database has no entry; absent when
// neither is known.
std::optional<std::string> currentUserDataFolder();

}  // namespace tw::platform
