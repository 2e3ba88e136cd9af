// Making the folders a path needs, for its owner's eyes only.
//
// makePrivateFolders is mkdir -p where every folder it creates has mode
// 0700; folders already there, and their modes, are left as they are, and
// links on the way are followed (the user's own layout may hold some).
// Answers 0 when `folder` is a folder afterwards, otherwise the errno of the
// failing step (ENOTDIR when something other than a folder is in the way).
// Never throws.
//
// makePrivateDataFolder readies the programs' data folder (DataFolder),
// whose files name the user's files (the snapshot, the deletion logs, the
// analyses), before something is written in it: makePrivateFolders, then,
// when `folder` itself is a folder and not a link to one, and it belongs to
// the user this thread acts as on files (its file-system user id: the user
// itself, or the user a root program acts for), the group's and others'
// bits are taken off it and off the regular files directly in it that
// belong to that user and have no second name (written there before the
// folder was kept private). A folder of anyone else, a link, and every
// other kind of entry are left as they are. Everything after the creation
// goes by descriptor: the folder is opened without following a final link,
// each file is looked at without following a link and opened without
// waiting, and its mode is changed only if the open file is still such a
// file. Answers what makePrivateFolders answers; whether the modes could
// be changed does not change the answer. Never throws.
#pragma once

#include <string>

namespace tw::platform {

int makePrivateFolders(const std::string& folder) noexcept;

int makePrivateDataFolder(const std::string& folder) noexcept;

}  // namespace tw::platform
