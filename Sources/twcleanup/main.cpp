// twcleanup: scans, reports, analyses, sign-in and duplicate search from a
// terminal. One process runs one command on its main thread and ends
// through exit() with a sysexits status.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "twcleanup/Commands.hpp"

int main(int argc, char** argv) {
  // A reader that goes away early (`twcleanup top | head`) ends the output,
  // not the process in the middle of closing its snapshot.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::exit(tw::cli::runTool(std::move(arguments)));
}
