// Writing a whole file in one step: readers see the old content or the new,
// never half of it, and a power cut leaves one of the two.
//
// writeFileAtomically writes `bytes` to a new hidden sibling of `path`
// (created exclusively, never through a link), flushes it, sets `mode`,
// renames it over `path` and flushes the folder. Our files name the user's
// files, so unless a caller says otherwise only their owner may read them
// (0600). The folder must exist. On failure nothing at `path` changes and
// no sibling remains. Returns 0 or the errno of the failing step; never
// throws.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tw::platform {

int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600) noexcept;

// The whole content of a regular file: 0 and `out` filled, or the errno of
// the failing open or read (EISDIR for a folder). Follows no final link.
int readWholeFile(const std::string& path, std::string& out);

}  // namespace tw::platform
