// SHA-256 digests of file content, for the duplicate search.
//
// The search may run over folders other users control, so a path is never
// trusted to still name the file that was checked: each file is opened
// without following a final symbolic link and without blocking (a FIFO or
// device swapped in must not hang a worker), and read only when fstat of
// the open file shows a regular file that is exactly the version expected
// (device, inode, size and both times; see FileVersion). After the read the
// file must still be that version, so a digest always describes the
// version it is filed under; a file written meanwhile fails like an
// unreadable one.
//
// Whole-content reads go in 1 MiB chunks that leave the page cache as they
// found it (Platform/CacheSparingRead.hpp).
//
// Thread-safe: each call uses its own descriptor and its thread's buffer.
// Never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TarnwickCore/Duplicates/DuplicateModel.hpp"
#include "TarnwickCore/Duplicates/FileVersion.hpp"

namespace tw::ContentDigest {

inline constexpr size_t kChunkBytes = 1048576;

struct HeadOutcome {
  enum class Kind {
    partial,  // the file is longer than the first block: the digest covers the block
    whole,    // the file fits in the first block: the digest covers all of it
    failed,
  };
  Kind kind = Kind::failed;
  DuplicateDigest digest{};
};

// The digest of the first min(expected.size, prefixBytes) bytes (none for a
// negative prefixBytes): `whole` when prefixBytes >= expected.size.
HeadOutcome hashHead(const std::string& path, const FileVersion& expected, int64_t prefixBytes) noexcept;

// The digest of the whole content; nothing when the file is not the
// expected version, cannot be read, or does not end at expected.size.
std::optional<DuplicateDigest> hashWhole(const std::string& path, const FileVersion& expected) noexcept;

}  // namespace tw::ContentDigest
