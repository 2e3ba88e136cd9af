// ReduceMotion: whether the desktop asks apps to keep motion down. Qt
// learns nothing of it, so it is read from the desktop's own setting:
//
//   GNOME  org.gnome.desktop.interface enable-animations, printed by
//          `gsettings get` (given at most kCommandTimeout): "false"
//          reduces motion
//   KDE    AnimationDurationFactor in the [KDE] group of kdeglobals: 0
//          reduces motion. The user's file ($XDG_CONFIG_HOME, else
//          ~/.config) overrides the system's ($XDG_CONFIG_DIRS, else
//          /etc/xdg).
//
// A desktop whose XDG_CURRENT_DESKTOP names KDE is asked through its file
// first, any other through GSettings first. A source without an answer (no
// command, schema, file or key, or a value that is not understood) passes
// to the other; when neither answers, motion is not reduced.
//
// current() answers the kept answer. Without one it reads the setting
// (refresh()) when called off the main thread; on the main thread, which a
// settings program must never hold, it starts that read on a thread of its
// own (one at a time) and answers "not reduced" until the read is kept.
// refresh() reads the setting where it is called, blocking its caller for
// at most kCommandTimeout, and keeps the answer: call it off the main
// thread. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class ReduceMotion final {
 public:
  // Where the setting is read; tests describe a desktop of their own.
  struct Desktop {
    std::string currentDesktop;  // as XDG_CURRENT_DESKTOP: names separated by ':'
    // What `gsettings get org.gnome.desktop.interface enable-animations`
    // printed; nothing when it did not run or failed.
    std::function<std::optional<std::string>()> gnomeAnimations;
    // The kdeglobals files, the system's first and the user's last, as one
    // text; nothing when there is none.
    std::function<std::optional<std::string>()> kdeGlobals;
  };

  static constexpr std::chrono::milliseconds kCommandTimeout{1000};

  ReduceMotion() = delete;

  // This session's desktop.
  static Desktop systemDesktop();

  // Whether to reduce motion according to GSettings' printed boolean;
  // nothing for any other text.
  static std::optional<bool> fromGnome(std::string_view printed);
  // According to the last AnimationDurationFactor of the [KDE] groups of
  // a kdeglobals text; nothing without one or for a value that is no
  // number.
  static std::optional<bool> fromKdeGlobals(std::string_view text);
  // The decision for `desktop` described above.
  static bool choose(const Desktop& desktop);

  static bool current();
  // Reads the setting again and answers the new value.
  static bool refresh();
  // Reads `desktop` instead of the system's from now on (nothing: the
  // system's again); the kept answer is forgotten, so the next current()
  // or refresh() reads anew.
  static void setDesktop(std::optional<Desktop> desktop);
};

}  // namespace tw
