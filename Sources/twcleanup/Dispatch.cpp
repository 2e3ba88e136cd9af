#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "twcleanup/Commands.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"
#include "twcleanup/UsageText.hpp"

namespace tw::cli {
namespace {

using Command = int (*)(Invocation&);

// In the order the words are compared.
constexpr std::array<std::pair<std::string_view, Command>, 14> kCommands = {{
    {"login", runLogin},
    {"logout", runLogout},
    {"scan", runScan},
    {"rules", runReport},
    {"inventory", runReport},
    {"analyze", runReport},
    {"top", runReport},
    {"dirs", runReport},
    {"residue", runReport},
    {"apps", runReport},
    {"ls", runReport},
    {"stat", runReport},
    {"duplicates", runDuplicates},
    {"probe", runProbe},
}};

// Asking for the usage is a proper use of the tool: the text goes to
// standard output and the run succeeds. Only the first word is read, so
// "scan --help" stays the scan's business.
constexpr std::array<std::string_view, 3> kHelpWords = {"--help", "-h", "help"};

int printUsage() {
  std::fwrite(usageText.data(), 1, usageText.size(), stdout);
  return kExitOK;
}

int dispatch(ArgumentList args) {
  if (args.empty()) refuse(usageText, kExitUsage);
  std::string command = *args.takeFirst();
  for (std::string_view word : kHelpWords) {
    if (command == word) return printUsage();
  }
  // The app runs "scan" as root through pkexec, whose polkit action is
  // picked by the first argument ("--once" or "--session", the reach the
  // user granted). Nothing else may run that way: an administrator who
  // agreed to a scan agreed to nothing more.
  if (command == "--once" || command == "--session") {
    std::optional<std::string> next = args.takeFirst();
    if (next != "scan") refuse(command + " is taken only before scan\n", kExitUsage);
    command = std::move(*next);
  }
  Invocation run(std::move(command), std::move(args));
  run.flags = GlobalFlags::take(run.args);
  for (const auto& [word, command] : kCommands) {
    if (run.command == word) return command(run);
  }
  refuse("unknown command " + run.command + "\n", kExitUsage);
}

}  // namespace

int runTool(std::vector<std::string> arguments) {
  // Every object of the command is gone by the time a handler below runs,
  // so the snapshot is closed before the error line goes out.
  try {
    return dispatch(ArgumentList(std::move(arguments)));
  } catch (const ToolExit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    writeStandardError("error: " + std::string(error.what()) + "\n");
  } catch (...) {
    writeStandardError("error: unknown failure\n");
  }
  return kExitFailure;
}

}  // namespace tw::cli
