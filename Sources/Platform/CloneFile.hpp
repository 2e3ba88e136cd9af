// Private copies of a file: copy-on-write clones where the file system has
// them, plain byte copies otherwise.
//
// cloneFile and copyFile create the target themselves, exclusively and
// never through a symbolic link (O_CREAT|O_EXCL|O_NOFOLLOW), so a name
// planted in a shared folder can neither redirect the copy nor be
// overwritten by it. The target's permission bits are `mode` when given,
// else the source's, set on the open descriptor. On failure the target is
// removed again when these calls created it.
//
// cloneInto and copyInto fill a target the caller has already created and
// opened for writing (`to`), for callers that must hold the file from its
// creation on; its permission bits are left alone. They replace the
// target's whole content; on failure that content is unspecified and the
// caller discards the file.
//
// cloneDescriptor clones between two descriptors the caller holds: `from`
// open for reading, `to` for writing. For callers that have checked the
// source's content through `from` and must not open it by name again,
// which could reach another file.
//
// The source is never followed through a symbolic link and must be a
// regular file (EINVAL otherwise). All return 0 on success, otherwise the
// errno of the failure (EEXIST when a target to create exists; EOPNOTSUPP,
// EXDEV or EINVAL from a file system without clones, which
// meansClonesUnsupported recognises).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tw::platform {

int cloneFile(const std::string& source, const std::string& target, std::optional<mode_t> mode = std::nullopt);

int copyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode = std::nullopt);

int cloneInto(const std::string& source, int to);

int copyInto(const std::string& source, int to);

int cloneDescriptor(int from, int to) noexcept;

bool meansClonesUnsupported(int error) noexcept;

}  // namespace tw::platform
