// app_drills ROOT [DRILLS]: the app's memory across drills. Opens the app's
// real main window (QuillmoorLaunch, as the entry does) with
// "--viz-scan ROOT", waits for the map's first frame (its line in the
// flight log), lets the stage settle, then drills DRILLS times (default 50)
// the way a click does (VizStageCoordinator::drill): down into a folder of
// the shown one until three levels deep or at a folder without
// sub-folders, then back up to the top, and again, each step given a
// second to rebuild and settle. Last it deletes the smallest folder the
// top shows that has no folders of its own (moved to the scratch Trash, as
// a click on the map's delete does) and undoes that, so the tree is as it
// was. Run it under a display with a scratch HOME and XDG folders
// (app_memory.sh does).
//
// Prints one line per measurement, "<what> rss_kb <n> anon_kb <n> heap_kb
// <n>" (heap: the allocator's bytes in use, mapped blocks included): idle
// (after the first map settled), drill 1, top <n> after each drill <n>
// that brought the stage back to the top, settled (after the last drill's
// rebuild settled), deleted and restored (each settled too).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Tree/VizNode.hpp"

namespace {

struct Resident {
  long rssKb = 0;
  long anonKb = 0;
  long heapKb = 0;
};

Resident resident() {
  Resident r;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) r.anonKb = std::atol(line.c_str() + 8);
  }
  const struct mallinfo2 heap = ::mallinfo2();
  r.heapKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  return r;
}

void report(const std::string& what) {
  const Resident r = resident();
  std::printf("%s rss_kb %ld anon_kb %ld heap_kb %ld\n", what.c_str(), r.rssKb, r.anonKb, r.heapKb);
  std::fflush(stdout);
}

// Runs the event loop until `done` answers true (checked every 10 ms) or
// `seconds` pass; answers whether it was done.
bool runUntil(const std::function<bool()>& done, double seconds) {
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  bool reached = false;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) {
      reached = true;
      loop.quit();
    } else if (double(clock.elapsed()) / 1000 >= seconds) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  return reached;
}

void runFor(double seconds) { runUntil([] { return false; }, seconds); }

bool flightLogHas(const std::string& text) {
  tw::VizFlightRecorder::sync();
  const auto path = tw::VizFlightRecorder::logPath();
  if (!path) return false;
  std::ifstream log(*path);
  const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

// The real folders among `node`'s children, largest first (child order).
std::vector<tw::VizNodePtr> subFolders(const tw::VizNodePtr& node) {
  std::vector<tw::VizNodePtr> folders;
  for (const auto& child : node->children()) {
    if (!child->isFile && !child->syntheticKind) folders.push_back(child);
  }
  return folders;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_drills ROOT [DRILLS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int drills = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const double settleSeconds = 5.0;
  const double drillSeconds = 1.0;

  tw::VizFlightRecorder::start();
  tw::setQuillmoorSurfaceFormat();
  std::string program = argv[0];
  std::string flag = "--viz-scan";
  std::string folder = root;
  std::vector<char*> appArgv{program.data(), flag.data(), folder.data(), nullptr};
  int appArgc = 3;
  QApplication app(appArgc, appArgv.data());
  tw::prepareQuillmoorApplication(app);
  auto window = tw::makeQuillmoorWindow();
  window->show();

  tw::VizStageView* stage = nullptr;
  const bool mapped = runUntil(
      [&] {
        stage = window->findChild<tw::VizStageView*>();
        return stage && stage->coordinator().root() && flightLogHas("Viz Stage First Frame");
      },
      120);
  if (!mapped) {
    std::fprintf(stderr, "app_drills: no map within 120 s\n");
    return 1;
  }
  runFor(settleSeconds);
  report("idle");

  tw::VizStageCoordinator& coordinator = stage->coordinator();
  const tw::VizNodePtr top = coordinator.root();
  int depth = 0;
  bool down = true;
  for (int i = 1; i <= drills; ++i) {
    const tw::VizNodePtr shown = coordinator.drillRoot() ? coordinator.drillRoot() : top;
    const std::vector<tw::VizNodePtr> folders = subFolders(shown);
    if (depth == 0 && folders.empty()) break;
    if (depth == 0) down = true;
    if (depth >= 3 || folders.empty()) down = false;
    if (down) {
      // Rotate among the three largest so the drills visit several subtrees.
      coordinator.drill(folders[size_t(i) % std::min<size_t>(3, folders.size())]);
      ++depth;
    } else {
      coordinator.drillOut();
      --depth;
    }
    runFor(drillSeconds);
    if (i == 1) report("drill 1");
    // Back at the top the stage shows the same tree each time, so these
    // compare like with like.
    if (depth == 0) report("top " + std::to_string(i));
  }
  runFor(settleSeconds);
  report("settled");

  // A deletion of a folder with no folders below it, then its undo.
  while (coordinator.drillRoot() && coordinator.drillRoot() != top) {
    coordinator.drillOut();
    runFor(drillSeconds);
  }
  tw::VizNodePtr doomed;
  for (const auto& folder : subFolders(top)) {
    if (subFolders(folder).empty()) doomed = folder;
  }
  // A tree the user may not delete from (a system folder) gets no deletion.
  if (!doomed || !coordinator.deleteDirect(doomed)) {
    std::fprintf(stderr, "app_drills: nothing here the stage would delete\n");
    return 0;
  }
  const std::string doomedPath = doomed->path;
  runUntil([&] { return !std::filesystem::exists(doomedPath); }, 30);
  runFor(settleSeconds);
  report("deleted");
  tw::VizUndoCenter::shared().undo();
  const bool back = runUntil([&] { return std::filesystem::exists(doomedPath); }, 30);
  runFor(settleSeconds);
  report("restored");
  if (!back) {
    std::fprintf(stderr, "app_drills: %s did not come back from the Trash\n", doomedPath.c_str());
    return 1;
  }
  return 0;
}
