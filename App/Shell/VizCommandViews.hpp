// The menu bar's command views: the items of the File, Edit, View and Go
// menus that post VizMenuCommands, each enabled, checked and titled from
// VizMenuState alone (they hold no reference to the window).
//
//   File   "New Scan" Ctrl+N          newScan         the map is shown
//          "Scan Folder…" Ctrl+O      scanFolder      not scanning or growing
//          "Rescan" Ctrl+R            rescan          flow.canRescan
//          ---
//          "AI Analysis"              analyze         stage.canAnalyze
//          "Find Duplicates" Shift+Ctrl+D  findDuplicates  stage.canFindDuplicates
//          "Stop Scan" / "Stop Analysis" (while stage.analyzing) Ctrl+.
//                                     stop            scanning or analyzing
//          ---
//          "Show in File Manager" Shift+Ctrl+R
//                                     showInFinder    stage.onStage
//          "Quick Look" Ctrl+Y        quickLook       stage.onStage
//          "Get Info" Ctrl+I          getInfo         stage.onStage
//          "Move to Trash" Ctrl+Delete  moveToTrash   stage.canDelete
//   Edit   "Copy Path" Ctrl+Alt+C     copyPath        stage.onStage
//   View   "Sandburst" Ctrl+1, "Treemap" Ctrl+2, "Planets" Ctrl+3: checked
//          while that scene is shown, enabled on stage for a scene the
//          stage can draw; choosing one posts its command only when it
//          turns its check on
//          ---
//          "Scan Effect" ▸ "Searchlights" / "Sandworms": the preference
//          "VizScanEffectWorms" (false / true), written at once
//          ---
//          "Cleanup Plan" (checked: stage.planOpen; enabled:
//          stage.canOpenPlan) and "Analysis Transcript" (stage.transcriptOpen;
//          stage.hasTranscript) post on every choice; the handler toggles
//   Go     "Back" Ctrl+[, "Enclosing Folder" Ctrl+Up: stage.canDrillOut
//          "Zoom In" Ctrl+Down: stage.canZoomIn
//          ---
//          "Top Level": stage.canDrillOut
//
// The Command key of the original shortcuts is Ctrl here. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizMenuState.hpp"

class QAction;
class QActionGroup;
class QKeySequence;
class QMenu;

namespace tw {

namespace platform {
class Preferences;
}

// Calls `reread` on `receiver`'s thread, while it lives, after every change
// of the preference `key`, whoever made it (the tuning console writes the
// same keys as the menus). Answers the observer's token, 0 without a store.
int vizWatchPreference(const std::shared_ptr<platform::Preferences>& preferences, const char* key, QObject* receiver,
                       std::function<void()> reread);

// The items of one menu and how they follow the menu state.
class VizCommandView : public QObject {
  Q_OBJECT

 public:
  VizCommandView(QMenu& menu, VizMenuState& state);
  ~VizCommandView() override;

  // Reads the menu state again into every item.
  void refresh();

 protected:
  struct Item {
    QPointer<QAction> action;
    std::function<bool(const VizMenuState&)> enabled;
    std::function<bool(const VizMenuState&)> checked;   // empty: not checkable
    std::function<QString(const VizMenuState&)> title;  // empty: fixed
    std::function<QString(const VizMenuState&)> tooltip;  // empty: none
  };

  // An item that posts `command` when chosen; `titled` retitles it.
  QAction* item(const QString& title, const QKeySequence& shortcut, VizMenuCommand command,
                std::function<bool(const VizMenuState&)> enabled,
                std::function<QString(const VizMenuState&)> titled = nullptr);
  // An item of its own making, followed like the others.
  QAction* follow(QAction* action, std::function<bool(const VizMenuState&)> enabled,
                  std::function<bool(const VizMenuState&)> checked = nullptr,
                  std::function<QString(const VizMenuState&)> title = nullptr);
  // Gives the followed `action` the tooltip `tooltip` reads from the state
  // (none while it reads empty); the menu shows tooltips from then on.
  void explain(QAction* action, std::function<QString(const VizMenuState&)> tooltip);

  QMenu& menu_;
  VizMenuState& state_;

 private:
  std::vector<Item> items_;
};

class VizFileCommands final : public VizCommandView {
  Q_OBJECT

 public:
  VizFileCommands(QMenu& file, VizMenuState& state);
};

class VizEditCommands final : public VizCommandView {
  Q_OBJECT

 public:
  VizEditCommands(QMenu& edit, VizMenuState& state);
};

class VizViewCommands final : public VizCommandView {
  Q_OBJECT

 public:
  // `canShow` says which scenes the stage can draw.
  VizViewCommands(QMenu& view, VizMenuState& state, std::shared_ptr<platform::Preferences> preferences,
                  std::function<bool(VizSceneID)> canShow);
  ~VizViewCommands() override;

  // The check mark rule: a scene item posts only when it turns its check on.
  QAction* sceneItem(const QString& title, VizSceneID scene, VizMenuCommand command, const QString& key);
  QAction* panelItem(const QString& title, std::function<bool(const VizMenuState&)> showing,
                     std::function<bool(const VizMenuState&)> enabled, VizMenuCommand command);

 private:
  void readScanWorms();

  std::shared_ptr<platform::Preferences> preferences_;
  std::function<bool(VizSceneID)> canShow_;
  QAction* searchlights_ = nullptr;
  QAction* sandworms_ = nullptr;
  int observer_ = 0;
};

class VizGoCommands final : public VizCommandView {
  Q_OBJECT

 public:
  VizGoCommands(QMenu& go, VizMenuState& state);
};

}  // namespace tw
