// Writing a finished walk as a snapshot into the requesting user's data
// folder and handing it over: the file is left beside the user's snapshot
// (HelperWire::handedOverPath), never renamed over it, so the last map is
// replaced only by the client, once its user has seen the new one.
//
// Serving a user other than root, the daemon does all of it with the
// user's identity (FileSystemIdentity, on the calling thread): the data
// folder's readying (Platform/PrivateFolders: the way to it walked from "/"
// following only the links the user or root chose, a link anyone else could
// have placed refused before anything is made, missing folders made 0700,
// the user's own folder and files kept from others), the check that the
// folder is the user's own, the temporary file (a SnapshotTemporaryFile,
// mode 0600), SQLite's writing, and the rename to the handed-over name
// under that name's replacement lock. Whatever the user has planted on the
// way, the daemon gets no further than the user could alone, and
// everything it creates (the snapshot, its lock file, the folders) belongs
// to the user. The snapshot lists other users' files, so it stays private
// to its owner.
//
// The folder is checked once and held (HeldSnapshotFolder): every step
// after the check acts relative to that descriptor, so a folder on the way
// renamed, or swapped for a link, afterwards changes nothing and nothing is
// created outside the folder that was checked. Where the folder lies does
// not matter, in the home or on another disk: it must be the user's.
//
// The temporary file's name ends in a random part the user cannot predict,
// so nothing planted under a name beforehand can stand in its way.
//
// The handed-over file's replacement lock lies in the user's folder, so
// every wait on it is bounded by lockWaitLimit
// (SnapshotReplacementLock::ThreadWaitLimit): a user who holds the lock
// fails the request instead of stalling the daemon. The client takes the
// same lock to move the file over the snapshot or to remove it.
//
// Outcomes, in the order they are checked:
//   noHome         the user has no password entry or no home (home rules
//                  only)
//   writeFailed    the identity could not be taken, the data folder could
//                  not be readied (`detail` names the link refused on the
//                  way, or the place and the system's message; nothing was
//                  created), the replacement lock could not be opened or
//                  taken, or the temporary file could not be created,
//                  opened or written (`detail` is the message; a busy lock
//                  reads "replacement lock <path>: busy for more than N ms,
//                  held by ...")
//   notPeersFolder the data folder reached does not belong to the user
//                  (home rules only); `detail` is the folder and its
//                  owner. Nothing was created in it.
//   renameFailed   the move refused: `error` is its errno, or 0 with the
//                  lock's message in `detail`
//   abandoned      stillWanted said no, right before the rename, or
//                  keptAfterRename said no after it (the handed-over file
//                  is then removed again, while its name still holds it)
//   moved          the file lies under the handed-over name, `handedOver`
//                  (also when only the folder's flush after the rename
//                  failed)
// The user's snapshot itself is never touched, and on every outcome the
// temporary file is gone. While it exists the temporary file is registered
// with TerminationCleanup, so a termination signal mid-write takes it away
// too, with the user's identity. Must be called on a thread that may change
// its identity (one started for this call).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::helperd {

struct SnapshotDestination {
  // The user's snapshot as named: the file goes beside it, in the folder
  // that name leads to through the links the user or root chose.
  std::string path;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct HandOverRequest {
  SnapshotDestination destination;
  // Re-read the user's password entry and refuse a folder not the user's.
  bool homeRules = true;
  // Act with the destination user's identity (a root daemon serving
  // someone else).
  bool actAsUser = true;
  std::chrono::milliseconds lockWaitLimit{5000};
  // Asked once the file is written, under the replacement lock right
  // before the rename (on the calling thread); false abandons the
  // hand-over. Empty: always wanted.
  std::function<bool()> stillWanted;
  // Asked once the file lies under the handed-over name (on the calling
  // thread, no lock held); false takes it away again. Empty: kept.
  std::function<bool()> keptAfterRename;
};

struct HandOverOutcome {
  enum class Kind { moved, noHome, notPeersFolder, writeFailed, renameFailed, abandoned };
  Kind kind = Kind::moved;
  std::string detail;
  int error = 0;
  std::string handedOver;  // where the file lies, once moved
};

// A new temporary file's name for a snapshot: a sibling of the handed-over
// name, so that the sweeps of dead writers' files which run under that
// name's lock are the only ones that meet it, with the daemon's pid and a
// random part.
std::string temporarySnapshotPath(const std::string& snapshotPath);

HandOverOutcome handOverSnapshot(const HandOverRequest& request, const ScanResult& result,
                                 const std::string& scanRoot, const SnapshotWriteProgressCallback& progress);

}  // namespace tw::helperd
