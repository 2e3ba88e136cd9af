// Quillmoor: the app's entry. The flight recorder starts first; then the
// application opens its one main window on the flow view (VizMainWindow),
// which reaches the root helper daemon through the system's VizRootAccess.
// The start-up itself is QuillmoorLaunch's, which the end-to-end test runs
// too. SIGTERM and SIGHUP (a logout) end the app as its Quit command does
// (VizQuitSignals).
//
//   Quillmoor [--viz-scan FOLDER]
//
// With "--viz-scan" the folder is scanned at once with the full tree
// build when the window appears; without it the user picks a folder.
#include <QApplication>

#include <string.h>

#include <memory>
#include <string>

#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Support/VizQuitSignals.hpp"

int main(int argc, char** argv) {
  tw::VizFlightRecorder::start();
  tw::setQuillmoorSurfaceFormat();
  QApplication app(argc, argv);
  tw::prepareQuillmoorApplication(app);
  const tw::VizQuitSignals quitSignals([](int signal) {
    tw::VizFlightRecorder::note(std::string("quit on SIG") + ::sigabbrev_np(signal));
    QApplication::closeAllWindows();
  });
  const std::unique_ptr<tw::VizMainWindow> window = tw::makeQuillmoorWindow();
  window->show();
  return QApplication::exec();
}
