// The siblings of a snapshot that their makers hold with an flock for as
// long as they need them (a writer's temporary file, a reader's clone), and
// that a sweep removes once no one holds them: the lock, not a process
// number, tells a live sibling from a dead one, so the rule holds between
// processes that share the folder from other machines (a home on NFS,
// whose server keeps the locks) or other pid namespaces.
//
// unlinkIfStill unlinks `name` (relative to `folder`, or a whole path with
// AT_FDCWD) only while it still names the file open on `fd`: the user who
// owns the folder may have put something else there meanwhile.
//
// removeUnlessHeld removes the regular file `name` (relative to `folder`,
// or a whole path with AT_FDCWD) unless someone holds an flock on it.
//
// removeUnheldSiblings removes every regular file in `folder` (a
// descriptor of the folder the snapshot named `snapshotName` lies in) whose
// name is the snapshot's name followed by one of `kinds` (".tmp.",
// ".viz."...) and that no one holds an flock on, except those whose name
// begins with the snapshot's name and `spared`.
//
// Symbolic links and other kinds of file are never opened or removed, a
// file that cannot be opened (another user's) stays, and no call waits on
// another's flock. Taking the lock for the test needs the file open for
// writing where flock is a lock on the server's side (NFS). Call both
// under the snapshot's replacement lock, the lock under which the holders make
// and lock their files, so that a sweep never meets one between the two.
#pragma once

#include <initializer_list>
#include <string_view>

namespace tw {

void unlinkIfStill(int folder, const char* name, int fd);

void removeUnlessHeld(int folder, const char* name);

void removeUnheldSiblings(int folder, std::string_view snapshotName, std::initializer_list<std::string_view> kinds,
                          std::string_view spared = {});

}  // namespace tw
