// VizDeleteGesture: tells the map screen that the user has deleted
// something by a gesture (a completed hold or a drop on the Trash chip),
// so that its hold-to-delete hint can retire.
//
// used() announces deleteGestureUsed() on the app-wide notifier unless the
// preference "tw.gesture.hintShown" is already true; the map screen sets
// that preference itself when it retires the hint. Main thread only.
#pragma once

#include <QObject>

namespace tw {

namespace platform {
class Preferences;
}

class VizDeleteGestureNotifier final : public QObject {
  Q_OBJECT

 public:
  static VizDeleteGestureNotifier& shared();

 signals:
  void deleteGestureUsed();
};

class VizDeleteGesture final {
 public:
  static constexpr const char* kHintShownKey = "tw.gesture.hintShown";

  VizDeleteGesture() = delete;

  // Reads the user's preferences.
  static void used();
  static void used(const platform::Preferences& preferences);
};

}  // namespace tw
