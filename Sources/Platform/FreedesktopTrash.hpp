// Moving files and folders to the desktop's Trash and back, laid out so that
// the desktop's own tools list and restore what we put there (the
// freedesktop.org Trash layout).
//
// A Trash is a folder holding "files/" (the items, under names unique in
// that Trash) and "info/" (one "<name>.trashinfo" per item: the original
// path, percent-encoded, and the local deletion time). An item goes to the
// Trash of its own file system, so that moving it is a rename and never a
// copy:
//   - on the file system of the home Trash (by default
//     "$XDG_DATA_HOME/Trash", else "$HOME/.local/share/Trash"): there, with
//     its absolute path recorded;
//   - elsewhere: in the top folder of its file system, "<top>/.Trash/<uid>"
//     when "<top>/.Trash" is a real sticky folder, else "<top>/.Trash-<uid>",
//     with its path relative to <top> recorded, so that the disk can be
//     mounted somewhere else and still be restored.
// A Trash folder that is a link or belongs to someone else is never used,
// in the home as at a top folder.
// When no Trash can be used the item stays where it is: nothing is copied,
// and nothing is removed instead.
//
// Names: an item keeps its own name in the Trash when that is free, else
// ".2", ".3", ... is appended; names too long for the info file are cut.
// The info file is created exclusively before the item moves, and the move
// never replaces anything (renameat2 with RENAME_NOREPLACE), so two
// processes trashing the same name at once never lose an item.
//
// Reading and restoring use a Trash only when it is the user's own: a real
// folder (never a link) that belongs to the user, whose "files/" and
// "info/" are real folders, and for "<top>/.Trash/<uid>" a real, sticky
// "<top>/.Trash". Everything in it is reached through those open folders,
// so a link planted there never leads out of it.
//
// Never throws. Keeps no state besides the home Trash's path; safe to use
// from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Platform/FolderChain.hpp"

namespace tw::platform {

// The outcome of one move to the Trash. `error` is 0 on success, else the
// errno of the step that failed. `trashUnavailable` tells a Trash that could
// not be found, created or written (the item itself was never touched) from
// a failure of the item's own move: only the latter says anything about the
// user's rights over the item.
struct TrashMoveResult {
  std::string location;  // where the item now lies; empty on failure
  int error = 0;
  bool trashUnavailable = false;
  std::string description;  // the failure as the user reads it; empty on success

  bool ok() const { return error == 0; }
};

// The outcome of one restore. `error` is 0 on success, else the errno of
// the step that failed. `location` is where the item lies when it did not
// come back: the location it was given, or the one it has since moved to
// (`inTrash` false when that is outside the Trash); empty when that cannot
// be told.
struct TrashRestoreResult {
  int error = 0;
  std::string location;
  bool inTrash = true;

  bool ok() const { return error == 0; }
};

class FreedesktopTrash final {
 public:
  // "Trash" in the user's data home, found as the program's data folder
  // finds it (xdgBaseFolder in Platform/DataFolder): "$XDG_DATA_HOME/Trash"
  // when that variable holds an absolute path, else
  // "<home>/.local/share/Trash" with the home of currentUserHome(). Absent
  // when no home is known.
  static std::optional<std::string> defaultHomeTrash();

  // The Trash of the current user, at defaultHomeTrash().
  static FreedesktopTrash forCurrentUser();

  // `homeTrash` is the Trash for items on its own file system (created when
  // first needed). Without one (empty, or not absolute) every move fails:
  // the home's file system cannot be told from the others.
  explicit FreedesktopTrash(std::string homeTrash) : homeTrash_(std::move(homeTrash)) {}

  const std::string& homeTrash() const { return homeTrash_; }

  // Moves the file, folder or link at `path` (absolute; a final link is
  // moved, never followed) into the Trash of its file system, recording
  // `deletedAt` as its deletion time.
  TrashMoveResult moveToTrash(const std::string& path, std::chrono::system_clock::time_point deletedAt) const noexcept;

  // The absolute original path recorded for the item at `location`, which
  // must lie directly in the "files/" folder of a Trash of the user's own
  // (see above); absent when no readable, well-formed info file (a plain
  // file, not a link) belongs to it, or the record holds a NUL. A relative
  // record is joined to the top folder of the Trash's file system.
  static std::optional<std::string> recordedOriginal(const std::string& location) noexcept;

  // Moves the item at `location` (as for recordedOriginal) back to
  // `original` (absolute), whose parent must exist, and drops its info file.
  // Never replaces anything: EEXIST when something lies at `original`. The
  // folders on the way to `original` are opened one at a time from "/"
  // (a FolderChain) and no link among them is followed, not even one that
  // was there all along: ELOOP, and nothing moves. EINVAL for a location
  // outside a Trash or an original that is relative or holds "." or "..".
  // 0 or the errno of the failing step; otherwise as restoreInto.
  static int restore(const std::string& location, const std::string& original) noexcept;

  // Moves the item at `location` (as for recordedOriginal) to `name` (one
  // component) in the last folder of `parent`, and drops its info file.
  // Never replaces anything (EEXIST). When a folder of `parent` is no
  // longer in its place after the move (moved, removed or swapped for a
  // link meanwhile), the item goes back to the Trash and the answer is
  // ESTALE: it never stays anywhere but at the path it is said to be at.
  // Back at `location` when that name is still free, else under a fresh
  // name of the same Trash, its info file (the item's record) made first
  // as for moveToTrash, and the record left at the old name dropped.
  // Should even that fail, it stays in the folder that was opened, and the
  // answer says where that folder is now when the system can tell.
  static TrashRestoreResult restoreInto(const std::string& location, const FolderChain& parent,
                                        const std::string& name) noexcept;

  // For tests: called by restoreInto with the item's location once it has
  // left the Trash, before its new place is checked. Not thread-safe; set
  // it before the restore starts, pass nullptr to remove.
  static void setMovedOutHookForTesting(std::function<void(const std::string& location)> hook);

 private:
  std::string homeTrash_;
};

// The system's text for an errno value.
std::string errorDescription(int error);

}  // namespace tw::platform
