// "scan <root> [snapshot.sqlite]": walks the root and replaces the snapshot
// with the new one in a single rename of a finished file, so that the app,
// the daemon and other runs never see a half-written snapshot.
//
// Two flags serve the app's administrator scan, which runs this command as
// root through pkexec:
//   --new-file            the path must name nothing yet: the snapshot is
//                         created there exclusively (never through a link,
//                         mode 0600) and written in place, flocked while it
//                         is written; nothing is replaced, so no
//                         replacement lock is taken. The app moves the file
//                         into place itself, and only while it still wants it.
//   --until-input-closes  the run stops, writing nothing, once its standard
//                         input closes (InputClosure): the app's cancel.
//                         While that input is open at the start, the first
//                         line, "scanning <root>", is written at once: it
//                         tells the app that pkexec let the run start.
// Run through pkexec (PKEXEC_UID), the walk runs as root and every file
// step after it with the invoking user's identity (InvokingUser), so the
// snapshot and any folder made for it belong to that user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "Platform/FileDescriptor.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStreamWriter.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/InputClosure.hpp"
#include "twcleanup/InvokingUser.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw::cli {
namespace {

// The data folder, where the snapshot goes unless the user names another
// place, is readied for files that name the user's files, and refused,
// naming the link, when the way to it leads through a link the user (or
// root) did not place; a folder the user named is made as mkdir -p makes
// it.
void makeParentFolder(const std::string& snapshotPath) {
  const std::filesystem::path parent = std::filesystem::path(snapshotPath).parent_path();
  if (parent.empty()) return;
  if (parent == std::filesystem::path(SnapshotStore::defaultPath()).parent_path()) {
    const platform::HeldFolder held = platform::openPrivateDataFolder(parent.string());
    if (!held.folder) throw std::runtime_error("the data folder " + parent.string() + " cannot be used: " + held.reason);
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) {
    throw std::system_error(error, "cannot create the folder " + parent.string());
  }
}

// The sibling of a finished write, renamed over the snapshot under the
// replacement lock; the command fails when it cannot be.
void moveIntoPlaceOrRefuse(SnapshotTemporaryFile& temporary) {
  const int error = temporary.moveIntoPlace();
  if (temporary.descriptor() >= 0) {
    refuse("error: could not move snapshot into place: " + std::string(std::strerror(error)) + "\n", kExitFailure);
  }
}

// The default road: a private sibling, renamed over the snapshot under the
// replacement lock.
void writeAndReplace(const ScanResult& result, const std::string& root, const std::string& snapshotPath) {
  // Created exclusively, never through a link, mode 0600 from the start:
  // run as root, the snapshot is private before it has a name anyone reads.
  // The object removes the file on every way out until it is moved.
  SnapshotTemporaryFile temporary(snapshotPath + ".tmp." + std::to_string(::getpid()), snapshotPath);
  {
    SnapshotStore store(temporary.path(), /*readOnly=*/false);
    store.write(result, root, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/true);
    store.close();
  }
  moveIntoPlaceOrRefuse(temporary);
}

// The default road as the walk runs: the sibling is written beside the walk
// and moved only once both are done and the run was not stopped. Answers
// the walk's result and seconds.
std::pair<ScanResult, double> scanWritingAndReplace(ScanEngine& engine, const std::string& root,
                                                    const std::string& snapshotPath,
                                                    const std::function<bool()>& stopped) {
  SnapshotTemporaryFile temporary(snapshotPath + ".tmp." + std::to_string(::getpid()), snapshotPath);
  // It exists during the walk, maybe inside the walked tree.
  engine.skipFile(temporary.descriptor());
  std::pair<ScanResult, double> walked;
  {
    SnapshotStore store(temporary.path(), /*readOnly=*/false);
    SnapshotStreamWriter writer(store, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/true);
    writer.attach(engine);
    const auto start = std::chrono::steady_clock::now();
    walked.first = engine.scan(root);
    walked.second = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Abandoned, the write leaves nothing: the sibling goes with `temporary`.
    if (stopped()) refuse("error: stopped: standard input closed\n", kExitFailure);
    writer.finish(walked.first, root);
    store.close();
  }
  moveIntoPlaceOrRefuse(temporary);
  return walked;
}

// "--new-file": the snapshot written where the path says, which must be free.
void writeNewFile(const ScanResult& result, const std::string& root, const std::string& path) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
  // The lock keeps the sweep of dead writers' siblings away while the file
  // is written; the umask may have taken bits SQLite needs to reopen it.
  try {
    if (::fchmod(fd.get(), 0600) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot lock " + path);
    }
    SnapshotStore store(path, /*readOnly=*/false);
    store.write(result, root, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/true);
    store.close();
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), "cannot flush " + path);
  } catch (...) {
    // Only while the name still holds the file created here.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      ::unlink(path.c_str());
    }
    throw;
  }
}

// The closing lines of a scan that wrote its snapshot; `elevated`: run
// through pkexec for another user, whose file it is already.
void printSummary(const ScanResult& result, double elapsed, const std::string& snapshotPath, bool elevated = false) {
  printLine("scanned " + countText(result.totalFiles, "file", "files") + ", " +
            countText(result.totalBytes, "byte", "bytes") + " in " + oneDecimal(elapsed) + "s");
  printLine("errored dirs: " + std::to_string(result.erroredDirs.size()));
  printLine("snapshot written to " + snapshotPath);
  // The file was 0600 before it had its name. A chmod by name now could
  // follow a link someone put in its place in a folder they own. An
  // elevated run's file is its user's already.
  if (::geteuid() == 0 && !elevated) {
    printLine(
        "scan ran as root \u2014 snapshot is root-owned and private; grant it to the user who runs the analysis: "
        "sudo chown <analyzing-user> '" +
        snapshotPath + "'");
  }
}

// The file steps, as a status: what refuse() or an error would end the
// command with. Runs in the writer child of an elevated run.
int statusOf(const std::function<void()>& step) {
  try {
    step();
    return kExitOK;
  } catch (const ToolExit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    writeStandardError("error: " + std::string(error.what()) + "\n");
  } catch (...) {
    writeStandardError("error: unknown failure\n");
  }
  return kExitFailure;
}

}  // namespace

int runScan(Invocation& run) {
  const bool newFile = run.args.takeBool("--new-file");
  const bool untilInputCloses = run.args.takeBool("--until-input-closes");
  const std::optional<std::string> typedRoot = run.args.positional(0);
  if (!typedRoot) refuse("usage: twcleanup scan <root> [snapshot.sqlite]\n", kExitUsage);
  const std::string root = standardizedPath(*typedRoot);
  const std::string snapshotPath = run.args.positional(1).value_or(SnapshotStore::defaultPath());
  const std::optional<InvokingUser> invoker = invokingUser();

  // Root's own runs make the folder before the walk, as the user's do; an
  // elevated run makes it later, as its user.
  if (!invoker) makeParentFolder(snapshotPath);

  ScanEngine engine(ScanEngine::defaultSkipPaths(root));
  std::optional<InputClosure> input;
  if (untilInputCloses) input.emplace([&engine] { engine.cancel(); });
  const auto stopped = [&] { return input && input->closed(); };
  if (input && !stopped()) {
    printLine("scanning " + root);
    std::fflush(stdout);
  }

  ScanResult result;
  double elapsed = 0;
  if (!invoker && !newFile) {
    std::tie(result, elapsed) = scanWritingAndReplace(engine, root, snapshotPath, stopped);
    printSummary(result, elapsed, snapshotPath);
    return kExitOK;
  }
  const auto start = std::chrono::steady_clock::now();
  result = engine.scan(root);
  elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stopped()) refuse("error: stopped: standard input closed\n", kExitFailure);

  const auto write = [&] {
    makeParentFolder(snapshotPath);
    if (newFile) {
      writeNewFile(result, root, snapshotPath);
    } else {
      writeAndReplace(result, root, snapshotPath);
    }
  };
  if (invoker) {
    const std::optional<int> status = runAsUser(*invoker, [&] { return statusOf(write); }, stopped);
    if (!status) refuse("error: stopped: standard input closed\n", kExitFailure);
    if (*status != kExitOK) throw ToolExit{*status};
  } else {
    write();
  }

  printSummary(result, elapsed, snapshotPath, /*elevated=*/invoker.has_value());
  return kExitOK;
}

}  // namespace tw::cli
