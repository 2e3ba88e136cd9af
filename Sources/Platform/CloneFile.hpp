// Private copies of a file: copy-on-write clones where the file system has
// them, plain byte copies otherwise.
//
// Both calls create the target themselves, exclusively and never through a
// symbolic link (O_CREAT|O_EXCL|O_NOFOLLOW), so a name planted in a shared
// folder can neither redirect the copy nor be overwritten by it. The source
// is not followed through a symbolic link either. The target's permission
// bits are `mode` when given, else the source's, set on the open descriptor.
// On failure the target is removed again when these calls created it.
// Return 0 on success, otherwise the errno of the failure (EEXIST when the
// target exists; EOPNOTSUPP, EXDEV or EINVAL from a file system without
// clones).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tw::platform {

int cloneFile(const std::string& source, const std::string& target, std::optional<mode_t> mode = std::nullopt);

int copyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode = std::nullopt);

}  // namespace tw::platform
