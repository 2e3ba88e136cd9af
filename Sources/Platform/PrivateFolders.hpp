// Making the folders a path needs, for its owner's eyes only.
//
// makePrivateFolders is mkdir -p where every folder it creates has mode
// 0700; folders already there, and their modes, are left as they are, and
// links on the way are followed (the user's own layout may hold some).
// Answers 0 when `folder` is a folder afterwards, otherwise the errno of the
// failing step (ENOTDIR when something other than a folder is in the way).
// Never throws.
#pragma once

#include <string>

namespace tw::platform {

int makePrivateFolders(const std::string& folder) noexcept;

}  // namespace tw::platform
