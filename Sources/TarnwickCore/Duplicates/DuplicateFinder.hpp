// DuplicateFinder: sets of files with identical content among the files a
// snapshot records.
//
// find() never walks the disk: the snapshot supplies the candidates (files
// of at least config.minBytes whose content is present), and the live file
// system is consulted only to confirm that each candidate is still the file
// the snapshot recorded and to read it. Candidates are narrowed cheapest
// first: by logical size; by hard-link identity (one path per inode is
// read, the one the snapshot billed most); by a status check (lstat: still
// a regular file of that size, on the recorded device and inode); by the
// SHA-256 of the first prefixBytes; only then by the SHA-256 of the whole
// content. The inode's other eligible names in the snapshot join its set as
// members of their own (each passing the same status check, else left out
// uncounted), so a plan sees every name of a file that lies in the scan.
// Digests come from and go to the hash cache (DuplicateHashCache) when
// config.cachePath is set, filed under each file's version (FileVersion),
// so a second search over unchanged files reads nothing: every digest
// computed is kept, a first block's that matched no other file too. Files
// are opened and read as ContentDigest.hpp describes.
//
// Not eligible, and counted nowhere: any path with a component equal to
// ".git", "node_modules", ".Trash" or ".Trashes" (exactly), or with a
// component not beginning with "." that, lower-cased, ends in an app,
// plug-in, framework or library-package suffix (".app", ".photoslibrary",
// ...; the file's own name included).
//
// Clusters come largest reclaimable size first, then by their first
// member's path; members in ascending path order (text order). A member's
// clone identifier (one per inode) is read live where the file system shares blocks
// between files (the device offset of the file's middle byte; see
// Platform/CloneExtents.hpp), absent elsewhere.
//
// find() blocks the calling thread. The two hashing stages run on about one
// thread per processor, the calling thread among them; isCancelled and
// progress are called from those threads too, possibly at once and out of
// order of `completed`, and must be thread-safe. shouldConsider is called
// on the calling thread only. Cancellation is noticed between stages and
// before each file: find() then throws DuplicateScanError::cancelled with
// nothing written to the cache. A snapshot without file identity throws
// snapshotLacksIdentity before anything else is read, and a digest library
// that cannot be loaded throws platform::SharedLibraryError right after;
// the snapshot's own failures (SnapshotStoreError) pass through unchanged.
// Files that vanished or changed are counted, never errors; the cache never
// fails a search.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CloneExtents.hpp"
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"
#include "TarnwickCore/Duplicates/DuplicateScanError.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::DuplicateFinder {

using CancellationTest = std::function<bool()>;
using ProgressCallback = std::function<void(const DuplicateScanProgress&)>;

// How often the first-block stage reports, in files.
inline constexpr int64_t kPrefixProgressStep = 256;

DuplicateScanResult find(SnapshotStore& store, const DuplicateScanConfig& config,
                         const CancellationTest& isCancelled = nullptr, const ProgressCallback& progress = nullptr);

// Whether a full path may take part (see above). A path without components
// ("" or "/") is eligible.
bool isEligible(std::string_view path);

// The clone identifier of the file at `path` when it is still the regular
// file (dev, ino) and its file system shares blocks between files; absent
// otherwise, and whenever the file system will not say. `volumes` remembers
// the file systems met; share one per search.
std::optional<uint64_t> cloneID(const std::string& path, uint32_t dev, uint64_t ino,
                                platform::ReflinkVolumes& volumes) noexcept;

}  // namespace tw::DuplicateFinder
