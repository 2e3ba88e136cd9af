// The folder a thread's snapshot files lie in, held by a descriptor.
//
// A program that writes into a folder another user controls (the root
// daemon, in the data folder of the user it serves) checks that folder once
// and must then act in that very folder, whatever a name on the way to it
// is made to mean afterwards: a folder renamed away and another, or a link,
// put in its place after the check must change nothing. While a
// HeldSnapshotFolder is alive on a thread, every file step the snapshot
// layer takes on that thread in the folder named `path` goes relative to
// `folder` (openat, renameat, unlinkat, fdopendir), never through the path:
// the replacement lock's open, the temporary file's creation, rename,
// removal and sweep of dead writers' files, and SQLite's opens of the
// database and its journal through the file guard (which, refusing links on
// the way as it does, then fails rather than lands elsewhere). Other
// folders, and other threads, are untouched.
//
// `path` must be the folder's name as the snapshot's paths spell it (from
// "/", no trailing "/"); `folder` stays the caller's, open for the scope's
// life. Scopes nest; the innermost one for a path serves. Construct and
// destroy on the same thread.
//
// openSnapshotFolder answers a new descriptor (O_PATH | O_DIRECTORY, the
// caller's to close) of the folder `path`: the held one's when this thread
// holds it, else the folder the path names now; -1 with errno when it
// cannot be opened.
#pragma once

#include <string>
#include <string_view>

namespace tw {

class HeldSnapshotFolder final {
 public:
  HeldSnapshotFolder(std::string path, int folder) noexcept;
  ~HeldSnapshotFolder();
  HeldSnapshotFolder(const HeldSnapshotFolder&) = delete;
  HeldSnapshotFolder& operator=(const HeldSnapshotFolder&) = delete;

  // The descriptor this thread holds for the folder `path`, or -1.
  static int heldFor(std::string_view path) noexcept;

 private:
  std::string path_;
  int folder_;
  const HeldSnapshotFolder* outer_;
};

int openSnapshotFolder(const std::string& path) noexcept;

}  // namespace tw
