// VizFlowView: the main window's content. It owns the window's flow model
// for its whole life and shows one screen for the model's phase:
//
//   choose, scanning   the start screen, in a card the window is fitted
//                      to (VizCardPlacement); the same screen stays while
//                      the scan runs, a new one comes with each return to
//                      choosing from another screen
//   expanding          the black shell the window grows around
//   viz                the map screen of the phase's root, at least
//                      1100 x 700; a new one for every new root
//
// When the stage cannot draw on this display (no OpenGL 3.3 core context,
// asked once at creation), VizMetalUnsupportedView replaces every screen
// for the life of the view; scans still run in the model.
//
// The screens come from the layers above (the start screen and the map
// screen), through `Screens`; the view knows none of them. While a scan
// is shown, and while the window grows, it lets the map screen get ready
// (Screens::prepareMap), so that the map's own start is short.
//
// Around the screen: a dark palette on black; the tuning console over the
// top-left corner while it is open (inset 16, above the screens) and its
// hot key installed when the view appears; while the undo centre holds a
// failure note, an alert with its title ("Couldn't undo everything" unless
// the note says what else failed), whose "OK" or any other dismissal
// clears the note; the flow's menu commands; the
// privilege broker's dialog, through Screens::brokerDialogHost; and, each
// time the view appears, the start-up task: the folder after the first
// "--viz-scan" argument (none when that is the last argument) is scanned,
// visibly and with the full build, under its last path component, when
// the model is choosing; otherwise nothing happens. A relative folder is
// taken from the working folder the app started in, so the map's root is
// the absolute path every cleanup is judged against.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Tree/VizNode.hpp"

class QMessageBox;
class QVBoxLayout;

namespace tw {

class VizCardPlacement;
class VizDebug;
class VizDebugConsoleHost;
class VizFlowMenuCommands;
class VizFlowModel;
class VizUndoCenter;

class VizFlowView final : public QWidget {
  Q_OBJECT

 public:
  struct Screens {
    // The start screen for choosing and scanning.
    std::function<QWidget*(VizFlowModel& model, QWidget* parent)> chooser;
    // The map screen of `root`.
    std::function<QWidget*(const VizNodePtr& root, VizFlowModel& model, QWidget* parent)> map;
    // Hangs the privilege broker's dialog (model.broker()) on the view;
    // called once, at creation.
    std::function<void(VizFlowView& view, VizFlowModel& model)> brokerDialogHost;
    // Takes the "--viz-scan" folder on the start screen shown for choosing,
    // which checks it and names what is wrong instead of scanning a folder
    // that cannot be read; empty: the folder is scanned at once.
    std::function<void(QWidget& chooser, const std::string& path)> startupScan;
    // Gets what a map screen needs ready before one is made (its stage's
    // shader programs); called, on a display the stage can draw on, each
    // time a scan starts to be shown and each time the window starts
    // growing towards a map. Must return at once.
    std::function<void()> prepareMap;
  };

  struct Options {
    VizFlowEnvironment environment;
    // Whether the stage can draw here; glCoreContextAvailable() when empty.
    std::function<bool()> gpuUsable;
    // The launch arguments; the application's when absent.
    std::optional<QStringList> arguments;
    // Given the model before any screen is made, so that what the first
    // screen starts (the start screen's prescan) already takes the roads
    // it sets (the daemon's seams); may be empty.
    std::function<void(VizFlowModel& model)> prepareModel;
  };

  static constexpr int kMapMinimumWidth = 1100;
  static constexpr int kMapMinimumHeight = 700;

  VizFlowView(VizUndoCenter& undo, VizDebug& debug, Screens screens, Options options = {}, QWidget* parent = nullptr);
  ~VizFlowView() override;

  VizFlowModel& model() const { return *model_; }
  VizFlowMenuCommands& menuCommands() const { return *menuCommands_; }
  bool gpuUsable() const noexcept { return gpuUsable_; }

  // The screen shown now, and the chooser's placement while it is shown.
  QWidget* screen() const { return screen_.data(); }
  VizCardPlacement* cardPlacement() const;
  // The undo-failure alert while it is shown.
  QMessageBox* undoAlert() const;

  // The folder after the first "--viz-scan", unless that is the last
  // argument: as given when absolute, else joined to `workingFolder`
  // (empty: the process's) and cleaned of "." and ".." (QDir::cleanPath).
  static std::optional<std::string> vizScanPath(const QStringList& arguments, const QString& workingFolder = {});
  // The start-up task, as run each time the view appears.
  void runStartupTask();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Shown { none, notice, chooser, shell, map };

  void showPhase();
  void replaceScreen(QWidget* screen, Shown kind);
  void syncUndoAlert();

  VizUndoCenter& undo_;
  VizDebug& debug_;
  Screens screens_;
  std::optional<QStringList> arguments_;
  VizFlowModel* model_ = nullptr;                // child object
  VizFlowMenuCommands* menuCommands_ = nullptr;  // child object
  VizDebugConsoleHost* console_ = nullptr;       // child object
  bool gpuUsable_ = true;
  bool appeared_ = false;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> screen_;
  Shown shown_ = Shown::none;
  bool choosing_ = false;  // the chooser shows the choose phase, not a scan
  VizNodePtr mapRoot_;
  QPointer<VizCardPlacement> placement_;
  QPointer<QMessageBox> alert_;
};

}  // namespace tw
