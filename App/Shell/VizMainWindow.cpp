#include "App/Shell/VizMainWindow.hpp"

#include <QHideEvent>
#include <QMenuBar>
#include <QShowEvent>

#include "App/Flow/VizMenuState.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Settings/SettingsView.hpp"
#include "App/Stage/Services/VizDebug.hpp"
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
    return new VizSceneScreen(root, model, parent);
  };
  screens.startupScan = [](QWidget& chooser, const std::string& path) {
    if (auto* start = qobject_cast<VizChooserView*>(&chooser)) start->request(path);
  };
  return screens;
}

VizMainWindow::VizMainWindow(Options options, QWidget* parent)
    : QMainWindow(parent), windowTask_(std::move(options.windowTask)), settingsEnvironment_(std::move(options.settings)) {
  setWindowTitle(QStringLiteral("Quillmoor"));
  setWindowIcon(AppIconImage::current());
  flow_ = new VizFlowView(VizUndoCenter::shared(), VizDebug::shared(), screens(std::move(options.start)), std::move(options.flow), this);
  setCentralWidget(flow_);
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
}

void VizMainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (!event->spontaneous()) shown_ = false;
}

}  // namespace tw
