// Who holds the flock on a file, to tell a user what stands in the way.
//
// Linux lists the file locks in force in /proc/locks, each with the id of
// the process that took it and the file's device and inode; the holder's
// name and user come from /proc/<pid>. The answer is a hint, not a fact:
// the holder may let go a moment later, and a descriptor passed on to
// another process still shows its taker (nobody is named once the taker is
// gone), as does a holder in another pid namespace.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct FileLockHolder {
  pid_t pid = 0;
  std::string name;          // the process's command name; empty when unreadable
  std::optional<uid_t> uid;  // its real user id, when readable
};

// The holder of an flock on the file open on `fd` (taken through any
// descriptor, this process's own included); absent when none is found.
std::optional<FileLockHolder> flockHolder(int fd);

// The pid that holds (not waits for) an flock on the file (device, inode)
// in `procLocks`, text in the form of /proc/locks. btrfs gives stat() other
// device numbers than /proc/locks shows, so when no lock matches both, the
// one flock on that inode, if there is exactly one, is taken.
std::optional<pid_t> flockHolderIn(std::string_view procLocks, dev_t device, ino_t inode);

// "pid 123 (name, uid 1000)", with what is known of the holder.
std::string describe(const FileLockHolder& holder);

}  // namespace tw::platform
