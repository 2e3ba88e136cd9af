// TarnwickCommands: the main window's menu bar, in this order:
//
//   File   the file command views, then "Quit" (Ctrl+Q)
//   Edit   the undo item of the undo centre ("Undo <step>", Ctrl+Z), the
//          edit command views, then the app's settings: "Settings…"
//          (Ctrl+,) and the toggle "Long-Click to Delete", bound to the
//          preference "tw.gesture.longClickDelete" (default off). Linux
//          desktops keep an app's settings at the end of its Edit menu, so
//          the items of the macOS app menu live there.
//   View   the view command views
//   Go     the go command views
//   Help   "Quillmoor Privacy Policy", which opens AppLinks::privacyPolicy()
//          in the browser
//
// "Settings…" is disabled while `openSettings` is empty; the main window
// gives it its settings window.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

#include "App/Stage/VizStageTypes.hpp"

class QAction;
class QMenu;
class QMenuBar;

namespace tw {

namespace platform {
class Preferences;
}

class VizMenuState;
class VizUndoCenter;

class TarnwickCommands final : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // Opens a link in the browser (vizOpenUrl when empty).
    std::function<void(const QUrl&)> openUrl;
    // Opens the settings window; the item is disabled while empty.
    std::function<void()> openSettings;
    // Ends the app (closes every window when empty).
    std::function<void()> quit;
    // Which scenes the stage can draw (the app's renderer table when empty).
    std::function<bool(VizSceneID)> canShow;
  };

  TarnwickCommands(QMenuBar& bar, VizMenuState& state, VizUndoCenter& undo,
                   std::shared_ptr<platform::Preferences> preferences, Hooks hooks = {});
  ~TarnwickCommands() override;

  QAction* longClickDelete() const { return longClickDelete_; }

 private:
  void readLongClickDelete();

  std::shared_ptr<platform::Preferences> preferences_;
  Hooks hooks_;
  QAction* longClickDelete_ = nullptr;
  int observer_ = 0;
};

}  // namespace tw
