// Writing the deletion log in the user's folder without root's rights.
//
// The folder belongs to the user, who may have put a link, a FIFO or
// anything else where the log file goes. The lines are therefore written by
// a child process that has dropped to the user's ids (no supplementary
// groups) before it looks at the folder: whatever the user planted, the
// kernel treats the write as the user's own, and nothing is created as
// root. The child writes with the core's DeletionLog (same file per day,
// same line format as the Trash service's), which takes nothing but a
// regular file under the day's name. A child that does not finish in
// `timeout` (a hung file system) is killed.
//
// When the tool does not run as root it is the user already (or cannot
// become another one): it writes itself when the ids match, else not at
// all. A failure loses the lines, and the answer says why, so the tool
// can tell the user that the removal went unrecorded: nothing when the
// lines are written (or there were none), else a short reason ("no log
// folder", DeletionLog::failureText of the error, "timed out", "could not
// act as the user").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/DeletionLog.hpp"

namespace tw::twremove {

std::optional<std::string> appendLogAsUser(uid_t uid, gid_t gid, const std::string& directory,
                                           const std::vector<DeletionLogEntry>& entries,
                                           std::chrono::system_clock::time_point startedAt,
                                           std::chrono::system_clock::time_point finishedAt,
                                           std::chrono::milliseconds timeout);

}  // namespace tw::twremove
