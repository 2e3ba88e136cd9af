// Quillmoor: the app's entry. The flight recorder starts first; then the
// application opens its one main window on the flow view (VizMainWindow),
// which reaches the root helper daemon through the system's VizRootAccess.
// The start-up itself is QuillmoorLaunch's, which the end-to-end test runs
// too.
//
//   Quillmoor [--viz-scan FOLDER]
//
// With "--viz-scan" the folder is scanned at once with the full tree
// build when the window appears; without it the user picks a folder.
#include <QApplication>

#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Support/VizFlightRecorder.hpp"

int main(int argc, char** argv) {
  tw::VizFlightRecorder::start();
  tw::setQuillmoorSurfaceFormat();
  QApplication app(argc, argv);
  tw::prepareQuillmoorApplication(app);
  const std::unique_ptr<tw::VizMainWindow> window = tw::makeQuillmoorWindow();
  window->show();
  return QApplication::exec();
}
