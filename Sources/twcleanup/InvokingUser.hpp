// The user who asked for a run as root through pkexec, and running one
// step of that run with the user's identity.
//
// pkexec names the user in PKEXEC_UID. A scan run as root that way writes
// into the user's own folder, where every name is the user's to plant: a
// link, a FIFO, or the folder itself swapped for a link into /etc. The step
// that creates and writes files there therefore runs in a child process
// that has taken all of the user's ids (supplementary groups, group, user,
// in that order, with no way back): the kernel judges every lookup,
// creation and rename as the user's own, whatever was planted, and what is
// created belongs to the user from the start. Nothing is ever chowned by
// path.
//
// invokingUser() answers nothing when the process is not root or
// PKEXEC_UID is unset or names root; it refuses the run with status 77
// ("error: PKEXEC_UID names no user") when the variable is not a plain
// decimal number or names no account. The account is looked up before any
// child is made, so the child needs no name service.
//
// runAsUser() answers the child's exit status (a status of 77 when it
// could not take the ids; 128 + the signal when one ended it). `stop`,
// asked every 100 ms while the child runs, ends the child when it answers
// true (SIGKILL, then reaped); runAsUser() then answers nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

namespace tw::cli {

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

std::optional<InvokingUser> invokingUser();

std::optional<int> runAsUser(const InvokingUser& user, const std::function<int()>& step,
                             const std::function<bool()>& stop);

}  // namespace tw::cli
