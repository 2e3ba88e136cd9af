// "scan <root> [snapshot.sqlite]": walks the root and replaces the snapshot
// with the new one in a single rename of a finished file, so that the app,
// the daemon and other runs never see a half-written snapshot. The app's
// administrator scan on older systems runs exactly this command as root.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {
namespace {

void makeParentFolder(const std::string& snapshotPath) {
  const std::filesystem::path parent = std::filesystem::path(snapshotPath).parent_path();
  if (parent.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) {
    throw std::system_error(error, "cannot create the folder " + parent.string());
  }
}

}  // namespace

int runScan(Invocation& run) {
  const std::optional<std::string> typedRoot = run.args.positional(0);
  if (!typedRoot) refuse("usage: twcleanup scan <root> [snapshot.sqlite]\n", kExitUsage);
  const std::string root = standardizedPath(*typedRoot);
  const std::string snapshotPath = run.args.positional(1).value_or(SnapshotStore::defaultPath());

  makeParentFolder(snapshotPath);
  // Created exclusively, never through a link, mode 0600 from the start:
  // run as root, the snapshot is private before it has a name anyone reads.
  // The object removes the file on every way out until it is moved.
  SnapshotTemporaryFile temporary(snapshotPath + ".tmp." + std::to_string(::getpid()), snapshotPath);

  ScanResult result;
  double elapsed = 0;
  {
    SnapshotStore store(temporary.path(), /*readOnly=*/false);
    const auto start = std::chrono::steady_clock::now();
    ScanEngine engine(ScanEngine::defaultSkipPaths(root));
    result = engine.scan(root);
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    store.write(result, root, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/true);
    store.close();
  }

  const int error = temporary.moveIntoPlace();
  if (temporary.descriptor() >= 0) {
    refuse("error: could not move snapshot into place: " + std::string(std::strerror(error)) + "\n", kExitFailure);
  }

  printLine("scanned " + std::to_string(result.totalFiles) + " files, " + std::to_string(result.totalBytes) +
            " bytes in " + oneDecimal(elapsed) + "s");
  printLine("errored dirs: " + std::to_string(result.erroredDirs.size()));
  printLine("snapshot written to " + snapshotPath);
  // The file was 0600 before it had its name. A chmod by name now could
  // follow a link someone put in its place in a folder they own.
  if (::geteuid() == 0) {
    printLine(
        "scan ran as root \u2014 snapshot is root-owned and private; grant it to the user who runs the analysis: "
        "sudo chown <analyzing-user> '" +
        snapshotPath + "'");
  }
  return kExitOK;
}

}  // namespace tw::cli
