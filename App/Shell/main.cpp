// Quillmoor: the app's entry. The flight recorder starts first; then the
// application opens its one main window on the flow view (VizMainWindow),
// which reaches the root helper daemon through the system's VizRootAccess.
//
//   Quillmoor [--viz-scan FOLDER]
//
// With "--viz-scan" the folder is scanned at once with the full tree
// build when the window appears; without it the user picks a folder.
#include <QApplication>
#include <QSurfaceFormat>
#include <QThreadPool>

#include "App/Flow/VizWindowTransition.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Support/AppIconImage.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Widgets/SettingsLink12.hpp"

namespace tw {
namespace {

// The desktop's reduce-motion setting, read now and again whenever the app
// comes to the front (it may have been changed meanwhile). A read may start
// a settings program, so later reads run on Qt's pool and hand the answer
// back to the main thread instead of holding up the window being raised.
void followDesktopMotion(QApplication& app) {
  VizWindowTransition::setReduceMotion(ReduceMotion::refresh());
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&app](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    QThreadPool::globalInstance()->start([&app] {
      const bool reduce = ReduceMotion::refresh();
      QMetaObject::invokeMethod(&app, [reduce] { VizWindowTransition::setReduceMotion(reduce); }, Qt::QueuedConnection);
    });
  });
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  tw::VizFlightRecorder::start();

  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmoor"));
  // The installed desktop entry, "quillmoor.desktop", names the window's
  // app and icon on Wayland.
  QGuiApplication::setDesktopFileName(QStringLiteral("quillmoor"));
  QApplication::setWindowIcon(tw::AppIconImage::current());

  tw::followDesktopMotion(app);
  tw::registerScenes(tw::VizRendererFactories::shared());

  tw::VizMainWindow::Options options;
  options.rootAccess = tw::VizRootAccess::make();
  tw::VizMainWindow window(std::move(options));
  tw::SettingsLink12::setOpener([&window] { window.openSettings(); });
  window.show();
  return QApplication::exec();
}
