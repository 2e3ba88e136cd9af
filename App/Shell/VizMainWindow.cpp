#include "App/Shell/VizMainWindow.hpp"

#include <QHideEvent>
#include <QMenuBar>
#include <QShowEvent>

#include "App/Flow/VizMenuState.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/PrivilegeBrokerDialog.hpp"
#include "App/Platform/VolumeProvider.hpp"
#include "App/Settings/SettingsView.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageWarmup.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/AppIconImage.hpp"
#include "Platform/Preferences.hpp"

namespace tw {

VizFlowView::Screens VizMainWindow::screens(VizChooserView::Options start) {
  VizFlowView::Screens screens;
  screens.chooser = [start = std::move(start)](VizFlowModel& model, QWidget* parent) {
    return new VizChooserView(model, start, parent);
  };
  screens.map = [](const VizNodePtr& root, VizFlowModel& model, QWidget* parent) {
    VizSceneScreen::Options options;
    // The remedy's "Scan as Administrator": the model picks the road.
    options.elevatedScan = [model = QPointer<VizFlowModel>(&model)](const std::string& path, const std::string& name) {
      if (model) model->requestLegacyElevatedScan(path, name, std::nullopt);
    };
    return new VizSceneScreen(root, model, parent, std::move(options));
  };
  screens.startupScan = [](QWidget& chooser, const std::string& path) {
    if (auto* start = qobject_cast<VizChooserView*>(&chooser)) start->request(path);
  };
  // The first scene's programs compile while the scan runs, not at the flip.
  screens.prepareMap = [] { VizStageWarmup::shared().start(VizStageCoordinator::kFirstScene); };
  return screens;
}

VizMainWindow::VizMainWindow(Options options, QWidget* parent)
    : QMainWindow(parent), windowTask_(std::move(options.windowTask)), settingsEnvironment_(std::move(options.settings)) {
  setWindowTitle(QStringLiteral("Quillmoor"));
  setWindowIcon(AppIconImage::current());
  // One broker for the window's whole run, so that "All This Session" in a
  // cleanup also covers a later administrator scan. Its scope dialog is
  // made before the flow so that it goes before the flow, and the broker
  // the flow holds, when the window is torn down.
  std::shared_ptr<PrivilegeBroker>& broker = options.flow.environment.broker;
  if (!broker) broker = std::make_shared<PrivilegeBroker>();
  new PrivilegeBrokerDialogHost(*broker, this);
  // The daemon's seams go on the model before the start screen exists:
  // its first load asks for the prescan, which takes the pick's road.
  rootAccess_ = std::move(options.rootAccess);
  if (rootAccess_) {
    options.flow.prepareModel = [access = rootAccess_, prepare = std::move(options.flow.prepareModel)](
                                    VizFlowModel& model) {
      access->attach(model);
      if (prepare) prepare(model);
    };
  }
  flow_ = new VizFlowView(VizUndoCenter::shared(), VizDebug::shared(), screens(std::move(options.start)), std::move(options.flow), this);
  setCentralWidget(flow_);
  // The General tab's "Scan as Administrator…": the startup volume, whose
  // other accounts and system folders a scan as this user cannot read.
  if (!settingsEnvironment_.scanAsAdministrator) {
    settingsEnvironment_.scanAsAdministrator = [flow = QPointer<VizFlowView>(flow_)] {
      if (!flow) return;
      const std::vector<VolumeInfo> volumes = VolumeProvider().volumes();
      const VolumeInfo* startup = VolumeProvider::holding(volumes, "/");
      flow->model().requestLegacyElevatedScan("/", startup ? startup->name : std::string("Startup Disk"),
                                              startup ? std::optional<int64_t>(startup->used) : std::nullopt);
    };
  }
  std::shared_ptr<platform::Preferences> preferences =
      options.preferences ? std::move(options.preferences) : platform::Preferences::standard();
  if (!settingsEnvironment_.preferences) settingsEnvironment_.preferences = preferences;
  if (!options.commands.openSettings) options.commands.openSettings = [this] { openSettings(); };
  commands_ = new TarnwickCommands(*menuBar(), VizMenuState::shared(), VizUndoCenter::shared(), std::move(preferences),
                                   std::move(options.commands));
}

VizMainWindow::~VizMainWindow() = default;

void VizMainWindow::openSettings() {
  if (!settings_) {
    settings_ = new SettingsView(settingsEnvironment_, this);
    settings_->setWindowFlag(Qt::Window, true);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void VizMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous() || shown_) return;
  shown_ = true;
  if (windowTask_) windowTask_(*this);
  // Its outcome is logged by the repair and shown by no one.
  if (rootAccess_) rootAccess_->repairStaleRegistration(nullptr);
}

void VizMainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (!event->spontaneous()) shown_ = false;
}

}  // namespace tw
