#include "helperd/SnapshotHandOver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "Platform/FileSystemIdentity.hpp"
#include "Platform/PathText.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"
#include "helperd/PeerAccount.hpp"
#include "helperd/TerminationCleanup.hpp"

namespace tw::helperd {
namespace {

HandOverOutcome outcome(HandOverOutcome::Kind kind, std::string detail = {}, int error = 0) {
  return HandOverOutcome{kind, std::move(detail), error, {}};
}

// Removes the file `name` in the held `folder` under its replacement lock,
// only while the name still holds the file `placed` describes: the user
// may have put something else there meanwhile.
void takeBack(int folder, const std::string& path, const std::string& name, const struct stat& placed) {
  try {
    const SnapshotReplacementLock lock(path);
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == placed.st_dev &&
        named.st_ino == placed.st_ino) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  } catch (const SnapshotStoreError&) {
    // No lock to be had: the file stays for the next scan to replace.
  }
}

}  // namespace

std::string temporarySnapshotPath(const std::string& snapshotPath) {
  return HelperWire::handedOverPath(snapshotPath) + ".tmp.helperd." + std::to_string(::getpid()) + "." +
         randomUUIDString();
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
  std::optional<platform::FileSystemIdentity> identity;
  if (request.actAsUser) {
    identity.emplace(destination.uid, destination.gid, account->groups);
    if (!identity->taken()) {
      return outcome(HandOverOutcome::Kind::writeFailed, "cannot act as uid " + std::to_string(destination.uid));
    }
  }
  // The folder is resolved, made and checked once, and every step after
  // goes relative to the descriptor held here: a folder on the way swapped
  // for another, or for a link, after the check changes nothing.
  const auto [wantedFolder, snapshotName] = platform::folderAndName(destination.path);
  const platform::HeldFolder held = platform::openPrivateDataFolder(wantedFolder);
  if (!held.folder) return outcome(HandOverOutcome::Kind::writeFailed, held.reason);
  if (request.homeRules) {
    struct stat folder {};
    if (::fstat(held.folder.get(), &folder) != 0 || folder.st_uid != destination.uid) {
      return outcome(HandOverOutcome::Kind::notPeersFolder,
                     held.path + " (owner uid " + std::to_string(folder.st_uid) + ")");
    }
  }
  const HeldSnapshotFolder inPlace(held.path, held.folder.get());
  const std::string snapshotPath = platform::joinedPath(held.path, snapshotName);
  const std::string handedOver = HelperWire::handedOverPath(snapshotPath);

  const SnapshotReplacementLock::ThreadWaitLimit bounded(request.lockWaitLimit);
  // Declared first, so that the file stays registered until it is gone.
  std::optional<TerminationCleanup::TemporaryFile> removedAtTermination;
  std::optional<SnapshotTemporaryFile> temporary;
  try {
    temporary.emplace(temporarySnapshotPath(snapshotPath), handedOver);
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
    takeBack(held.folder.get(), handedOver, platform::folderAndName(handedOver).second, placed);
    return outcome(HandOverOutcome::Kind::abandoned);
  }
  HandOverOutcome moved = outcome(HandOverOutcome::Kind::moved);
  moved.handedOver = handedOver;
  return moved;
}

}  // namespace tw::helperd
