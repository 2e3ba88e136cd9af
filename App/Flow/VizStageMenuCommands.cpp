/*
 * Links a shown map to the application's menu in both directions. Signals from the stage and the
 * model lead to refresh(), which computes the facts afresh and stores them in the shared menu
 * state; a posted menu command goes through receive() to run(), which acts on the stage, the
 * model, the screen's actions or the desktop. Both directions stop while the screen is hidden, so
 * a map that is out of sight neither overwrites the facts nor carries out commands. Facts and
 * commands share zoomTarget() and hiddenPlanIsOurs(), which keeps what the menu offers in line
 * with what a command does.
 */
#include "App/Flow/VizStageMenuCommands.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <unordered_set>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Tree/VizInfoSize.hpp"
#include "App/Tree/VizModel.hpp"

namespace tw {

// The screen becomes the QObject parent and so deletes this object with itself; the model and the
// menu state are held by reference and must outlive it. With a null screen there is no parent, and
// no facts are stored or commands received.
VizStageMenuCommands::VizStageMenuCommands(VizFlowModel& model, std::shared_ptr<VizStageBridge> bridge, VizNodePtr root,
                                           SceneBinding scene, Actions actions, QWidget* screen, VizMenuState& menu)
    : QObject(screen),
      model_(model),
      bridge_(std::move(bridge)),
      root_(std::move(root)),
      scene_(std::move(scene)),
      actions_(std::move(actions)),
      screen_(screen),
      menu_(menu) {
  connect(&AppNotifications::shared(), &AppNotifications::posted, this, &VizStageMenuCommands::receive);
  const auto refreshNow = [this] { refresh(); };
  VizStageBridge* stage = bridge_.get();
  connect(stage, &VizStageBridge::drillRootChanged, this, refreshNow);
  connect(stage, &VizStageBridge::checkedNodesChanged, this, refreshNow);
  connect(stage, &VizStageBridge::treeVersionChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::resultsSessionChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::analyzeChatChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::analyzeChatOpenChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::analyzeStatusChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::providerConfiguredChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::snapshotReadyForChanged, this, refreshNow);
  connect(&model_, &VizFlowModel::saveFailureChanged, this, refreshNow);
  // The refresh() below stores nothing if the screen is not visible yet, so the filter catches the
  // moment it is shown.
  if (screen) screen->installEventFilter(this);
  refresh();
}

VizStageMenuCommands::~VizStageMenuCommands() = default;

bool VizStageMenuCommands::eventFilter(QObject* watched, QEvent* event) {
  // Qt marks a widget visible before it delivers the Show event, so refresh() passes its own check
  // here. The event is not consumed and still reaches the screen.
  if (watched == screen_ && event->type() == QEvent::Show) refresh();
  return QObject::eventFilter(watched, event);
}

bool VizStageMenuCommands::screenShown() const { return screen_ && screen_->isVisible(); }

void VizStageMenuCommands::refresh() {
  if (screenShown()) menu_.setStage(facts());
}

VizMenuState::Stage VizStageMenuCommands::facts() const {
  VizMenuState::Stage stage;
  stage.onStage = true;
  // Without a getter the sandburst scene is reported.
  stage.scene = scene_.get ? scene_.get() : VizSceneID::sandburst;
  const VizNodePtr& here = bridge_->drillRoot() ? bridge_->drillRoot() : root_;
  stage.canDrillOut = here && VizModel::visualParent(*here) != nullptr;
  stage.canZoomIn = zoomTarget() != nullptr;
  const bool resultsOpen = model_.resultsSession() != nullptr;
  // The same two conditions guard moveToTrash in run(); change them together, or the menu offers a
  // command that does nothing.
  stage.canDelete = !bridge_->checkedNodes().empty() && !resultsOpen;
  stage.planOpen = resultsOpen;
  stage.canOpenPlan = resultsOpen || hiddenPlanIsOurs();
  stage.transcriptOpen = model_.analyzeChatOpen();
  stage.hasTranscript = !model_.analyzeChat().empty();
  stage.canAnalyze = root_ && model_.canAnalyze(root_->path);
  stage.canFindDuplicates = root_ && model_.canFindDuplicates(root_->path);
  stage.analyzing = model_.analyzeStatus().has_value();
  // The text is set only when a failure belongs to this map's root; otherwise it keeps its
  // default.
  if (const VizSaveFailure* failure = root_ ? model_.saveFailureFor(root_->path) : nullptr) {
    stage.unsaved = failure->tooltip();
  }
  return stage;
}

// A hidden session may come from a scan of another folder, so its root is compared with this
// map's. Without a root the answer is no.
bool VizStageMenuCommands::hiddenPlanIsOurs() const {
  const std::shared_ptr<VizResultsSession>& hidden = model_.dismissedResultsSession();
  return hidden && root_ && hidden->scanRoot() == root_->path;
}

// Zooming needs exactly one checked node, since several would leave the destination open. The
// result is null when there is nothing to zoom to.
VizNodePtr VizStageMenuCommands::zoomTarget() const {
  const VizStageBridge::CheckedNodes& checked = bridge_->checkedNodes();
  if (checked.size() != 1) return nullptr;
  const VizNodePtr& node = checked.begin()->second;
  if (!node || node->isInert) return nullptr;
  // Children that are not loaded yet count too: a node with no children but a lazy count of 12 can
  // be zoomed into, one with a count of 0 cannot.
  if (node->children().empty() && node->lazyChildCount() <= 0) return nullptr;
  return node;
}

std::vector<std::string> VizStageMenuCommands::targets() const {
  std::vector<std::string> paths;
  for (const VizNodePtr& node : targetNodes()) paths.push_back(node->path);
  return dedup(std::move(paths));
}

// A node under a checked ancestor is dropped, because the ancestor's path already covers it. With
// /a (10 bytes), /a/b (6) and /c (10) checked, /a/b goes, and the tie between the others is
// settled by path: /a, then /c.
std::vector<VizNodePtr> VizStageMenuCommands::targetNodes() const {
  const VizStageBridge::CheckedNodes& checked = bridge_->checkedNodes();
  std::vector<VizNodePtr> kept;
  for (const auto& [key, node] : checked) {
    if (!node || node->isInert) continue;
    bool ancestorChecked = false;
    for (VizNodePtr up = node->parent(); up && !ancestorChecked; up = up->parent()) {
      ancestorChecked = checked.count(up.get()) > 0;
    }
    if (!ancestorChecked) kept.push_back(node);
  }
  // Equal sizes keep a fixed order whatever the set's iteration order.
  std::stable_sort(kept.begin(), kept.end(), [](const VizNodePtr& a, const VizNodePtr& b) {
    return a->bytes != b->bytes ? a->bytes > b->bytes : a->path < b->path;
  });
  if (!kept.empty()) return kept;
  // With nothing kept, the folder in view stands in, so the file commands also work without a
  // selection.
  const VizNodePtr& here = bridge_->drillRoot() ? bridge_->drillRoot() : root_;
  if (here && !here->isInert) return {here};
  return {};
}

std::vector<std::string> VizStageMenuCommands::dedup(std::vector<std::string> paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (std::string& path : paths) {
    // insert() copies the path into the set before it is moved into the result, and its second
    // value is true only for a first occurrence: /a, /b, /a becomes /a, /b.
    if (seen.insert(path).second) kept.push_back(std::move(path));
  }
  return kept;
}

void VizStageMenuCommands::receive(const QString& name, const QVariant& object) {
  // Notifications are shared by the whole application, so others arrive here too and are skipped
  // by name. An object that yields no command is ignored as well.
  if (name != QLatin1String(AppNotifications::twMenuCommand) || !screenShown()) return;
  if (const std::optional<VizMenuCommand> command = vizMenuCommandFromObject(object)) run(*command);
}

void VizStageMenuCommands::showScene(VizSceneID scene) {
  const bool drawable = desktop_.canShow ? desktop_.canShow(scene) : VizRendererFactories::shared().has(scene);
  if (!drawable || !scene_.set) return;
  scene_.set(scene);
  // No signal connected in the constructor reports a change of scene, so the facts are refreshed
  // by hand.
  refresh();
}

void VizStageMenuCommands::run(VizMenuCommand command) {
  // There is no default case, which lets the compiler warn when a new command is added without
  // being handled here.
  switch (command) {
    case VizMenuCommand::newScan:
    case VizMenuCommand::scanFolder:
    case VizMenuCommand::rescan:
      break;
    case VizMenuCommand::analyze:
      if (actions_.analyze) actions_.analyze();
      break;
    case VizMenuCommand::findDuplicates:
      if (actions_.findDuplicates) actions_.findDuplicates();
      break;
    case VizMenuCommand::stop:
      model_.cancelAnalyzeWork();
      break;
    case VizMenuCommand::showInFinder: {
      const std::vector<std::string> paths = targets();
      if (paths.empty()) break;
      if (desktop_.showInFileManager) {
        desktop_.showInFileManager(paths);
      } else {
        for (const std::string& path : paths) vizShowInFileManager(path);
      }
      break;
    }
    case VizMenuCommand::quickLook:
      // The command is a toggle: an open preview is closed whatever is checked by now, and targets
      // are looked up only to open one.
      if (bridge_->previewPath()) {
        bridge_->setPreviewPath(std::nullopt);
      } else {
        const std::vector<std::string> paths = targets();
        if (!paths.empty()) bridge_->setPreviewPath(paths.front());
      }
      break;
    case VizMenuCommand::getInfo: {
      // Nodes rather than paths are needed here, because the measured size is worked out from the
      // node. The reference below stays valid as long as this vector lives.
      const std::vector<VizNodePtr> nodes = targetNodes();
      if (nodes.empty()) break;
      const VizNode& first = *nodes.front();
      if (desktop_.getInfo) {
        desktop_.getInfo(first.path, vizMeasuredFolderBytes(first));
      } else {
        FinderGetInfo::show(first.path, vizMeasuredFolderBytes(first));
      }
      break;
    }
    case VizMenuCommand::moveToTrash:
      // This does not go through targets(), whose fallback is the folder in view: with nothing
      // checked, nothing is moved to the Trash.
      if (!model_.resultsSession() && !bridge_->checkedNodes().empty()) bridge_->deleteChecked();
      break;
    case VizMenuCommand::copyPath: {
      const std::vector<std::string> paths = targets();
      if (paths.empty()) break;
      // Paths are joined with line breaks between them and none after the last, so a single path
      // is copied exactly as it is.
      QStringList lines;
      for (const std::string& path : paths) lines << QString::fromStdString(path);
      const QString text = lines.join(QLatin1Char('\n'));
      if (desktop_.copyText) {
        desktop_.copyText(text);
      } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
      }
      break;
    }
    case VizMenuCommand::showSandburst:
      showScene(VizSceneID::sandburst);
      break;
    case VizMenuCommand::showTreemap:
      showScene(VizSceneID::treemap);
      break;
    case VizMenuCommand::showRadial:
      showScene(VizSceneID::radial);
      break;
    case VizMenuCommand::cleanupPlan:
      // An open session is dealt with first, so repeating the command switches between hiding the
      // plan and showing it again.
      if (model_.resultsSession()) {
        model_.exitResults();
      } else if (hiddenPlanIsOurs()) {
        // Another root's plan would be drawn on nodes it does not name.
        model_.reopenResults();
      }
      break;
    case VizMenuCommand::transcript:
      if (!model_.analyzeChat().empty()) model_.setAnalyzeChatOpen(!model_.analyzeChatOpen());
      break;
    case VizMenuCommand::back:
    case VizMenuCommand::enclosingFolder:
      // Both commands take the same step out, and do nothing while the stage has no coordinator.
      if (VizStageCoordinator* coordinator = bridge_->coordinator()) coordinator->drillOut();
      break;
    case VizMenuCommand::zoomIn:
      // The target is worked out again, as the checked nodes may have changed since the facts were
      // stored.
      if (const VizNodePtr target = zoomTarget()) bridge_->drillTo(target);
      break;
    case VizMenuCommand::topLevel:
      bridge_->drillTo(root_);
      break;
  }
}

}  // namespace tw
