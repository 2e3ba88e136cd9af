// VizSceneScreen: the screen of the map phase. It owns the stage bridge
// for its whole life and stacks, from back to front:
//
//   stage      the GL stage, 1 pt in from every edge, filling the screen
//              behind the ledger, with its overlays above it (glass etch,
//              name pills, centre readout or treemap title, drag ghost,
//              denied placard: slots for their views)
//   chrome     a row along the top: the scene switcher centred and, while
//              the bridge shows the frame rate, the fps chip at the right
//   ledger     the ledger column at the right, L wide, 12 pt from top and
//              bottom, with the breadcrumb trail at its head, the action
//              row (VizLedgerStageActions) and the analysis feed, which
//              caps the outline while it shows
//   panels     the clean strip while results are open; the AI offer while
//              offered, idle and without results (fading in and out); the
//              hint banner at the top right; the scan note (VizScanNote)
//              at the bottom centre of the map while it has a note; the
//              duplicate chooser over a scrim while open with results
//              (slots for their views)
//   remedy     the hidden-space remedy over a black scrim at 55% while
//              the bridge's remedyBytes is set
//   curtain    black over everything until the stage's first frame
//
// Ledger width L = max(W - H - 12, 260) * 2/3 * 1.4 for a screen of
// W x H; the stage (and the overlays anchored to it) is told Le, which is
// 0 while the tuning console hides the ledger. The console's other
// switches hide the label overlays (hideLabels) and the chrome and banner
// (hideChrome). The window has no hidden title bar here, so the chrome row
// keeps its 12 pt top padding.
//
// Ties to the flow model: the analysis focuses light their nodes up on the
// stage; each change of the results session re-installs the results-mode
// hooks and switches the stage's results mode; Escape on the stage asks
// the screen first (closes the duplicate chooser, then the results
// session's countdown), and falls through to the stage otherwise. A failed
// run shows "Couldn't analyze" ("Try Again" or "OK"; any answer clears the
// error); an administrator scan that pkexec refused keeps this map and
// says why in "Couldn't scan as administrator"; while the model holds an AI preflight, the preflight sheet asks
// over the screen, window-modal; a provider change re-reads the provider
// status. A denied
// press shakes the screen and its placard goes 2 s later. The tuning
// console is linked to this screen's bridge while it is shown, and the
// stage menu commands act on it. The scene is the screen's: the switcher,
// the menu's check marks and the centre readout follow every change of it,
// whether the switcher or the menu asked.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/VizAnalyzeFeed.hpp"
#include "App/Map/VizHiddenSpaceRemedy.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageGestureTypes.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

class QDialog;
class QMessageBox;
class QVariantAnimation;

namespace tw {

struct AIAnalysisPreflight;
class VizBreadcrumbTrail;
class VizDebug;
class VizDuplicateChoicePanel;
class VizFlowModel;
class VizLedgerView;
class VizPathIndex;
class VizResultsSession;
class VizScanNote;
class VizStageBridge;
class VizStageMenuCommands;
class VizStageView;

class VizSceneScreen final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    VizRendererFactories factories = VizRendererFactories::shared();
    VizStageCoordinator::Clock clock = VizStageCoordinator::systemClock();
    // The remedy's breakdown (VolumeAccounting::hiddenBreakdown when empty).
    VizHiddenSpaceRemedy::BreakdownLoader loadBreakdown;
    // Rescans a root as administrator; empty while no such scan can start.
    std::function<void(const std::string& path, const std::string& name)> elevatedScan;
    // The tuning console (VizDebug::shared() when null).
    VizDebug* debug = nullptr;
    // Starts an AI analysis or a duplicate search of a root (the menu's
    // commands and the alert's "Try Again"); an empty requestAnalysis is
    // requestAIAnalysis on the screen's model, an empty requestDuplicates
    // requestFindDuplicates.
    std::function<void(const std::string& root)> requestAnalysis;
    std::function<void(const std::string& root)> requestDuplicates;
  };

  // The views of other parts placed over the stage, back to front.
  enum class StageOverlay { glassEtch, labels, centre, drag, denied };
  // Panels in the screen's stack.
  enum class Panel { sceneSwitcher, fpsChip, collector, aiOffer, hintBanner, scanNote, duplicateChooser };

  static constexpr double kLedgerFloor = 260;
  static constexpr double kChromeInset = 12;
  static constexpr double kScrimOpacity = 0.55;
  static constexpr int kShakeMs = 450;
  static constexpr int kDeniedHoldMs = 2000;
  static constexpr int kUnveilMs = 250;

  VizSceneScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent = nullptr);
  VizSceneScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent, Options options);
  ~VizSceneScreen() override;

  // L for a screen of `size`.
  static double ledgerWidth(QSizeF size);
  // The shake's horizontal offset at `travel`: three and a half sine
  // periods whose 10 pt amplitude falls to 0 over each whole step.
  static double shakeOffset(double travel);
  // The nodes the analysis looks at: each focus path resolved through
  // `index` (exact node or nearest ancestor in the scan root), in order,
  // each node once; paths that are absent or do not resolve drop out.
  static VizNodes spotlightNodes(const std::vector<VizAnalyzeFocus>& focuses, const VizPathIndex* index);

  VizStageView& stage() const { return *stage_; }
  const std::shared_ptr<VizStageBridge>& bridge() const { return bridge_; }
  VizStageMenuCommands& menuCommands() const { return *commands_; }
  const VizNodePtr& root() const noexcept { return root_; }
  VizSceneID scene() const noexcept { return scene_; }
  void setScene(VizSceneID scene);

  // L and Le at the current size.
  double ledgerColumnWidth() const;
  double stageLedgerWidth() const;
  // Where the chrome row's controls (the scene switcher, the fps chip) are
  // shown, in the screen's content.
  std::vector<QRect> chromeRects() const;
  // Null while the tuning console hides it.
  VizLedgerView* ledger() const;
  VizBreadcrumbTrail* trail() const;
  // The remedy panel while shown, else null.
  VizHiddenSpaceRemedy* remedy() const noexcept { return remedy_; }
  QWidget* remedyLayer() const noexcept { return remedyLayer_; }
  bool unveiled() const noexcept { return unveiled_; }
  // The "Couldn't analyze" alert while the model holds a run's error.
  QMessageBox* analyzeAlert() const;
  // The "Couldn't scan as administrator" alert, while shown after pkexec
  // refused a scan asked for from this map.
  QMessageBox* refusalAlert() const;
  // The scan note in its slot; null when another view holds it.
  VizScanNote* scanNote() const;
  QWidget* curtain() const noexcept { return curtain_; }
  int shakeTravel() const noexcept { return shakeTravel_; }

  // ---- Slots for the views of other parts ----------------------------------------
  // Each takes ownership; a widget given again replaces (and deletes) the
  // previous one. The screen shows and hides them as their state says.
  void setStageOverlay(StageOverlay overlay, QWidget* view);
  void setPanel(Panel panel, QWidget* view);

  // ---- Ties to the flow model -------------------------------------------------------
  // What Escape does before the stage's own handling; true when it was
  // taken (installed as the bridge's onEscape).
  bool routeEscape();
  // Points the results session's hooks at this stage and switches the
  // stage's results mode; run on every change of the results session.
  void installResultsHooks();
  // The four hooks of `session`, each holding the session, the bridge and
  // the model weakly and doing nothing once its object is gone (a commit
  // then completes with no records): tints changed re-reads the session's
  // tinted nodes into the stage, commit and restore cleaned nodes go to
  // the stage, a finished clean ends the duplicate review.
  static void installSessionHooks(const std::shared_ptr<VizResultsSession>& session,
                                  std::weak_ptr<VizStageBridge> bridge, QPointer<VizFlowModel> model);
  // The spotlights for the model's current focuses.
  void applySpotlights();
  // Rescans the root as administrator (the remedy's accounts action).
  void includeOtherAccounts();
  // The duplicate choice panel while shown, else null; built afresh each
  // time the chooser opens over an open plan (VizSceneScreenDuplicates.cpp).
  VizDuplicateChoicePanel* duplicateChooser() const;
  void syncDuplicateChooser();
  // The AI preflight sheet while the model holds a preflight, else null
  // (VizSceneScreenPreflight.cpp).
  QDialog* preflightSheet() const;
  // The sheet's start: records consent and the effort choice as asked,
  // clears the preflight and starts the analysis; nothing once the
  // preflight is gone.
  void confirmPreflight(std::optional<AIReasoningEffort> effort, bool alwaysUse);

 signals:
  // setScene() changed the scene, whichever control asked for it.
  void sceneChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void relayout();
  void syncPanels();
  void syncRemedy();
  void syncDebug();
  void attachLedgerAnalysis();
  void onDenied();
  void unveilIfPresented();
  void syncAnalyzeAlert();
  void showRefusal(const QString& note);
  void syncPreflightSheet();
  void placeCentred(QWidget* view, const QRect& area);

  VizNodePtr root_;
  QPointer<VizFlowModel> model_;
  Options options_;
  VizDebug& debug_;
  std::shared_ptr<VizStageBridge> bridge_;
  // The session the collector layer shows, kept while the layer lives: the
  // layer holds it by reference.
  std::shared_ptr<VizResultsSession> collectorSession_;
  VizSceneID scene_ = VizStageCoordinator::kFirstScene;
  int shakeTravel_ = 0;
  double shakeValue_ = 0;
  bool unveiled_ = false;
  bool shown_ = false;

  QWidget* content_ = nullptr;  // everything the shake moves
  VizStageView* stage_ = nullptr;
  std::array<QPointer<QWidget>, 5> overlays_{};
  QWidget* chrome_ = nullptr;
  std::array<QPointer<QWidget>, 7> panels_{};
  QWidget* chooserScrim_ = nullptr;
  bool chooserShown_ = false;
  QPointer<VizLedgerView> ledger_;
  QPointer<VizBreadcrumbTrail> trail_;
  QWidget* remedyLayer_ = nullptr;
  QPointer<VizHiddenSpaceRemedy> remedy_;
  QWidget* curtain_ = nullptr;
  QVariantAnimation* shake_ = nullptr;
  VizStageMenuCommands* commands_ = nullptr;
  QPointer<QMessageBox> analyzeAlert_;
  QPointer<QMessageBox> refusalAlert_;
  QPointer<QDialog> preflightSheet_;
  std::shared_ptr<const AIAnalysisPreflight> shownPreflight_;  // the one the sheet asks about
  std::optional<VizDeniedState> lastDenied_;
};

}  // namespace tw
