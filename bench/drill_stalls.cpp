// drill_stalls [NODES]: how long the main thread stops answering while the
// map's stage drills, hovers and deletes (run under a display; run_all.sh
// uses Xvfb and Mesa's software renderer).
//
// A generated tree of NODES nodes (default 100,000) is shown in the app's
// own stage view (a 1200 x 900 window, the app's scenes, the app's frame
// timer). On each scene in turn (sandburst, treemap, radial) it drills in
// three levels along the largest folders, moves the pointer across the
// stage for a second, drills out again and deletes the largest top-level
// folder (an empty folder on disk, moved to a Trash in a temporary data
// folder). Each action runs as an open span of the flight recorder and has
// its own window of time on the event loop; the recorder's watchdog pings
// the main thread every 5 ms and notes every ping that waited 50 ms or
// more, with the spans open at the time. The notes are read back from the
// flight log and reported per scene and action: how many actions, the
// longest stall, how many stalls went over 50 ms, and where the longest
// one was spent.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "App/Scenes/SceneRegistry.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageInputHandler.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "BenchGl.hpp"
#include "BenchVizTree.hpp"

using namespace tw::bench;

namespace {

constexpr int kStallMs = 50;
constexpr int kPingPauseMs = 5;
constexpr int kDrillLevels = 3;
constexpr int kActionWindowMs = 1200;
constexpr int kDeleteWindowMs = 2500;
constexpr int kHoverMoves = 60;
constexpr int kHoverStepMs = 16;
const char* const kLabelJoin = " \u203A ";

// Names the main thread's frame work for the watchdog: a frame tick (the
// stage's timer, which steps the scene) and a repaint (which encodes and
// draws it) run as spans "tick" and "paint".
class FrameSpans final : public QObject {
 public:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    const char* label = type == QEvent::Timer ? "tick" : type == QEvent::UpdateRequest ? "paint" : nullptr;
    if (!label || inside_) return false;
    inside_ = true;
    tw::VizFlightRecorder::begin(label);
    QCoreApplication::sendEvent(receiver, event);
    tw::VizFlightRecorder::end();
    inside_ = false;
    return true;
  }

 private:
  bool inside_ = false;
};

// Runs the event loop for `ms` milliseconds.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

std::map<std::string, int> actionCounts;

// One action as an open span of the recorder, then its window of time.
void act(const std::string& label, int windowMs, const std::function<void()>& body) {
  ++actionCounts[label];
  tw::VizFlightRecorder::begin(label);
  body();
  runFor(windowMs);
  tw::VizFlightRecorder::end();
}

// The largest child folder with children of `node`, or null.
VizNodePtr largestFolder(const VizNodePtr& node) {
  VizNodePtr best;
  for (const VizNodePtr& child : node->children()) {
    if (child->isFile || child->isVirtual || child->syntheticKind || child->children().empty()) continue;
    if (!best || child->bytes > best->bytes) best = child;
  }
  return best;
}

struct Tally {
  long longest = 0;
  int over = 0;
  std::string where;
};

// "main thread unresponsive <ms> ms in <a › b>" or "... outside any timed block".
bool parseStall(const std::string& line, long& ms, std::string& labels) {
  const std::string mark = "main thread unresponsive ";
  const size_t at = line.find(mark);
  if (at == std::string::npos) return false;
  ms = std::strtol(line.c_str() + at + mark.size(), nullptr, 10);
  const size_t in = line.find(" ms in ", at);
  labels = in == std::string::npos ? std::string() : line.substr(in + 7);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t nodes = argc > 1 ? std::max<int64_t>(1000, std::atoll(argv[1])) : 100'000;
  char tmpl[] = "/tmp/tw-drill-stalls-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("drill_stalls: mkdtemp");
    return 1;
  }
  const std::filesystem::path scratch = tmpl;
  // The Trash and every data file go to the scratch folder, on the tree's
  // own file system.
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  const std::string flightLog = (scratch / "flight.log").string();
  tw::VizFlightRecorder::setLogPath(flightLog);

  coreFormat();
  QApplication app(argc, argv);
  tw::VizFlightRecorder::start(kStallMs, kPingPauseMs);
  FrameSpans frameSpans;
  app.installEventFilter(&frameSpans);
  tw::registerScenes(tw::VizRendererFactories::shared());

  const std::string rootPath = (scratch / "tree").string();
  const VizNodePtr root = makeTree(nodes, rootPath);
  for (const VizNodePtr& top : root->children()) std::filesystem::create_directories(top->path);

  auto bridge = std::make_shared<tw::VizStageBridge>();
  tw::VizStageView view(root, bridge);
  view.resize(1200, 900);
  view.show();
  tw::VizStageCoordinator& stage = view.coordinator();
  tw::VizStageInputHandler& input = stage;
  std::printf("tree: %lld nodes, stage 1200 x 900, stalls of %d ms or more\n",
              static_cast<long long>(countNodes(root)), kStallMs);

  ++actionCounts["start"];
  tw::VizFlightRecorder::begin("start");
  for (int waited = 0; !bridge->firstFramePresented() && waited < 30000; waited += 50) runFor(50);
  runFor(kActionWindowMs);
  tw::VizFlightRecorder::end();
  if (!bridge->firstFramePresented()) {
    std::fprintf(stderr, "drill_stalls: the stage never presented a frame\n");
    return 1;
  }

  const std::pair<tw::VizSceneID, const char*> scenes[] = {
      {tw::VizSceneID::sandburst, "sandburst"}, {tw::VizSceneID::treemap, "treemap"}, {tw::VizSceneID::radial, "radial"}};
  for (const auto& [scene, name] : scenes) {
    const std::string sceneName = name;
    act(sceneName + " show", kActionWindowMs, [&, scene = scene] { view.setScene(scene); });
    for (int level = 1; level <= kDrillLevels; ++level) {
      const VizNodePtr next = largestFolder(stage.drillRoot());
      if (!next) break;
      act(sceneName + " drill in", kActionWindowMs, [&] { stage.drill(next); });
    }
    act(sceneName + " hover", kActionWindowMs, [&] {
      auto moves = std::make_shared<int>(0);
      auto* timer = new QTimer(&view);
      timer->setInterval(kHoverStepMs);
      QObject::connect(timer, &QTimer::timeout, timer, [&input, moves, timer] {
        // A sweep through the middle of the stage, across the rings.
        const double k = double(*moves) / kHoverMoves;
        input.pointerMoved(QPointF(150 + 900 * k, 200 + 500 * k));
        if (++*moves >= kHoverMoves) {
          input.pointerExited();
          timer->deleteLater();
        }
      });
      timer->start();
    });
    for (int level = 1; level <= kDrillLevels && stage.drillRoot() != root; ++level)
      act(sceneName + " drill out", kActionWindowMs, [&] { stage.drillOut(); });
    const VizNodePtr doomed = largestFolder(stage.drillRoot());
    if (doomed) act(sceneName + " delete", kDeleteWindowMs, [&] { stage.deleteAnimated(doomed); });
  }

  tw::VizFlightRecorder::sync();
  // The watchdog notes a stall once the ping is served; let the last one in.
  runFor(100);
  tw::VizFlightRecorder::sync();

  std::map<std::string, Tally> tallies;
  std::map<std::string, Tally> byWork;  // by the innermost span open, over drills, hovers and deletions
  std::ifstream log(flightLog);
  for (std::string line; std::getline(log, line);) {
    long ms = 0;
    std::string labels;
    if (!parseStall(line, ms, labels)) continue;
    const size_t cut = labels.find(kLabelJoin);
    const std::string action = labels.empty() ? "between actions" : labels.substr(0, cut);
    const bool goal = action.find(" drill ") != std::string::npos || action.ends_with(" hover") ||
                      action.ends_with(" delete");
    if (goal) {
      const size_t inner = labels.rfind(kLabelJoin);
      const std::string work =
          cut == std::string::npos ? "(the action itself)" : labels.substr(inner + std::string(kLabelJoin).size());
      Tally& w = byWork[work];
      if (ms > kStallMs) ++w.over;
      w.longest = std::max(w.longest, ms);
    }
    Tally& t = tallies[action];
    if (ms > kStallMs) ++t.over;
    if (ms > t.longest) {
      t.longest = ms;
      t.where = cut == std::string::npos ? "-" : labels.substr(cut + std::string(kLabelJoin).size());
    }
  }

  std::printf("%-10s %-10s %7s %10s %11s   %s\n", "scene", "action", "actions", "longest", "over 50 ms", "longest in");
  long goalLongest = 0;
  int goalOver = 0;
  const auto row = [&](const std::string& action) {
    const auto found = tallies.find(action);
    const Tally t = found == tallies.end() ? Tally{} : found->second;
    const size_t space = action.find(' ');
    const std::string scene = space == std::string::npos ? action : action.substr(0, space);
    const std::string what = space == std::string::npos ? "" : action.substr(space + 1);
    const auto counted = actionCounts.find(action);
    std::printf("%-10s %-10s %7d %7ld ms %11d   %s\n", scene.c_str(), what.c_str(),
                counted == actionCounts.end() ? 0 : counted->second, t.longest, t.over,
                t.where.empty() ? "-" : t.where.c_str());
    if (what != "show" && scene != "start" && scene != "between") {
      goalLongest = std::max(goalLongest, t.longest);
      goalOver += t.over;
    }
  };
  row("start");
  for (const auto& [scene, name] : scenes) {
    (void)scene;
    for (const char* what : {"show", "drill in", "hover", "drill out", "delete"}) row(std::string(name) + " " + what);
  }
  row("between actions");
  std::printf("drills, hovers and deletions: longest stall %ld ms, %d stalls over %d ms\n", goalLongest, goalOver,
              kStallMs);
  for (const auto& [work, t] : byWork)
    std::printf("  in %-20s longest %5ld ms, %4d over %d ms\n", work.c_str(), t.longest, t.over, kStallMs);

  // DRILL_STALLS_LOG=PATH keeps the flight log (every stall and build line).
  if (const char* keep = std::getenv("DRILL_STALLS_LOG")) {
    std::error_code failed;
    std::filesystem::copy_file(flightLog, keep, std::filesystem::copy_options::overwrite_existing, failed);
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
