// TCCPreflight: touches each privacy-guarded folder of the home once, in a
// fixed order, before a scan walks, so that any question the system asks
// about them comes up at the start, one folder at a time, while the app
// can name the folder concerned.
//
// It uses the least access there is: each folder is opened as a directory
// (read-only, close-on-exec) and closed again; nothing inside is listed,
// read or written, and a failed open is never retried.
//
// Linux asks no such questions. What stands in for the grant is the right
// to read the whole startup volume, other users' homes and root's folders
// included, which only a process allowed to bypass read permissions has
// (root, as a rule): the access probe answers "granted" exactly then. Every
// gate that asks whether the app may read everything (this preflight, the
// silent prescan of the startup volume) asks accessGranted(); tests install
// a probe that answers what they need.
//
// run() works on the caller's thread (a scan's background thread, never the
// main one); willAsk goes to the main thread through the given executor,
// queued before the folder is opened and not waited for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "App/Support/MainExecutor.hpp"

namespace tw {

class TCCPreflight final {
 public:
  TCCPreflight() = delete;

  struct GuardedFolder {
    std::string name;  // "Desktop", "Documents", "Downloads", "iCloud Drive"
    std::string path;

    friend bool operator==(const GuardedFolder&, const GuardedFolder&) = default;
  };

  // Answers whether the app may read every folder without being asked.
  using AccessProbe = std::function<bool()>;
  // Installs the probe; an empty one restores the default,
  // readsEverything().
  static void setAccessProbe(AccessProbe probe);
  static bool accessGranted();
  // Whether the calling thread may read and list every file and folder:
  // its effective capabilities hold CAP_DAC_READ_SEARCH or CAP_DAC_OVERRIDE.
  static bool readsEverything() noexcept;

  // Desktop, Documents, Downloads and iCloud Drive ("Library/Mobile
  // Documents") under `home`, in that order, those that exist.
  static std::vector<GuardedFolder> promptedFolders(const std::string& home);

  // With access granted: nothing, and willAsk is never called. Otherwise
  // each guarded folder in order: willAsk(name) is posted to `main`, then
  // the folder is opened and closed. Answers the paths whose open failed,
  // in folder order. `home` defaults to the user's real home.
  static std::vector<std::string> run(const std::function<void(const std::string& name)>& willAsk,
                                      MainExecutor& main);
  static std::vector<std::string> run(const std::function<void(const std::string& name)>& willAsk,
                                      MainExecutor& main, const std::string& home);
};

}  // namespace tw
