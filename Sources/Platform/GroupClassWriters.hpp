// Who may write a file through the group class of its permissions: its
// owning group and, where it has a POSIX access ACL, the users and groups
// that ACL names, all of them bounded by the group bits of its mode (the
// ACL's mask when it has one). The owner's and everyone's bits are the
// mode's, as always, and are not asked here.
//
// groupClassWriters answers, for the file open on `fd` (an O_PATH
// descriptor will do) whose status is `st`:
//   none         no one of the group class may write;
//   owningGroup  the file's group may, and no one else of the class but
//                root, the file's owner and `user`;
//   others       a user the ACL names, or a group it names other than the
//                file's own, may write; so too when the ACL cannot be read
//                (a failure other than there being none, or no support for
//                one) or is not in the form the kernel writes.
// The ACL is read by the descriptor's name under /proc/self/fd, which an
// O_PATH descriptor answers to. Never throws except std::bad_alloc.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tw::platform {

enum class GroupClassWriters { none, owningGroup, others };

GroupClassWriters groupClassWriters(int fd, const struct stat& st, uid_t user);

}  // namespace tw::platform
