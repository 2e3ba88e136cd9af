// VizMainWindow: the app's one main window. Its content is the flow view
// (VizFlowView, which owns the window's flow model, on black), with
// the shared undo centre and tuning console; its menu bar is
// TarnwickCommands over the shared menu state.
//
// The flow view shows the start screen (VizChooserView) for choosing and
// scanning, and the map screen (VizSceneScreen) for a map. A "--viz-scan"
// folder goes through the start screen's check, which names a folder that
// cannot be read.
//
// The menu's "Settings…" opens the settings window (SettingsView), one per
// main window, over the menus' preferences.
//
// Each time the window appears it runs its window task (whatever
// `windowTask` says; nothing by default) and, when the options give it a
// VizRootAccess, the repair of a helper registration that is enabled but
// silent (at most one per run). That VizRootAccess also gives the flow
// model its daemon probe, repair and registrar. Linux has no Full Disk
// Access to onboard.
//
// Linux has one window definition where macOS picks one of three by
// system version: no window restoration, and the window takes its size
// from its content (the chooser's card placement, the expansion to the
// map).
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "App/Flow/VizFlowView.hpp"
#include "App/Flow/VizRootAccess.hpp"
#include "App/Settings/SettingsEnvironment.hpp"
#include "App/Settings/SettingsView.hpp"
#include "App/Shell/TarnwickCommands.hpp"
#include "App/Start/VizChooserView.hpp"

namespace tw {

namespace platform {
class Preferences;
}

class VizMainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  struct Options {
    VizFlowView::Options flow;
    TarnwickCommands::Hooks commands;
    // The menus' preferences; the user's when empty.
    std::shared_ptr<platform::Preferences> preferences;
    std::function<void(VizMainWindow&)> windowTask;
    // The daemon's registration and repair; none: the model keeps its
    // defaults (no daemon) and nothing is repaired.
    std::shared_ptr<VizRootAccess> rootAccess;
    // The start screen's seams; empty members: the system's.
    VizChooserView::Options start;
    // The settings window's seams; empty members: the system's.
    SettingsEnvironment settings;
  };

  explicit VizMainWindow(Options options = {}, QWidget* parent = nullptr);
  ~VizMainWindow() override;

  VizFlowView& flowView() const { return *flow_; }
  TarnwickCommands& commands() const { return *commands_; }

  // Shows the settings window (made at the first call, kept while this
  // window lives) and brings it to the front: the menu's "Settings…"
  // unless the options give another opener.
  void openSettings();
  SettingsView* settingsWindow() const { return settings_; }

  // The screens the flow view shows for now.
  static VizFlowView::Screens screens(VizChooserView::Options start = {});

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  VizFlowView* flow_ = nullptr;
  TarnwickCommands* commands_ = nullptr;
  std::function<void(VizMainWindow&)> windowTask_;
  std::shared_ptr<VizRootAccess> rootAccess_;
  SettingsEnvironment settingsEnvironment_;
  QPointer<SettingsView> settings_;
  bool shown_ = false;
};

}  // namespace tw
