// Playing another user in a test that runs as root: a forked child drops to
// the user and does the work there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tw::testing {

// Drops a forked child to `uid` and `gid` with no supplementary groups;
// async-signal-safe calls only. False when a step failed.
bool dropTo(uid_t uid, gid_t gid);

// Runs `body` in a child process that has dropped to `uid` and `gid` (no
// supplementary groups) and returns what it returned; "<child failed>"
// when the child did not finish. For root only.
std::string runAs(uid_t uid, gid_t gid, const std::function<std::string()>& body);

}  // namespace tw::testing
