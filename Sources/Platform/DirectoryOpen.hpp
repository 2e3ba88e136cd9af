// Opening directories one level at a time, for walks through folders that
// other users control.
//
// Every open refuses a symbolic link in the last component, requires a
// directory, never blocks (O_NONBLOCK) and is closed on exec. A walker opens
// each folder relative to its parent's open descriptor and then checks with
// directoryIdentity that it got the object it listed: a folder swapped for a
// link or another folder between the listing and the open is caught, and no
// path is ever resolved from the top again, so paths may grow beyond
// PATH_MAX.
//
// Each function returns a descriptor the caller closes, or -1 with errno
// set. Never throws.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::platform {

// The path as given (only its last component is protected against links).
int openDirectory(const char* path) noexcept;

// The entry `name` of the open directory `parentFd`; `name` is one
// component, never a path.
int openDirectoryAt(int parentFd, const char* name) noexcept;

// The subdirectory of `parentFd` whose file id is `fileID`, found by reading
// the directory again and opened by its name exactly as stored. For entries
// whose stored name cannot be represented as text, so the caller never has
// to hold the name's bytes. ENOENT when no entry has that id any more.
int openDirectoryByFileID(int parentFd, uint64_t fileID) noexcept;

// What a walk compares to tell one directory from another: the device (as
// BulkAttributes reports it), the file id and, where the kernel reports
// one, the id of the mount the directory belongs to.
struct DirectoryIdentity {
  uint32_t dev = 0;
  uint64_t fileID = 0;
  std::optional<uint64_t> mountID;

  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The identity of an open directory; nothing (errno set) when it cannot be
// read.
std::optional<DirectoryIdentity> directoryIdentity(int fd) noexcept;

}  // namespace tw::platform
