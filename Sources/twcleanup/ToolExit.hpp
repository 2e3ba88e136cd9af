// How a run of twcleanup ends, and the statuses it may end with.
//
// A command that refuses or fails deep inside a step throws ToolExit after
// its message is out; the entry point catches it once every object of the
// command (an open snapshot above all) has been released, and ends the
// process with that status. The statuses are those of the BSD sysexits
// convention; no other value is ever used.
#pragma once

namespace tw::cli {

enum ExitStatus : int {
  kExitOK = 0,
  kExitFailure = 1,      // an operation of the core failed
  kExitUsage = 64,       // wrong use of the command line
  kExitDataError = 65,   // the snapshot or the answer is unusable
  kExitNoInput = 66,     // the snapshot file does not exist
  kExitNoPermission = 77,  // no credentials
};

struct ToolExit {
  int status = kExitOK;
};

}  // namespace tw::cli
