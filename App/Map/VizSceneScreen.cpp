/*
 * Builds the map screen from a stage view, a ledger column, chrome panels and covering layers, and
 * keeps them in step with the stage bridge, the flow model and the debug switches. The sync
 * methods take nothing from the signal that calls them: they read the current state afresh, so the
 * constructor can also run them by hand. Filling a slot ends in syncPanels, which decides
 * visibility, and then relayout, which decides geometry and stacking. Pushes to the map itself go
 * through the bridge's coordinator, which can be null and is tested before each use. The current
 * scene is kept in scene_ and changes through setScene, whose signal updates the switcher, the
 * menu and the centre overlay.
 */
#include "App/Map/VizSceneScreen.hpp"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>
#include <utility>

#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/DuplicatesRequest.hpp"
#include "App/Analysis/VizAIOfferPanel.hpp"
#include "App/Analysis/VizAnalysisFeed.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Chrome/VizCentreReadout.hpp"
#include "App/Map/Trash/VizDragGhost.hpp"
#include "App/Map/Chrome/VizFpsChip.hpp"
#include "App/Map/Chrome/VizGlassEtch.hpp"
#include "App/Map/Chrome/VizHintBanner.hpp"
#include "App/Map/Chrome/VizScanNote.hpp"
#include "App/Map/Ledger/VizLedgerSelectionStrip.hpp"
#include "App/Map/Ledger/VizLedgerStageActions.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"
#include "App/Results/VizCollectorLayer.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Map/Chrome/VizNamePills.hpp"
#include "App/Map/Chrome/VizSceneSwitcher.hpp"
#include "App/Map/Chrome/VizStagePlacard.hpp"
#include "App/Map/Trash/VizTrashChip.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizHeapTrim.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/VizPathBinding.hpp"
#include "App/Widgets/VizPreviewDismiss.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"

namespace tw {
namespace {

constexpr double kResultsPushThresholdMs = 80;

// A full-size layer of black at `opacity` that centres its one panel and
// keeps clicks from the views behind it.
class Scrim final : public QWidget {
 public:
  Scrim(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
  }

  // Swaps the centred panel. Deleting a layout item leaves its widget alone, so the old panel
  // stays a child of the scrim until its owner deletes it. Null just empties the grid.
  void hold(QWidget* panel) {
    auto* grid = static_cast<QGridLayout*>(layout());
    while (QLayoutItem* item = grid->takeAt(0)) delete item;
    if (panel) grid->addWidget(panel, 0, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity_)));
  }

 private:
  // Between 0 and 1, the range QColor::fromRgbF accepts.
  double opacity_;
};

// Changes only the window colour of the palette it is given. A widget paints that colour by itself
// only when autoFillBackground is on, so callers set both.
QPalette blackPalette(QPalette palette) {
  palette.setColor(QPalette::Window, Qt::black);
  return palette;
}

}  // namespace

VizSceneScreen::VizSceneScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent)
    : VizSceneScreen(std::move(root), model, parent, Options{}) {}

// debug_ is chosen by reading options_, and members are initialised in the order the class
// declares them, so options_ has to be declared ahead of debug_. The same holds for root_, whose
// value the body hands to the stage and the overlays.
VizSceneScreen::VizSceneScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent, Options options)
    : QWidget(parent),
      root_(std::move(root)),
      model_(&model),
      options_(std::move(options)),
      debug_(options_.debug ? *options_.debug : VizDebug::shared()),
      bridge_(std::make_shared<VizStageBridge>()) {
  setPalette(blackPalette(palette()));
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);

  // Parent of all that moves when a denial shakes the map: stage, ledger, panels and scrims. The
  // shake shifts this one widget, so its children keep their own geometry.
  content_ = new QWidget(this);
  stage_ = new VizStageView(root_, bridge_, options_.factories, options_.clock, content_);

  // Quick Look: our preview panel follows the bridge's preview path, and a
  // click anywhere else in the app closes it without acting on the map.
  const VizPathBinding preview = VizPathBinding::of(bridge_.get(), &VizStageBridge::previewPath,
                                                    &VizStageBridge::setPreviewPath, &VizStageBridge::previewPathChanged);
  VizPreviewPanel::present(this, preview);
  dismissPreviewOnOutsideClick(this, preview);

  chooserScrim_ = new Scrim(kScrimOpacity, content_);
  chooserScrim_->hide();

  // A child of the screen and not of content_, so the shake leaves it in place and no gap opens at
  // an edge while it still covers the map.
  curtain_ = new QWidget(this);
  curtain_->setPalette(blackPalette(curtain_->palette()));
  curtain_->setAutoFillBackground(true);

  // Animates the travel linearly; the swing and its fading come from shakeOffset. The last value
  // is stored because relayout positions content_ from it too, and a resize during a shake would
  // otherwise snap the map back to zero.
  shake_ = new QVariantAnimation(this);
  shake_->setDuration(kShakeMs);
  shake_->setEasingCurve(QEasingCurve::Linear);
  connect(shake_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shakeValue_ = value.toDouble();
    content_->move(static_cast<int>(std::lround(shakeOffset(shakeValue_))), 0);
  });

  // Unless the caller gives its own, the menu command and "Try Again" take
  // the app's one road into an analysis.
  if (!options_.requestAnalysis) {
    // The guarded pointer turns the request into a no-op if the model is destroyed before the
    // callback runs. This default has to be filled in before the menu actions are built below,
    // since they are only set when a callback exists.
    options_.requestAnalysis = [held = QPointer<VizFlowModel>(&model)](const std::string& root) {
      if (held) requestAIAnalysis(*held, root);
    };
  }
  // Likewise the menu's duplicate search.
  if (!options_.requestDuplicates) {
    options_.requestDuplicates = [held = QPointer<VizFlowModel>(&model)](const std::string& root) {
      if (held) requestFindDuplicates(*held, root);
    };
  }
  VizStageMenuCommands::SceneBinding scene;
  scene.get = [this] { return scene_; };
  scene.set = [this](VizSceneID next) { setScene(next); };
  // The actions look up options_ and root_ on this screen when they are triggered, so they hold a
  // bare this. The commands object is a child of the screen and is destroyed with it.
  VizStageMenuCommands::Actions actions;
  if (options_.requestAnalysis) actions.analyze = [this] { options_.requestAnalysis(root_->path); };
  if (options_.requestDuplicates) actions.findDuplicates = [this] { options_.requestDuplicates(root_->path); };
  commands_ = new VizStageMenuCommands(model, bridge_, root_, std::move(scene), std::move(actions), this);

  VizStageBridge* bridge = bridge_.get();
  connect(bridge, &VizStageBridge::remedyBytesChanged, this, &VizSceneScreen::syncRemedy);
  connect(bridge, &VizStageBridge::deniedChanged, this, &VizSceneScreen::onDenied);
  connect(bridge, &VizStageBridge::showFpsChanged, this, &VizSceneScreen::syncPanels);
  connect(bridge, &VizStageBridge::firstFramePresentedChanged, this, &VizSceneScreen::unveilIfPresented);
  // The first frame, a drill and a change of the tree (a deletion, its
  // undo, a folder's files loaded) each end in a scene rebuild that drops
  // its old arrays; the heap gives them back once the stage has settled.
  for (auto changed : {&VizStageBridge::firstFramePresentedChanged, &VizStageBridge::drillRootChanged,
                       &VizStageBridge::treeVersionChanged}) {
    connect(bridge, changed, this, [] { VizHeapTrim::shared().request(); });
  }
  connect(&model, &VizFlowModel::analyzeFocusesChanged, this, &VizSceneScreen::applySpotlights);
  connect(&model, &VizFlowModel::resultsSessionChanged, this, &VizSceneScreen::installResultsHooks);
  for (auto changed : {&VizFlowModel::aiOfferVisibleChanged, &VizFlowModel::analyzeStatusChanged,
                       &VizFlowModel::duplicateChooserOpenChanged, &VizFlowModel::duplicateReviewChanged}) {
    connect(&model, changed, this, &VizSceneScreen::syncPanels);
  }
  connect(&model, &VizFlowModel::analyzeErrorChanged, this, &VizSceneScreen::syncAnalyzeAlert);
  connect(&model, &VizFlowModel::elevatedScanRefused, this, &VizSceneScreen::showRefusal);
  for (auto changed : {&VizFlowModel::duplicateChooserOpenChanged, &VizFlowModel::duplicateReviewChanged,
                       &VizFlowModel::resultsSessionChanged}) {
    connect(&model, changed, this, &VizSceneScreen::syncDuplicateChooser);
  }
  connect(&model, &VizFlowModel::analysisPreflightChanged, this, &VizSceneScreen::syncPreflightSheet);
  // One signal carries the notifications by name, so the slot filters for the provider change and
  // lets the rest pass.
  connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name) {
    if (name == QLatin1String(AppNotifications::twProviderChanged) && model_) model_->refreshProviderStatus();
  });
  connect(&debug_, &VizDebug::hideLabelsChanged, this, &VizSceneScreen::syncDebug);
  connect(&debug_, &VizDebug::hideLedgerChanged, this, &VizSceneScreen::syncDebug);
  connect(&debug_, &VizDebug::hideChromeChanged, this, &VizSceneScreen::syncDebug);

  // The chrome of the stage: fps chip, hint banner, drag ghost and placard.
  setPanel(Panel::fpsChip, new VizFpsChipLive(bridge_->frame()));
  setPanel(Panel::hintBanner, new VizDeleteHintBanner());
  setPanel(Panel::aiOffer, new VizAIOfferPanel(model));
  // Why this map's scan ran without the whole-disk scanner, which a small
  // volume scanned too fast for the start screen to tell, and that the map
  // could not be saved.
  auto* note = new VizScanNote(model, root_->path);
  connect(note, &VizScanNote::presentChanged, this, &VizSceneScreen::syncPanels);
  setPanel(Panel::scanNote, note);
  setStageOverlay(StageOverlay::drag, new VizDragOverlay(*bridge_));
  setStageOverlay(StageOverlay::denied, new VizDeniedOverlay(*bridge_));

  // The scene switcher, and the level's name and size over the map.
  auto* switcher = new VizSceneSwitcher({[this] { return scene_; }, [this](VizSceneID next) { setScene(next); }},
                                        debug_.store(), bridge_);
  setPanel(Panel::sceneSwitcher, switcher);
  // The overlay gets functions rather than values for the scene, the ledger width, the
  // hidden-chrome switch and the chrome rectangles, so it reads what holds at the moment it asks.
  auto* centre = new VizCentreOverlay({bridge_, root_, [this] { return scene_; }, [this] { return stageLedgerWidth(); },
                                       [this] { return debug_.hideChrome(); }, [this] { return chromeRects(); }});
  setStageOverlay(StageOverlay::centre, centre);
  // The renderer's name pills and the hovered treemap folder's etched name.
  setStageOverlay(StageOverlay::labels, VizLabelsLayer::overlay(bridge_));
  setStageOverlay(StageOverlay::glassEtch, VizGlassEtchMark::overlay(bridge_));
  // The switcher, the menu and the centre follow the scene whichever of
  // them changed it.
  connect(this, &VizSceneScreen::sceneChanged, switcher, &VizSceneSwitcher::syncScene);
  connect(this, &VizSceneScreen::sceneChanged, centre, &VizCentreOverlay::syncScene);
  connect(this, &VizSceneScreen::sceneChanged, commands_, &VizStageMenuCommands::refresh);
  connect(&debug_, &VizDebug::hideChromeChanged, centre, &VizCentreOverlay::sync);

  // A denial already on the bridge counts as seen, so the screen does not shake for it on its next
  // change signal.
  lastDenied_ = bridge_->denied();
  // Signals report only later changes, so whatever state already stands is applied once by hand.
  // syncDebug goes first because it creates the ledger and its trail.
  syncDebug();
  syncRemedy();
  installResultsHooks();
  applySpotlights();
  unveilIfPresented();
  syncAnalyzeAlert();
  syncPreflightSheet();
  syncDuplicateChooser();
}

VizSceneScreen::~VizSceneScreen() {
  // The stage and the panels go after this body, and may still announce
  // on the bridge or the model while they do.
  QObject::disconnect(bridge_.get(), nullptr, this, nullptr);
  if (model_) QObject::disconnect(model_.data(), nullptr, this, nullptr);
  QObject::disconnect(&debug_, nullptr, this, nullptr);
  QObject::disconnect(&AppNotifications::shared(), nullptr, this, nullptr);
  // Stopped while content_ still exists, since each animation step moves it.
  shake_->stop();
  bridge_->onEscape = nullptr;
  // setPanel also runs syncPanels and relayout, which is fine here because the child widgets are
  // destroyed only after this body. collectorSession_ is a member and still holds the session at
  // this point.
  setPanel(Panel::collector, nullptr);  // before the session it shows is let go
  debug_.detachBridge(bridge_.get());
}

// ---- Derived values ------------------------------------------------------------------

double VizSceneScreen::ledgerWidth(QSizeF size) {
  // Takes the width left beside a square as tall as the window, less 12, and scales it by 2/3 and
  // then 1.4, about 0.933 together. A 1440 by 900 window leaves 528 and gives 492.8, provided
  // kLedgerFloor is not above 528. The floor applies before the scaling, so the narrowest result
  // is about 0.933 times the floor.
  return std::max(size.width() - size.height() - 12, kLedgerFloor) * 0.6666666666666666 * 1.4;
}

// Only the fraction of travel counts, so each whole step is one complete shake that starts and
// ends at 0. Within a step the sine passes seven half waves while the factor 1 - t shrinks the 10
// point swing. At travel 2.5, t is 0.5, the sine of 3.5 pi is -1, and the offset is -5.
double VizSceneScreen::shakeOffset(double travel) {
  const double t = travel - std::floor(travel);
  return std::sin(std::numbers::pi * t * 7) * 10 * (1 - t);
}

// Keeps the order of the focuses and drops those without a path, those the index can't resolve and
// repeats. Repeats are judged by node and not by path text, so two paths that resolve to one node
// give one entry. Paths A, none, B, A give the nodes of A and B. A null index gives an empty list.
VizNodes VizSceneScreen::spotlightNodes(const std::vector<VizAnalyzeFocus>& focuses, const VizPathIndex* index) {
  VizNodes nodes;
  if (!index) return nodes;
  std::unordered_set<const VizNode*> taken;
  for (const VizAnalyzeFocus& focus : focuses) {
    if (!focus.path) continue;
    VizNodePtr node = index->resolve(*focus.path);
    if (!node || !taken.insert(node.get()).second) continue;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

VizLedgerView* VizSceneScreen::ledger() const { return ledger_.data(); }

VizBreadcrumbTrail* VizSceneScreen::trail() const { return trail_.data(); }

double VizSceneScreen::ledgerColumnWidth() const { return ledgerWidth(QSizeF(size())); }

// Rectangles in content_ coordinates. isHidden looks at a widget's own flag, so a panel that
// syncPanels has set visible counts even before the screen itself is shown.
std::vector<QRect> VizSceneScreen::chromeRects() const {
  std::vector<QRect> rects;
  for (Panel panel : {Panel::sceneSwitcher, Panel::fpsChip}) {
    if (QWidget* view = panels_[static_cast<size_t>(panel)]; view && !view->isHidden())
      rects.push_back(view->geometry());
  }
  return rects;
}

// The width the map must leave free, which is 0 when the ledger is switched off. It is derived
// from the debug switch and not from ledger_, so it is right even before the ledger has been
// created.
double VizSceneScreen::stageLedgerWidth() const { return debug_.hideLedger() ? 0 : ledgerColumnWidth(); }

// Returning early on an unchanged scene stops a listener that sets the same scene again from
// looping. scene_ is stored before the signal goes out because the switcher, the menu and the
// centre overlay read it back through their getters.
void VizSceneScreen::setScene(VizSceneID scene) {
  if (scene == scene_) return;
  scene_ = scene;
  stage_->setScene(scene);
  if (ledger_) ledger_->setScene(scene);
  // The treemap shows its own back pill on the map.
  if (trail_) trail_->setBackPill(scene != VizSceneID::treemap);
  emit sceneChanged();
}

// ---- Layout ------------------------------------------------------------------------------

void VizSceneScreen::placeCentred(QWidget* view, const QRect& area) {
  const QSize hint = view->sizeHint().boundedTo(area.size());
  view->setGeometry(QRect(area.x() + (area.width() - hint.width()) / 2,
                          area.y() + (area.height() - hint.height()) / 2, hint.width(), hint.height()));
}

// Computes every position from the current window size and slots, so it can be called again after
// any change. Order matters inside: the ledger is placed before the banner and the scan note,
// which read its geometry. It sets no visibility except by leaving that to syncPanels.
void VizSceneScreen::relayout() {
  const int w = width();
  const int h = height();
  content_->setGeometry(static_cast<int>(std::lround(shakeOffset(shakeValue_))), 0, w, h);
  curtain_->setGeometry(0, 0, w, h);

  // The stage fills the screen behind the ledger, 1 pt in from each edge.
  const QRect stageRect(1, 1, std::max(0, w - 2), std::max(0, h - 2));
  stage_->setGeometry(stageRect);
  stage_->setLedgerWidth(stageLedgerWidth());
  // The overlays get exactly the stage's rectangle, so a point has the same coordinates in an
  // overlay as in the stage.
  for (const QPointer<QWidget>& overlay : overlays_) {
    if (overlay) overlay->setGeometry(stageRect);
  }

  // The chrome row: the switcher centred, the fps chip at the right.
  const int inset = static_cast<int>(kChromeInset);
  // The row is as tall as its tallest member, and shorter ones are centred in it. With hints of 28
  // and 20 the row is 28 and the lower panel starts 4 further down. Hidden panels count too, so
  // the row keeps its height when the chrome is switched off.
  int rowHeight = 0;
  for (Panel panel : {Panel::sceneSwitcher, Panel::fpsChip}) {
    if (QWidget* view = panels_[static_cast<size_t>(panel)]) rowHeight = std::max(rowHeight, view->sizeHint().height());
  }
  if (QWidget* switcher = panels_[static_cast<size_t>(Panel::sceneSwitcher)]) {
    const QSize hint = switcher->sizeHint();
    switcher->setGeometry((w - hint.width()) / 2, inset + (rowHeight - hint.height()) / 2, hint.width(),
                          hint.height());
  }
  if (QWidget* chip = panels_[static_cast<size_t>(Panel::fpsChip)]) {
    const QSize hint = chip->sizeHint();
    chip->setGeometry(w - inset - hint.width(), inset + (rowHeight - hint.height()) / 2, hint.width(), hint.height());
  }

  // Rounded to whole points once and used for both the width and the left edge, so the right edge
  // stays 1 in from the window. At 1440 by 900 the 492.8 becomes 493 and the ledger starts at 946.
  const int ledgerWidthPoints = static_cast<int>(std::lround(ledgerColumnWidth()));
  if (ledger_) {
    ledger_->setLedgerWidth(ledgerWidthPoints);
    ledger_->setGeometry(w - 1 - ledgerWidthPoints, inset, ledgerWidthPoints, std::max(0, h - 2 * inset));
  }
  if (QWidget* banner = panels_[static_cast<size_t>(Panel::hintBanner)]) {
    // The top-right corner of the map, which ends where the ledger begins
    // and starts below the chrome row: over either it would hide their
    // chips.
    const QSize hint = banner->sizeHint();
    // Without a ledger the map reaches to the window's edge. The max below keeps the banner's left
    // edge on screen when the map is narrower than the banner.
    const int right = ledger_ ? ledger_->geometry().left() - inset : w - inset;
    banner->setGeometry(std::max(inset, right - hint.width()), inset + rowHeight + inset, hint.width(),
                        hint.height());
  }
  if (QWidget* note = panels_[static_cast<size_t>(Panel::scanNote)]) {
    // The bottom of the map, centred between its left edge and the ledger.
    const int right = ledger_ ? ledger_->geometry().left() - inset : w - inset;
    const int room = std::max(0, right - 2 * inset);
    const int width = std::min(note->sizeHint().width(), room);
    // The height depends on the width finally granted, so it is asked for after the width has been
    // limited. The note is then placed upwards from the bottom edge.
    const int height = note->heightForWidth(width);
    note->setGeometry(inset + (room - width) / 2, h - inset - height, width, height);
  }
  if (QWidget* offer = panels_[static_cast<size_t>(Panel::aiOffer)]) placeCentred(offer, QRect(0, 0, w, h));
  if (QWidget* collector = panels_[static_cast<size_t>(Panel::collector)]) collector->setGeometry(0, 0, w, h);
  chooserScrim_->setGeometry(0, 0, w, h);
  if (remedyLayer_) remedyLayer_->setGeometry(0, 0, w, h);

  // Front to back: remedy, chooser, banner, scan note, AI offer, clean
  // strip, ledger, chrome, overlays, stage.
  stage_->lower();
  // raise puts a widget above its siblings, so this runs from back to front, the reverse of the
  // list above. A new child of content_ needs its place in this sequence, or it ends up wherever
  // the other raises leave it.
  for (const QPointer<QWidget>& overlay : overlays_) {
    if (overlay) overlay->raise();
  }
  for (Panel panel : {Panel::sceneSwitcher, Panel::fpsChip}) {
    if (QWidget* view = panels_[static_cast<size_t>(panel)]) view->raise();
  }
  if (ledger_) ledger_->raise();
  for (Panel panel : {Panel::collector, Panel::aiOffer, Panel::scanNote, Panel::hintBanner}) {
    if (QWidget* view = panels_[static_cast<size_t>(panel)]) view->raise();
  }
  chooserScrim_->raise();
  if (remedyLayer_) remedyLayer_->raise();
  // Stacked against content_ and not against the panels, as it belongs to the screen itself.
  curtain_->raise();
}

void VizSceneScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// ---- Slots -------------------------------------------------------------------------------

void VizSceneScreen::setStageOverlay(StageOverlay overlay, QWidget* view) {
  // The slot owns its view: a replaced view is deleted here, and the guarded pointer becomes null
  // if the view is destroyed elsewhere. Passing the view already held does nothing, which keeps it
  // from being deleted and then stored again.
  QPointer<QWidget>& slot = overlays_[static_cast<size_t>(overlay)];
  if (slot == view) return;
  delete slot.data();
  slot = view;
  if (view) {
    view->setParent(content_);
    // The etch, the drag ghost and the placard only show; clicks reach the stage.
    if (overlay == StageOverlay::glassEtch || overlay == StageOverlay::drag || overlay == StageOverlay::denied) {
      view->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
  }
  // setParent hides a widget, so a new view appears only once syncPanels has set its visibility.
  syncPanels();
  relayout();
}

// Works like setStageOverlay, except that the duplicate chooser lives inside its scrim instead of
// directly in content_. The scrim's grid is emptied before the old chooser is deleted, and the new
// one is added after it has been given its parent.
void VizSceneScreen::setPanel(Panel panel, QWidget* view) {
  QPointer<QWidget>& slot = panels_[static_cast<size_t>(panel)];
  if (slot == view) return;
  if (panel == Panel::duplicateChooser) static_cast<Scrim*>(chooserScrim_)->hold(nullptr);
  delete slot.data();
  slot = view;
  if (view) {
    if (panel == Panel::duplicateChooser) {
      view->setParent(chooserScrim_);
      static_cast<Scrim*>(chooserScrim_)->hold(view);
    } else {
      view->setParent(content_);
    }
  }
  syncPanels();
  relayout();
}

// Sets the visibility of panels and overlays from the debug switches, the bridge and the model.
// Empty slots are skipped, and a missing model counts as no results and no offer. It moves
// nothing, so a caller that changes a slot has to run relayout as well.
void VizSceneScreen::syncPanels() {
  const bool chrome = !debug_.hideChrome();
  const bool labels = !debug_.hideLabels();
  const bool results = model_ && model_->resultsSession();
  auto show = [this](Panel panel, bool visible) {
    if (QWidget* view = panels_[static_cast<size_t>(panel)]) view->setVisible(visible);
  };
  // The chrome row stays laid out when hidden: invisible and deaf to clicks.
  show(Panel::sceneSwitcher, chrome);
  show(Panel::fpsChip, chrome && bridge_->showFps());
  show(Panel::hintBanner, chrome);
  if (VizScanNote* note = scanNote()) note->setVisible(chrome && note->present());
  // The collector shows and hides itself (only while the card is up), so
  // that it never covers the map otherwise.
  if (!results) show(Panel::collector, false);
  // The offer enters and leaves with an opacity transition.
  if (QWidget* offer = panels_[static_cast<size_t>(Panel::aiOffer)]) {
    // The offer gives way to a running analysis and to open results, even while the model still
    // wants it visible.
    VizOpacityTransition::of(*offer).setPresented(model_ && model_->aiOfferVisible() && !model_->analyzeStatus() &&
                                                  !results);
  }
  // The scrim covers the whole map and takes its clicks, so it shows only when the open flag, the
  // review, a results session and the chooser panel are all there. If the session ends while the
  // flag is still set, the scrim goes.
  const bool chooser = model_ && model_->duplicateChooserOpen() && model_->duplicateReview() && results &&
                       panels_[static_cast<size_t>(Panel::duplicateChooser)];
  chooserScrim_->setVisible(chooser);

  auto overlay = [this](StageOverlay which) { return overlays_[static_cast<size_t>(which)].data(); };
  for (StageOverlay which : {StageOverlay::glassEtch, StageOverlay::labels, StageOverlay::centre}) {
    if (QWidget* view = overlay(which)) view->setVisible(labels);
  }
  // The drag ghost and the placard come and go inside their layers.
  for (StageOverlay which : {StageOverlay::drag, StageOverlay::denied}) {
    if (QWidget* view = overlay(which)) view->setVisible(true);
  }
}

void VizSceneScreen::syncDebug() {
  const bool wantLedger = !debug_.hideLedger();
  // The ledger exists only while it is switched on. Each time it is switched on again it is built
  // from the present scene and width, and a call that finds it in the wanted state skips to the
  // sync below.
  if (wantLedger && !ledger_) {
    const int width = static_cast<int>(std::lround(ledgerColumnWidth()));
    ledger_ = new VizLedgerView(*bridge_, root_, model_.data(), scene_, width, content_);
    trail_ = new VizBreadcrumbTrail(*bridge_, root_, scene_ != VizSceneID::treemap, ledger_->actionsHost(),
                                    ledger_->selectionStrip());
    ledger_->setTrail(trail_);
    ledger_->setBottomRow(vizTrashChipRow(*bridge_, this));
    if (model_) attachLedgerAnalysis();
    ledger_->show();
  } else if (!wantLedger && ledger_) {
    // ledger_ is not cleared by hand: the guarded pointer turns null with the delete, and relayout
    // tests it right afterwards.
    delete ledger_.data();
  }
  syncPanels();
  relayout();
}

// Needs both ledger_ and model_, which syncDebug makes sure of before the call. The request
// callbacks hold a guarded pointer to the screen and look up the options when they run.
void VizSceneScreen::attachLedgerAnalysis() {
  // The action row and the analysis feed; runs start the way the menu's
  // commands do.
  const QPointer<VizSceneScreen> self(this);
  VizLedgerStageActions::Requests requests;
  requests.analysis = [self](VizFlowModel&, const std::string& root) {
    if (self && self->options_.requestAnalysis) self->options_.requestAnalysis(root);
  };
  requests.duplicates = [self](VizFlowModel&, const std::string& root) {
    if (self && self->options_.requestDuplicates) self->options_.requestDuplicates(root);
  };
  ledger_->setStageActions(VizLedgerStageActions::factory(*model_, root_->path, std::move(requests)));
  auto* feed = new VizAnalysisFeed(*model_, root_->path);
  ledger_->setFeed(feed);
  // The feed announces only changes, so its present state is handed over once before the signal is
  // connected.
  ledger_->setFeedShowing(VizAnalysisFeed::isShowing(*model_));
  connect(feed, &VizAnalysisFeed::showingChanged, ledger_.data(), &VizLedgerView::setFeedShowing);
}

// ---- The remedy ------------------------------------------------------------------------

void VizSceneScreen::syncRemedy() {
  const std::optional<int64_t> bytes = bridge_->remedyBytes();
  if (remedyLayer_ && (!bytes || !remedy_ || remedy_->property("bytes").toLongLong() != *bytes)) {
    // Closed from inside the panel's own click: it goes once that returns.
    remedyLayer_->hide();
    remedyLayer_->deleteLater();
    remedyLayer_ = nullptr;
    remedy_ = nullptr;
  }
  if (!bytes || remedyLayer_) return;

  VizHiddenSpaceRemedy::Inputs in;
  in.bytes = *bytes;
  in.rootPath = root_->path;
  if (model_) {
    in.unreadable = model_->unreadable();
    in.unreadableCount = model_->unreadableCount();
    in.scannedAsAdministrator = model_->elevatedScans().count(root_->path) != 0;
  }
  std::weak_ptr<VizStageBridge> bridge = bridge_;
  // Closing goes through the bridge: clearing the count brings control back to syncRemedy, which
  // removes the layer. The weak pointer keeps the panel from holding the bridge alive.
  in.dismiss = [bridge] {
    if (auto alive = bridge.lock()) alive->setRemedyBytes(std::nullopt);
  };
  if (options_.elevatedScan) {
    in.includeOtherAccounts = [self = QPointer<VizSceneScreen>(this)] {
      if (self) self->includeOtherAccounts();
    };
  }
  in.loadBreakdown = options_.loadBreakdown;

  auto* scrim = new Scrim(kScrimOpacity, content_);
  remedy_ = new VizHiddenSpaceRemedy(std::move(in), scrim);
  remedy_->setProperty("bytes", static_cast<qlonglong>(*bytes));
  scrim->hold(remedy_);
  remedyLayer_ = scrim;
  relayout();
  scrim->show();
  remedy_->setFocus();
}

void VizSceneScreen::includeOtherAccounts() {
  if (options_.elevatedScan) options_.elevatedScan(root_->path, root_->name);
}

// ---- Flow model ties ----------------------------------------------------------------------

bool VizSceneScreen::routeEscape() {
  if (!model_) return false;
  if (model_->duplicateChooserOpen()) {
    model_->setDuplicateChooserOpen(false);
    return true;
  }
  const std::shared_ptr<VizResultsSession>& session = model_->resultsSession();
  // The session takes it only while its clean is being confirmed or
  // counted down.
  return session && session->handleEscape();
}

// Connects a session to the stage through callbacks the session itself holds. They capture the
// session and the bridge weakly, since a strong session pointer inside its own callback would keep
// it alive for good. The coordinator is looked up on each call, so a stage that appears later or
// is gone is handled.
void VizSceneScreen::installSessionHooks(const std::shared_ptr<VizResultsSession>& session,
                                         std::weak_ptr<VizStageBridge> bridge, QPointer<VizFlowModel> model) {
  if (!session) return;
  const std::weak_ptr<VizResultsSession> weakSession = session;
  auto stageOf = [](const std::weak_ptr<VizStageBridge>& weak) -> VizStageCoordinator* {
    const std::shared_ptr<VizStageBridge> alive = weak.lock();
    return alive ? alive->coordinator() : nullptr;
  };
  session->onTintsChanged = [weakSession, bridge, stageOf] {
    VizStageCoordinator* stage = stageOf(bridge);
    if (!stage) return;
    const std::shared_ptr<VizResultsSession> alive = weakSession.lock();
    stage->setResultsHighlights(alive ? alive->tintedNodes() : VizNodes{});
    stage->refreshTints();
  };
  session->onCommitCleaned = [bridge, stageOf](VizNodes nodes,
                                               std::function<void(std::vector<VizUndoRecord>)> completion) {
    VizStageCoordinator* stage = stageOf(bridge);
    if (!stage) {
      // The session must never wait for a stage that is gone.
      if (completion) completion({});
      return;
    }
    stage->commitCleanedNodes(nodes, std::move(completion));
  };
  session->onRestoreCleaned = [bridge, stageOf](std::vector<VizUndoRecord> records) {
    if (VizStageCoordinator* stage = stageOf(bridge)) stage->restoreCleanedNodes(records);
  };
  session->onCleanDidRun = [model] {
    if (!model) return;
    model->clearDuplicateReview();
    model->setDuplicateChooserOpen(false);
  };
  // The menu's Rescan, on the next turn: the scan it starts replaces this
  // screen, the strip whose button asked included.
  session->onRescan = [] {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { vizPostMenuCommand(VizMenuCommand::rescan); });
  };
}

// Runs at construction and on every change of the session, null included. With the same session as
// before the collector layer is kept, but the callbacks are set again and the stage push is
// repeated.
void VizSceneScreen::installResultsHooks() {
  const QPointer<VizSceneScreen> self(this);
  bridge_->onEscape = [self] { return self && self->routeEscape(); };

  const std::shared_ptr<VizResultsSession> session = model_ ? model_->resultsSession() : nullptr;
  installSessionHooks(session, bridge_, model_);
  // The confirmation card over the map; the old layer goes while its
  // session is still held.
  if (session != collectorSession_) {
    setPanel(Panel::collector, session && session->vm() ? new VizCollectorLayer(*session, this) : nullptr);
    collectorSession_ = session;
  }
  vizTimed("results-mode stage push", kResultsPushThresholdMs, [&] {
    if (session) bridge_->setTreeVersion(bridge_->treeVersion() + 1);
    VizStageCoordinator* coordinator = bridge_->coordinator();
    // Returns from the timed block only; syncPanels still runs after it.
    if (!coordinator) return;
    coordinator->setResultsMode(session != nullptr);
    coordinator->setResultsHighlights(session ? session->tintedNodes() : VizNodes{});
    coordinator->refreshTints();
  });
  syncPanels();
}

// No model or no focuses clears the spotlights without asking for the path index.
void VizSceneScreen::applySpotlights() {
  VizStageCoordinator* coordinator = bridge_->coordinator();
  if (!coordinator) return;
  if (!model_ || model_->analyzeFocuses().empty()) {
    coordinator->setSpotlights({});
    return;
  }
  const std::shared_ptr<VizPathIndex> index = model_->pathIndex(root_->path);
  coordinator->setSpotlights(spotlightNodes(model_->analyzeFocuses(), index.get()));
}

QMessageBox* VizSceneScreen::analyzeAlert() const { return analyzeAlert_.data(); }

// Keeps at most one alert open. A new error while it is up changes its text, and a cleared error
// closes it.
void VizSceneScreen::syncAnalyzeAlert() {
  const std::optional<std::string> error = model_ ? model_->analyzeError() : std::nullopt;
  if (!error) {
    if (analyzeAlert_) analyzeAlert_->close();
    return;
  }
  if (analyzeAlert_) {
    analyzeAlert_->setInformativeText(QString::fromStdString(*error));
    return;
  }
  auto* alert = new QMessageBox(this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Warning);
  alert->setWindowTitle(QStringLiteral("Couldn't analyze"));
  alert->setText(QStringLiteral("Couldn't analyze"));
  alert->setInformativeText(QString::fromStdString(*error));
  QPushButton* again = alert->addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
  QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  connect(alert, &QMessageBox::finished, this, [this, alert, again] {
    // Read before the error is cleared, because clearing it leads back into syncAnalyzeAlert,
    // which may close this alert.
    const bool retry = alert->clickedButton() == again;
    // Every answer clears the error, so a new failure can show again.
    if (model_) model_->setAnalyzeError(std::nullopt);
    if (retry && options_.requestAnalysis) {
      // The retry waits for the next turn of the event loop, when the alert's own handler has
      // returned. With this as context the call is dropped if the screen is destroyed first.
      QTimer::singleShot(0, this, [this] {
        if (options_.requestAnalysis) options_.requestAnalysis(root_->path);
      });
    }
  });
  analyzeAlert_ = alert;
  alert->open();
}

QMessageBox* VizSceneScreen::refusalAlert() const { return refusalAlert_.data(); }

VizScanNote* VizSceneScreen::scanNote() const {
  return qobject_cast<VizScanNote*>(panels_[static_cast<size_t>(Panel::scanNote)].data());
}

// A second refusal while the alert is open replaces its text instead of stacking another alert.
// The callback clears the pointer, so the next refusal opens a new one.
void VizSceneScreen::showRefusal(const QString& note) {
  if (refusalAlert_) {
    refusalAlert_->setInformativeText(note);
    return;
  }
  QPointer<VizSceneScreen> self(this);
  refusalAlert_ = vizOpenAlert(this, QStringLiteral("Couldn't scan as administrator"), note, [self] {
    if (self) self->refusalAlert_ = nullptr;
  });
}

// ---- Denial, unveil, appearance -----------------------------------------------------------

void VizSceneScreen::onDenied() {
  const std::optional<VizDeniedState> denied = bridge_->denied();
  // Fresh means a denial that differs from the last one seen. Clearing the denial also comes
  // through here and resets lastDenied_, so an equal denial after that shakes the map again.
  const bool fresh = denied && denied != lastDenied_;
  lastDenied_ = denied;
  syncPanels();
  if (!fresh) return;
  // Each denial uses the next whole step of travel: the first runs from 0 to 1, the second from 1
  // to 2. Stopping first lets a denial during a shake start over at full swing.
  ++shakeTravel_;
  shake_->stop();
  shake_->setStartValue(static_cast<double>(shakeTravel_ - 1));
  shake_->setEndValue(static_cast<double>(shakeTravel_));
  shake_->start();
  // The placard goes 2 s later, unless a newer denial took its place.
  std::weak_ptr<VizStageBridge> bridge = bridge_;
  const int64_t seq = denied->seq;
  // The sequence number ties the timer to its own denial: if number 4 arrives while number 3 is
  // still up, the timer of 3 finds 4 and leaves it. The bridge is the timer's context, so the
  // denial is cleared even if the screen has gone but the bridge lives on.
  QTimer::singleShot(kDeniedHoldMs, bridge_.get(), [bridge, seq] {
    auto alive = bridge.lock();
    if (alive && alive->denied() && alive->denied()->seq == seq) alive->setDenied(std::nullopt);
  });
}

// Lifts the curtain once for the life of the screen. It is called from the constructor, the
// bridge's signal and showEvent, and unveiled_ makes the later calls do nothing.
void VizSceneScreen::unveilIfPresented() {
  if (unveiled_ || !bridge_->firstFramePresented()) return;
  unveiled_ = true;
  auto* fade = new QGraphicsOpacityEffect(curtain_);
  curtain_->setGraphicsEffect(fade);
  auto* animation = new QPropertyAnimation(fade, "opacity", curtain_);
  animation->setDuration(kUnveilMs);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  // A fully transparent widget still takes clicks, so the curtain has to be hidden at the end of
  // the fade.
  connect(animation, &QPropertyAnimation::finished, curtain_, &QWidget::hide);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VizSceneScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // shown_ pairs each attach with one detach, so a repeated show event does not attach the bridge
  // twice.
  if (shown_) return;
  shown_ = true;
  debug_.attachBridge(bridge_.get());
  debug_.push(bridge_.get());
  unveilIfPresented();
}

void VizSceneScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, as when the window is minimised. The bridge
  // stays attached then, and the show event that follows finds shown_ still set.
  if (event->spontaneous() || !shown_) return;
  shown_ = false;
  debug_.detachBridge(bridge_.get());
}

// The screen takes focus on behalf of the stage and passes it on, so key presses arrive there.
void VizSceneScreen::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  stage_->setFocus();
}

}  // namespace tw
