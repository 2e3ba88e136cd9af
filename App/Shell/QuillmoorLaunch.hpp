// QuillmoorLaunch: the app's start-up, shared by the entry (main.cpp) and
// the end-to-end journey test, so that both build the very same window
// over the very same application set-up.
//
//   setQuillmoorSurfaceFormat()     the OpenGL 3.3 core default format;
//                                   before the QApplication is made
//   prepareQuillmoorApplication()   the GL driver's preload started, the
//                                   application's name, desktop entry
//                                   and icon, the desktop's reduce-motion
//                                   setting followed, the scenes registered,
//                                   the read clones that killed launches
//                                   left beside the last map removed
//                                   (once per process)
//   makeQuillmoorWindow()           the main window over `options`, with
//                                   the system's VizRootAccess unless the
//                                   options bring one, and the settings
//                                   links opening its settings window
//
// Kept in this header (no source file of its own), so that the app's
// library keeps its batches of sources as they are.
//
// Main thread only.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QSurfaceFormat>
#include <QThreadPool>

#include <memory>

#include "App/Flow/VizWindowTransition.hpp"
#include "App/GPU/GlDriverPreload.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Support/AppIconImage.hpp"
#include "App/Widgets/SettingsLink12.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

inline void setQuillmoorSurfaceFormat() {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
}

// The desktop's reduce-motion setting, read now and again whenever the app
// comes to the front (it may have been changed meanwhile). A read may start
// a settings program, so every read runs on Qt's pool and hands the answer
// back to the main thread instead of holding up the window being shown or
// raised.
inline void followDesktopMotion(QApplication& app) {
  const auto read = [&app] {
    QThreadPool::globalInstance()->start([&app] {
      const bool reduce = ReduceMotion::refresh();
      QMetaObject::invokeMethod(&app, [reduce] { VizWindowTransition::setReduceMotion(reduce); }, Qt::QueuedConnection);
    });
  };
  read();
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [read](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) read();
  });
}

// The read clones beside the last map that no one holds any more (their
// app was killed, so that it could not delete its own): each holds a
// snapshot's space where the file system has no clones. The folder is
// listed on Qt's pool, so that the window does not wait for it.
inline void removeDeadReadClones() {
  QThreadPool::globalInstance()->start([] { SnapshotStore::removeStaleReadClones(SnapshotStore::defaultPath()); });
}

inline void prepareQuillmoorApplication(QApplication& app) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // The GL driver loads while the rest of the start-up runs; the flow
  // view's probe of it waits for it.
  GlDriverPreload::start();
  QApplication::setApplicationName(QStringLiteral("Quillmoor"));
  // The installed desktop entry, "quillmoor.desktop", names the window's
  // app and icon on Wayland.
  QGuiApplication::setDesktopFileName(QStringLiteral("quillmoor"));
  QApplication::setWindowIcon(AppIconImage::current());
  followDesktopMotion(app);
  registerScenes(VizRendererFactories::shared());
  removeDeadReadClones();
}

inline std::unique_ptr<VizMainWindow> makeQuillmoorWindow(VizMainWindow::Options options = {}) {
  if (!options.rootAccess) options.rootAccess = VizRootAccess::make();
  auto window = std::make_unique<VizMainWindow>(std::move(options));
  // A window made later (a test's second launch) takes the links over.
  SettingsLink12::setOpener([window = QPointer<VizMainWindow>(window.get())] {
    if (window) window->openSettings();
  });
  return window;
}

}  // namespace tw
