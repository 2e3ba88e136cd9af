// Quillmoor: the app's entry. One window follows the flow model's phase:
// a scan readout while a folder is scanned, the black shell while the
// window grows, then the map's stage with the sandburst scene.
//
//   Quillmoor [--viz-scan FOLDER]
//
// With "--viz-scan" the folder is scanned at once with the full tree
// build; without it the user picks a folder first.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QUndoStack>
#include <QPointer>
#include <QStackedWidget>
#include <QSurfaceFormat>

#include <memory>
#include <optional>
#include <string>

#include "App/Flow/VizExpansionShell.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// The folder after the first "--viz-scan", unless that is the last argument.
std::optional<std::string> vizScanArgument(const QStringList& arguments) {
  const qsizetype at = arguments.indexOf(QStringLiteral("--viz-scan"));
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  return arguments.at(at + 1).toStdString();
}

QString scanReadout(const VizFlowModel& model) {
  const ScanProgress& p = model.progress();
  QLocale locale(QLocale::English);
  QString text = QStringLiteral("%1 files · %2 folders · %3")
                     .arg(locale.toString(qlonglong(p.files)), locale.toString(qlonglong(p.dirs)),
                          locale.formattedDataSize(p.bytes, 1, QLocale::DataSizeSIFormat));
  if (model.postWalkPhase()) text += QStringLiteral("\n") + QString::fromStdString(*model.postWalkPhase());
  return text;
}

// The window's one view of the flow: it swaps its page when the phase does.
class FlowWindow final : public QMainWindow {
 public:
  explicit FlowWindow(VizFlowModel& model) : model_(model) {
    setWindowTitle(QStringLiteral("Quillmoor"));
    setStyleSheet(QStringLiteral("QMainWindow, QStackedWidget { background: rgb(11, 13, 18); }"
                                 "QLabel { color: rgb(200, 204, 214); font-size: 15px; }"));
    pages_ = new QStackedWidget(this);
    readout_ = new QLabel(pages_);
    readout_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(readout_);
    setCentralWidget(pages_);
    resize(560, 420);
    // The undo item names the step it would undo ("Undo Move to Trash").
    QAction* undo = VizUndoCenter::shared().stack().createUndoAction(this, QStringLiteral("Undo"));
    undo->setShortcut(QKeySequence::Undo);
    menuBar()->addMenu(QStringLiteral("Edit"))->addAction(undo);
    VizDebug::shared().attachBridge(bridge_.get());

    connect(&model_, &VizFlowModel::phaseChanged, this, [this] { showPhase(); });
    connect(&model_, &VizFlowModel::progressChanged, this, [this] { refreshReadout(); });
    connect(&model_, &VizFlowModel::postWalkPhaseChanged, this, [this] { refreshReadout(); });
    showPhase();
  }
  ~FlowWindow() override { VizDebug::shared().detachBridge(bridge_.get()); }

 private:
  void refreshReadout() {
    if (model_.phase().kind() == VizPhase::Kind::scanning) readout_->setText(scanReadout(model_));
  }

  void showPhase() {
    const VizPhase& phase = model_.phase();
    switch (phase.kind()) {
      case VizPhase::Kind::choose:
        readout_->setText(QStringLiteral("No folder scanned."));
        pages_->setCurrentWidget(readout_);
        break;
      case VizPhase::Kind::scanning:
        refreshReadout();
        pages_->setCurrentWidget(readout_);
        break;
      case VizPhase::Kind::expanding:
        replacePage(new VizExpansionShell(*phase.expansion(), pages_));
        break;
      case VizPhase::Kind::viz: {
        auto* stage = new VizStageView(phase.root(), bridge_, VizRendererFactories::shared(),
                                       VizStageCoordinator::systemClock(), pages_);
        replacePage(stage);
        stage->setFocus();
        break;
      }
    }
  }

  // One page beside the readout at a time: an old map's stage goes with
  // its renderers when the next one arrives.
  void replacePage(QWidget* page) {
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    if (current_) {
      pages_->removeWidget(current_);
      current_->deleteLater();
    }
    current_ = page;
  }

  VizFlowModel& model_;
  std::shared_ptr<VizStageBridge> bridge_ = std::make_shared<VizStageBridge>();
  QStackedWidget* pages_ = nullptr;
  QLabel* readout_ = nullptr;
  QPointer<QWidget> current_;
};

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmoor"));

  tw::VizFlightRecorder::start();
  tw::registerScenes(tw::VizRendererFactories::shared());
  tw::VizDebug::shared().installHotkey();

  tw::VizFlowModel model;
  tw::FlowWindow window(model);
  tw::VizDebugConsoleHost console(tw::VizDebug::shared(), &window);
  window.show();

  std::optional<std::string> folder = tw::vizScanArgument(QApplication::arguments());
  if (!folder) {
    const QString picked = QFileDialog::getExistingDirectory(&window, QStringLiteral("Scan a folder"));
    if (!picked.isEmpty()) folder = QFileInfo(picked).absoluteFilePath().toStdString();
  }
  if (folder && model.phase().kind() == tw::VizPhase::Kind::choose) {
    model.startScan(*folder, tw::lastPathComponent(*folder), std::nullopt, /*lean=*/false, /*silent=*/false);
  }
  return QApplication::exec();
}
