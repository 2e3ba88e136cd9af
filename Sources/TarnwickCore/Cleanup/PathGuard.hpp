// The one safety gate in front of every removal, move, replacement and live
// inspection of a path.
//
// isDeletable() is asked before anything is moved to the Trash, removed or
// replaced; isInspectable() before the live tools read anything from the
// disk. The answer is a plain yes or no: callers count or word a refusal
// themselves.
//
// A path is judged by where it lies, never by what a final symbolic link
// points to: its parent is resolved (realpath) and its own name appended,
// the "joined form". For deletion an entry that is not a symbolic link is
// judged a second time by its full canonical path, and only paths strictly
// below the canonical scan root pass. For inspection a final link is
// followed and the scan root itself is in scope. Nothing that does not
// resolve is refused for that alone: a vanished path is judged by its text.
//
// The tables hold the macOS locations and their Linux equivalents side by
// side; both layouts are refused on any system, so the guard needs no test
// of which one it runs on.
//
// A home, and its standard folders, may never be deleted: the homes in
// the users folders ("/Users/<name>", "/home/<name>") and the homes this
// machine knows wherever they lie (platform::knownHomes(): $HOME and the
// password database's people's, so /root, /var/home/<name>, a network
// path). Those are read once per process, on first use, each kept as
// given and, when it resolves, canonical, since a candidate path takes
// either form depending on whether its parents resolve.
//
// Never throws. Apart from those homes it keeps no state: safe to call
// from any thread at once. One isDeletable() call costs up to three
// realpath() calls and one lstat().
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class PathGuard final {
 public:
  PathGuard() = delete;

  // System locations: a path lies under one when it equals it or begins
  // with it and "/". Nothing under them is deletable or inspectable.
  static constexpr std::array<std::string_view, 21> blockedPrefixes{
      "/System", "/usr", "/bin", "/sbin", "/etc", "/private/etc", "/private/var/db", "/Library", "/cores", "/dev",
      "/Volumes",
      // Linux: boot files, kernel views, runtime state, libraries, package
      // databases and the snap store.
      "/boot", "/proc", "/sys", "/run", "/lib", "/lib32", "/lib64", "/libx32", "/var/lib", "/snap"};

  // Folders that may never be deleted themselves (exact match); their
  // contents are judged by the other rules.
  static constexpr std::array<std::string_view, 13> protectedContainers{
      "/Applications", "/Applications/Utilities", "/Users", "/Users/Shared", "/private", "/private/var",
      "/private/var/folders", "/private/tmp", "/opt", "/home",
      // Linux: root's home, the parent of /var/lib (removing it whole takes
      // the system's state with it) and the shared temporary folder, as
      // /private/var and /private/tmp are kept on a Mac.
      "/root", "/var", "/tmp"};

  // The folders that homes live in: "/Users/<name>" and "/home/<name>",
  // whoever the machine knows.
  static constexpr std::array<std::string_view, 2> homeParents{"Users", "home"};

  // Lower-case names of the standard folders directly inside a home; the
  // folders themselves are protected, not their contents.
  static constexpr std::array<std::string_view, 14> protectedHomeChildren{
      "applications", "desktop", "documents", "downloads", "library", "movies", "music", "pictures", "public",
      // Linux
      "videos", "templates", ".config", ".local", ".cache"};

  // True when `path` may be moved to the Trash, removed or replaced, given
  // the root the current scan was started with (as the caller has it, not
  // canonicalised).
  static bool isDeletable(std::string_view path, std::string_view scanRoot) noexcept;

  // The same with `knownHomes` (absolute paths) in place of the machine's
  // homes, each resolved anew at this call: for tests.
  static bool isDeletable(std::string_view path, std::string_view scanRoot,
                          const std::vector<std::string>& knownHomes) noexcept;

  // The same judged on the text alone: the path and the root are taken as
  // written (runs of "/" made one), nothing on the disk is looked at or
  // resolved, and only paths strictly below the root pass. For a caller
  // that reaches `path` itself from the folder `scanRoot` names through
  // real folders only, never through a link (the root removal tool): a
  // name the user led elsewhere is refused by that walk, and resolving it
  // here, as root, would answer differently for what lies behind it.
  static bool isDeletableAsWalked(std::string_view path, std::string_view scanRoot) noexcept;

  // True when `path` may be listed or examined by the live tools. Neither
  // bundles, nor protected containers, nor home folders are refused here.
  static bool isInspectable(std::string_view path, std::string_view scanRoot) noexcept;
};

}  // namespace tw
