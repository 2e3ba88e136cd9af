// Making the folders a path needs, for its owner's eyes only.
//
// makePrivateFolders is mkdir -p where every folder it creates has mode
// 0700; folders already there, and their modes, are left as they are, and
// links on the way are followed (the user's own layout may hold some). A
// folder made in a folder of another user while this thread acts as root
// is made with that user's identity, as openPrivateDataFolder does.
// Answers 0 when `folder` is a folder afterwards, otherwise the errno of the
// failing step (ENOTDIR when something other than a folder is in the way).
// Never throws.
//
// openPrivateDataFolder readies the programs' data folder (DataFolder),
// whose files name the user's files (the snapshot, the deletion logs, the
// analyses), before something is written in it, and holds it open. It
// walks `folder` from "/" one folder at a time by descriptor
// (walkThroughLinks), following only the links realFolder follows for the
// user this thread acts as on files (its file-system user id: the user
// itself, or the user a root program acts for), and decides before it
// creates anything: a link it does not follow ends the walk with ELOOP and
// a `reason` that names the link and why ("the link /h/.local/share is not
// followed: it belongs to bob (uid 1001)"), and nothing is made anywhere.
// Otherwise the missing folders are made, each 0700 and relative to the
// one before it; a folder made in a folder of another user while this
// thread acts as root is made with that user's identity
// (FileSystemIdentity), so that root leaves no folder of its own in a
// user's home that would shut the user out of it. Then, when the folder
// belongs to the user this thread acts as, the group's and others' bits are
// taken off it and off the regular files directly in it that belong to
// that user and have no second name (written there before the folder was
// kept private). A folder of anyone else, a link, and every other kind of
// entry are left as they are. Each file is looked at without following a
// link and opened without waiting, and its mode is changed only if the
// open file is still such a file; whether a mode could be changed does not
// change the answer.
//
// The answer holds the folder (O_RDONLY | O_DIRECTORY): a caller that must
// act in the very folder that was checked works relative to it. `path` is
// where it lay when reached: from "/" without a link, ".", ".." or "//".
// On failure `folder` is empty, `error` the failing step's errno (ENOTDIR
// when something other than a folder is in the way) and `reason` a clause
// that names the place. Never throws.
//
// makePrivateDataFolder is openPrivateDataFolder for a caller that needs
// no descriptor: its error.
#pragma once

#include <string>

#include "Platform/FileDescriptor.hpp"

namespace tw::platform {

int makePrivateFolders(const std::string& folder) noexcept;

struct HeldFolder {
  UniqueFd folder;
  std::string path;
  int error = 0;
  std::string reason;
};

HeldFolder openPrivateDataFolder(const std::string& folder) noexcept;

int makePrivateDataFolder(const std::string& folder) noexcept;

}  // namespace tw::platform
