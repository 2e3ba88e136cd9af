#include "helperd/SnapshotHandOver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>

#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "helperd/FileSystemIdentity.hpp"
#include "helperd/PeerAccount.hpp"
#include "helperd/TerminationCleanup.hpp"

namespace tw::helperd {
namespace {

namespace fs = std::filesystem;

HandOverOutcome outcome(HandOverOutcome::Kind kind, std::string detail = {}, int error = 0) {
  return HandOverOutcome{kind, std::move(detail), error};
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder resolved through symbolic links, when it does not lie below
// the resolved home; nothing when it does. Resolution errors count as
// escapes: what cannot be resolved cannot be shown to lie inside.
std::optional<std::string> escapeFromHome(const std::string& home, const std::string& folder) {
  std::error_code ec;
  const fs::path resolvedHome = fs::weakly_canonical(home, ec);
  if (ec) return folder;
  const fs::path resolvedFolder = fs::weakly_canonical(folder, ec);
  if (ec) return folder;
  std::string prefix = resolvedHome.string();
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  const std::string resolved = resolvedFolder.string();
  if (resolved.size() > prefix.size() && resolved.compare(0, prefix.size(), prefix) == 0) return std::nullopt;
  return resolved;
}

// Removes the file at `path` under its replacement lock, only while the
// name still holds the file `placed` describes: the user may have put
// something else there meanwhile.
void takeBack(const std::string& path, const struct stat& placed) {
  try {
    const SnapshotReplacementLock lock(path);
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == placed.st_dev && named.st_ino == placed.st_ino) {
      ::unlink(path.c_str());
    }
  } catch (const SnapshotStoreError&) {
    // No lock to be had: the file stays for the next scan to replace.
  }
}

}  // namespace

std::string temporarySnapshotPath(const std::string& destination) {
  return HelperWire::handedOverPath(destination) + ".tmp.helperd." + std::to_string(::getpid());
}

HandOverOutcome handOverSnapshot(const HandOverRequest& request, const ScanResult& result,
                                 const std::string& scanRoot, const SnapshotWriteProgressCallback& progress) {
  const SnapshotDestination& destination = request.destination;
  std::optional<UserAccount> account;
  if (request.homeRules || request.actAsUser) {
    account = lookUpAccount(destination.uid);
    if (!account || account->home.empty()) return outcome(HandOverOutcome::Kind::noHome);
  }
  // Declared before anything that touches the user's files, so that it is
  // still in force when those objects clean up.
  std::optional<FileSystemIdentity> identity;
  if (request.actAsUser) {
    identity.emplace(destination.uid, destination.gid, account->groups);
    if (!identity->taken()) {
      return outcome(HandOverOutcome::Kind::writeFailed, "cannot act as uid " + std::to_string(destination.uid));
    }
  }
  const std::string folder = folderOf(destination.path);
  if (request.homeRules) {
    if (auto escaped = escapeFromHome(account->home, folder)) {
      return outcome(HandOverOutcome::Kind::escapesHome, *escaped);
    }
  }
  // Failures are left for the file's creation to report.
  (void)platform::makePrivateDataFolder(folder);

  const SnapshotReplacementLock::ThreadWaitLimit bounded(request.lockWaitLimit);
  const std::string handedOver = HelperWire::handedOverPath(destination.path);
  // Declared first, so that the file stays registered until it is gone.
  std::optional<TerminationCleanup::TemporaryFile> removedAtTermination;
  std::optional<SnapshotTemporaryFile> temporary;
  try {
    temporary.emplace(temporarySnapshotPath(destination.path), handedOver);
    std::optional<FileSystemUser> owner;
    if (request.actAsUser) owner = FileSystemUser{destination.uid, destination.gid, account->groups};
    removedAtTermination.emplace(temporary->path(), temporary->descriptor(), std::move(owner));
    SnapshotStore store(temporary->path(), /*readOnly=*/false);
    store.write(result, scanRoot, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/false, progress);
  } catch (const SnapshotStoreError& e) {
    return outcome(HandOverOutcome::Kind::writeFailed, e.message());
  } catch (const std::exception& e) {
    return outcome(HandOverOutcome::Kind::writeFailed, e.what());
  }

  // What is taken back, should the client be gone once it lies there.
  struct stat placed {};
  if (::fstat(temporary->descriptor(), &placed) != 0) placed = {};  // matches no file
  int error = 0;
  try {
    error = temporary->moveIntoPlace(request.stillWanted);
  } catch (const SnapshotStoreError& e) {
    return outcome(HandOverOutcome::Kind::renameFailed, e.message());
  }
  // The temporary name is gone either way.
  if (error == ECANCELED) return outcome(HandOverOutcome::Kind::abandoned);
  if (temporary->descriptor() >= 0) return outcome(HandOverOutcome::Kind::renameFailed, {}, error);
  if (request.keptAfterRename && !request.keptAfterRename()) {
    takeBack(handedOver, placed);
    return outcome(HandOverOutcome::Kind::abandoned);
  }
  return outcome(HandOverOutcome::Kind::moved);
}

}  // namespace tw::helperd
