// VizMenuState: what the menu bar knows of the window, so that its items
// can be enabled, checked and titled without a reference to the window,
// the flow model or the stage.
//
// Two values are published. `flow` is pushed by the flow's menu commands
// (VizFlowMenuCommands) from the window's phase; `stage` by the map's
// (VizStageMenuCommands) while a map is shown. Both compare memberwise and
// are announced only when they change. Leaving the map clears the stage:
// set() with any screen but `viz` puts `stage` back to its reset value.
// Nothing here is stored; every launch starts from the initial values.
//
// Main thread only.
#pragma once

#include <QObject>

#include <string>

#include "App/Stage/VizStageTypes.hpp"

namespace tw {

class VizMenuState final : public QObject {
  Q_OBJECT

 public:
  enum class Screen { chooser, scanning, transitioning, viz };

  struct Flow {
    Screen screen = Screen::chooser;
    bool canRescan = false;

    friend bool operator==(const Flow&, const Flow&) = default;
  };

  // The initial and reset value is every flag false and the first scene.
  struct Stage {
    bool onStage = false;
    VizSceneID scene = VizSceneID::sandburst;
    bool canDrillOut = false;
    bool canZoomIn = false;
    bool canDelete = false;
    bool planOpen = false;
    bool canOpenPlan = false;
    bool transcriptOpen = false;
    bool hasTranscript = false;
    bool canAnalyze = false;
    bool canFindDuplicates = false;
    bool analyzing = false;
    // Why the shown map could not be saved, which the items that need the
    // saved map say (VizSaveFailure::tooltip); empty when it was saved.
    std::string unsaved;

    friend bool operator==(const Stage&, const Stage&) = default;
  };

  // The app's state, made on first use.
  static VizMenuState& shared();

  explicit VizMenuState(QObject* parent = nullptr) : QObject(parent) {}

  const Flow& flow() const noexcept { return flow_; }
  const Stage& stage() const noexcept { return stage_; }

  // Publishes `flow` when it differs; then, unless its screen is `viz`,
  // resets the stage when it is not already reset.
  void set(const Flow& flow);
  // Publishes `stage` when it differs.
  void setStage(const Stage& stage);

 signals:
  void flowChanged();
  void stageChanged();

 private:
  Flow flow_;
  Stage stage_;
};

}  // namespace tw
