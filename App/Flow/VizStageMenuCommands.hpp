// VizStageMenuCommands: the menu commands that act on a shown map. The map
// screen makes one for its stage and keeps it as long as it is on screen.
//
// Facts: whenever one of them may have changed (the stage's drill root,
// checked nodes and tree; the model's provider, snapshot, analysis and
// results state; the scene, for which the screen calls refresh() whatever
// control changed it) and once when the screen appears, the facts below
// are stored in VizMenuState's stage, only while the screen is shown. Nothing happens
// when it disappears: leaving the map resets the stage's facts
// (VizMenuState::set).
//
//   onStage            true
//   scene              the scene binding's value
//   canDrillOut        the drill root (else the root) has a visual parent
//   canZoomIn          zoomTarget() exists
//   canDelete          nodes are checked and no results session is open
//   planOpen           a results session is open
//   canOpenPlan        a results session is open, or the one the user hid
//                      belongs to this map's root
//   transcriptOpen     the model's analysis chat is open
//   hasTranscript      the model's analysis chat has rows
//   canAnalyze         the model can analyse this map's root now
//   canFindDuplicates  the model can search this map's root now
//   analyzing          the model reports an analysis status
//
// Targets, the paths the file commands act on: the checked nodes that are
// not inert and have no checked ancestor, largest first, without repeated
// paths; with none, the drill root's (else the root's) path unless that
// node is inert.
//
// Commands received through twMenuCommand while the screen is shown:
//   analyze, findDuplicates   the screen's actions
//   stop             cancels the analysis or duplicate search in flight
//   showInFinder     the targets in the file manager
//   quickLook        clears the preview path, or sets it to the first target
//   getInfo          the first target's properties, with the map's size
//                    of it when it is a real folder (vizMeasuredFolderBytes)
//   moveToTrash      the checked nodes to the Trash, unless results are open
//   copyPath         the targets, one per line, on the clipboard
//   showSandburst, showTreemap, showRadial   the scene binding, for a
//                    scene the stage can draw
//   cleanupPlan      hides the open results session, or shows again the
//                    one the user hid when it belongs to this map's root
//   transcript       opens or closes the analysis chat while it has rows
//   back, enclosingFolder   the stage drills out
//   zoomIn           drills to zoomTarget()
//   topLevel         drills to the root
// and nothing for the flow's commands.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizMenuState.hpp"
#include "App/Tree/VizNode.hpp"

class QWidget;

namespace tw {

class VizFlowModel;
class VizStageBridge;

class VizStageMenuCommands final : public QObject {
  Q_OBJECT

 public:
  // The shown scene, read and written by the map screen's switcher too.
  struct SceneBinding {
    std::function<VizSceneID()> get;
    std::function<void(VizSceneID)> set;
  };

  // What the map screen supplies.
  struct Actions {
    std::function<void()> analyze;
    std::function<void()> findDuplicates;
  };

  // Where the file commands reach beyond the window; empty members are the
  // desktop's own (the file manager, its properties window, the clipboard).
  struct Desktop {
    std::function<void(const std::vector<std::string>& paths)> showInFileManager;
    std::function<void(const std::string& path, std::optional<int64_t> measuredBytes)> getInfo;
    std::function<void(const QString& text)> copyText;
    // Whether the stage can draw a scene (the app's renderer table when
    // empty).
    std::function<bool(VizSceneID)> canShow;
  };

  // Applies itself to `screen`: lives as long as it and follows its being
  // shown.
  VizStageMenuCommands(VizFlowModel& model, std::shared_ptr<VizStageBridge> bridge, VizNodePtr root, SceneBinding scene,
                       Actions actions, QWidget* screen, VizMenuState& menu = VizMenuState::shared());
  ~VizStageMenuCommands() override;

  VizMenuState::Stage facts() const;
  VizNodePtr zoomTarget() const;
  std::vector<std::string> targets() const;
  // The nodes behind targets(), in their order, a repeated path's node
  // each time it comes.
  std::vector<VizNodePtr> targetNodes() const;
  // Keeps the first occurrence of each path, in order.
  static std::vector<std::string> dedup(std::vector<std::string> paths);

  void run(VizMenuCommand command);
  // Stores the facts when they differ and the screen is shown.
  void refresh();

  void setDesktop(Desktop desktop) { desktop_ = std::move(desktop); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void receive(const QString& name, const QVariant& object);
  bool screenShown() const;
  // The results session the user hid belongs to this map's root.
  bool hiddenPlanIsOurs() const;
  void showScene(VizSceneID scene);

  VizFlowModel& model_;
  std::shared_ptr<VizStageBridge> bridge_;
  VizNodePtr root_;
  SceneBinding scene_;
  Actions actions_;
  QPointer<QWidget> screen_;
  VizMenuState& menu_;
  Desktop desktop_;
};

}  // namespace tw
