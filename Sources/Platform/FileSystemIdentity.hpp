// Acting on files as another user, on the calling thread only.
//
// Root must not create, rename or hand over files in a folder another user
// controls by path: between any check and the act, the user can swap a
// name for a symbolic link and steer root's act to any file on the system.
// Acting with the user's own identity instead makes every such trick gain
// the user nothing: the kernel judges each lookup, open, creation and
// rename as it would the user's, and what is created belongs to the user.
//
// While an object is alive, the calling thread's file-system user and
// group ids (setfsuid, setfsgid) and supplementary groups are the user's,
// and the capabilities that bypass file permissions and ownership are out
// of its effective set. Other threads keep their identity: the raw system
// calls change one thread only (the C library's setgroups would change
// every thread of the process). Everything a library does on this thread
// (SQLite opening and writing its files included) runs as the user. The
// destructor restores what was there, in reverse order.
//
// The capabilities are saved before the file-system user id changes: the
// kernel itself takes the file capabilities out of the effective set when
// that id leaves 0 and puts back those still permitted when it returns, so
// a set read afterwards would be the reduced one, and putting that back
// would leave the thread, and every thread it starts later (a daemon's
// next walk), without the right to read what its user cannot.
//
// taken() is false when any step did not take; the caller must then not
// touch the user's files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace tw::platform {

// The user whose rights this thread's file steps have: the effective user,
// or the one a root program acts for (setfsuid).
uid_t currentFileSystemUser() noexcept;

class FileSystemIdentity final {
 public:
  FileSystemIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) noexcept;
  ~FileSystemIdentity();
  FileSystemIdentity(const FileSystemIdentity&) = delete;
  FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;

  bool taken() const noexcept { return taken_; }

 private:
  bool taken_ = false;
  bool groupsSaved_ = false;
  bool capabilitiesSaved_ = false;
  uid_t previousUid_ = 0;
  gid_t previousGid_ = 0;
  std::vector<gid_t> previousGroups_;
  uint32_t previousEffective_[2] = {0, 0};
};

}  // namespace tw::platform
