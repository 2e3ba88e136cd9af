// AdminRemoval: removes protected items with administrator rights by
// running our root tool "twremove" through the privilege broker.
//
// The caller has already asked the broker (authorize() with requestText())
// and kept only the paths PathGuard allows. run() starts the tool with the
// scan root, the identity the map measured of it (always: the tool then
// refuses to act in any other folder that has taken the root's name, and
// through pkexec it acts in none without it), and
// the deletion-log folder, writes the paths to its standard input (each
// followed by a NUL byte, so no length limit and no name can split),
// closes it, and reads one outcome line per path from its standard output:
//   "<index> removed"          the tool removed it
//   "<index> removed <path>"   the same, naming what it removed as it
//                              reached it (lineSafePath's form; the tool
//                              says it when given the identity)
//   "<index> absent"           nothing was there (counts as removed)
//   "<index> refused <why>"    the tool's own checks refused it
//   "<index> failed <why>"     the removal failed part way or entirely
// where <index> counts the paths from 0 in the order given, and at most
// one line "log unwritten <why>" when the tool could not write the
// deletion log (it removes all the same). The tool checks every path
// again as root and writes the deletion log itself. Every reason read from
// the tool (<why>, and its words on standard error below) is kept in
// lineSafeText's form (Platform/PathText.hpp): a control in it, which a
// file's name may have brought, is escaped, so that it breaks no line it
// is shown or logged on.
//
// Then run() waits for the tool's exit status. The waits are bounded (the
// timeout, one hour by default: the system's password prompt and a large
// folder both take their time) and end early when `cancelled` answers
// true; the tool, which runs as root, cannot be killed from here, so the
// pipes are closed instead: the tool stops at its next outcome line.
//
// What comes back, for the paths given (none else, in the order given):
//   removed:  removed or absent by the tool's word, which stands whatever
//             lies at the path afterwards (the tool acted in the mapped
//             folder, reached by descriptor: one the user put at its path
//             meanwhile is no sign of what it did), and paths without an
//             outcome line that are gone from the disk, unless the tool's
//             exit status says it removed nothing (64 usage, 66 scan root
//             refused, 67 no such user): a path the user controls may
//             then look gone from here for reasons of the user's own;
//   reached:  for removed paths the tool named, the path it removed;
//   failures: every other path, with the tool's own reason: that of its
//             "refused" or "failed" line, else, for a tool that stopped,
//             the reason it gave on standard error ("twremove: <why>":
//             the scan root is no longer the folder that was mapped...),
//             else "administrator removal did not complete".
// When pkexec refused to run the tool (the prompt dismissed, access
// refused, no agent to ask, polkit unreachable or the action unknown:
// ElevationRefusal), nothing was run: status notAuthorized, `refusal`
// says which, both lists empty (the caller reports the items), and the
// caller should forget() that authorization. When the tool cannot be
// started at all: status notStarted, both lists empty.
//
// run() blocks: call it on a worker thread. Never throws except
// std::bad_alloc.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "App/Platform/ElevationRefusal.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

// One outcome line of the tool, parsed.
struct AdminRemovalOutcome {
  enum class Kind { removed, absent, refused, failed };
  size_t index = 0;
  Kind kind = Kind::failed;
  std::string detail;  // the tool's reason for refused and failed; empty otherwise
  std::string reached;  // removed: what the tool removed, when it said; empty otherwise

  friend bool operator==(const AdminRemovalOutcome&, const AdminRemovalOutcome&) = default;
};

// Parses one line (without its newline); nothing when it is not an outcome
// line: unknown word, index not a plain decimal number, a reason missing
// or given where none belongs, a removed path not absolute or not in
// lineSafePath's form. A reason comes back in lineSafeText's form.
std::optional<AdminRemovalOutcome> parseAdminRemovalLine(std::string_view line);
// The reason of a "log unwritten <why>" line, in lineSafeText's form;
// nothing for any other line.
std::optional<std::string> parseLogUnwrittenLine(std::string_view line);

enum class AdminRemovalStatus {
  completed,      // the tool ran and exited 0
  toolFailed,     // the tool ran but stopped with an error (bad arguments, scan root unusable...)
  notAuthorized,  // pkexec refused to run the tool; `refusal` says why
  notStarted,     // no authorization, no tool, or it could not be started
  cancelled,      // `cancelled` answered true before the tool finished
  timedOut,       // the timeout passed before the tool finished
};

struct AdminRemovalResult {
  AdminRemovalStatus status = AdminRemovalStatus::notStarted;
  std::vector<std::string> removed;
  std::vector<TrashFailure> failures;
  // Removed path -> the path the tool removed, for those it named.
  std::map<std::string, std::string> reached;
  // Set exactly when the status is notAuthorized.
  std::optional<ElevationRefusal> refusal;
  // Why the tool could not write the deletion log, when it said so.
  std::optional<std::string> logUnwritten;
  // The start of what pkexec and the tool wrote on standard error.
  std::string errors;
};

class AdminRemoval final {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The reason of every path the tool did not remove.
  static constexpr std::string_view incompleteReason = "administrator removal did not complete";
  // The broker's request sentence for `count` protected items.
  static QString requestText(size_t count);
  // Where the tool lies: "../libexec/tarnwick/twremove" beside the app's
  // program when installed, else the build tree's "../Sources/twremove/
  // twremove"; canonical, because polkit matches the installed path.
  static std::string defaultToolPath();

  // `logDirectory`: the deletion-log folder (TrashService's); the tool
  // writes there as the invoking user. `clock` (steady clock when empty)
  // measures the timeout.
  AdminRemoval(std::shared_ptr<AuthorizationBackend> backend, std::string toolPath, std::string logDirectory,
               std::chrono::milliseconds timeout = std::chrono::hours(1), Clock clock = {});

  AdminRemovalResult run(const std::string& scanRoot, const ScanRootIdentity& rootIdentity,
                         const std::vector<std::string>& paths, const Authorization& auth,
                         const std::function<bool()>& cancelled = {}) const;

  // The tool's arguments after the scope argument.
  std::vector<std::string> toolArguments(const std::string& scanRoot, const ScanRootIdentity& rootIdentity) const;

  // The reason a stopped tool gave on standard error: what follows
  // "twremove: " on its last such line in `errors`, cut short, controls
  // escaped; nothing when there is none.
  static std::optional<std::string> toolReason(std::string_view errors);

 private:
  std::shared_ptr<AuthorizationBackend> backend_;
  std::string toolPath_;
  std::string logDirectory_;
  std::chrono::milliseconds timeout_;
  Clock clock_;
};

}  // namespace tw
