// Playing another user in a test that runs as root: a forked child drops to
// the user and does the work there. Forked children in general, too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tw::testing {

// Drops a forked child to `uid` and `gid` with no supplementary groups;
// async-signal-safe calls only. False when a step failed.
bool dropTo(uid_t uid, gid_t gid);

// Runs `body` in a forked child process and returns what it returned;
// "<child failed>" when the child did not finish or `prepare`, run in the
// child first, answered false.
std::string runInChild(const std::function<std::string()>& body, const std::function<bool()>& prepare = {});

// Runs `body` in a child process that has dropped to `uid` and `gid` (no
// supplementary groups) and returns what it returned; "<child failed>"
// when the child did not finish or `beforeDrop`, run in the child while it
// is still root, answered false. For root only.
std::string runAs(uid_t uid, gid_t gid, const std::function<std::string()>& body,
                  const std::function<bool()>& beforeDrop = {});

// A copy of the program at `path` in `folder` (a second name of it where
// both lie on one file system), which every user may run:
// the build may lie in a folder other users cannot enter (a checkout in a
// private folder), so a program a test starts as another user runs from
// the test's scratch folder instead. Reuses a copy already there; throws
// std::runtime_error when the copy cannot be made.
std::string reachableCopy(const std::string& path, const std::string& folder);

}  // namespace tw::testing
