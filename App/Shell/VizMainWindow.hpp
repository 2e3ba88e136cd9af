// VizMainWindow: the app's one main window. Its content is the flow view
// (VizFlowView, which owns the window's flow model, on black), with
// the shared undo centre and tuning console; its menu bar is
// TarnwickCommands over the shared menu state.
//
// The flow view shows the start screen (VizChooserView) for choosing and
// scanning, and, until the map screen exists, the bare stage
// (VizStageScreen) for a map. A "--viz-scan" folder goes through the start
// screen's check, which names a folder that cannot be read.
//
// Each time the window appears it runs its window task: the Full Disk
// Access onboarding and the repair of a stale helper registration belong
// there once they exist; until then the task is whatever `windowTask`
// says (nothing by default).
//
// Linux has one window definition where macOS picks one of three by
// system version: no window restoration, and the window takes its size
// from its content (the chooser's card placement, the expansion to the
// map).
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "App/Flow/VizFlowView.hpp"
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
    // The start screen's seams; empty members: the system's.
    VizChooserView::Options start;
  };

  explicit VizMainWindow(Options options = {}, QWidget* parent = nullptr);
  ~VizMainWindow() override;

  VizFlowView& flowView() const { return *flow_; }
  TarnwickCommands& commands() const { return *commands_; }

  // The screens the flow view shows for now.
  static VizFlowView::Screens screens(VizChooserView::Options start = {});

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  VizFlowView* flow_ = nullptr;
  TarnwickCommands* commands_ = nullptr;
  std::function<void(VizMainWindow&)> windowTask_;
  bool shown_ = false;
};

}  // namespace tw
