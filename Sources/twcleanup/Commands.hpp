// The commands of twcleanup. Each runs with the global flags already taken
// and answers the exit status of a normal end; refusals and failures leave
// by ToolExit or by an exception, whose what() becomes the error line.
#pragma once

#include "twcleanup/Invocation.hpp"

namespace tw::cli {

// "scan <root> [snapshot.sqlite]"
int runScan(Invocation& run);
// "rules", "inventory", "analyze", "top", "dirs", "residue", "apps", "ls"
// and "stat", which share the report flags and the proposal service.
int runReport(Invocation& run);
// "duplicates"
int runDuplicates(Invocation& run);
// "login openai", "logout openai"
int runLogin(Invocation& run);
int runLogout(Invocation& run);
// "probe"
int runProbe(Invocation& run);

// The whole program over the arguments without the program path.
int runTool(std::vector<std::string> arguments);

}  // namespace tw::cli
