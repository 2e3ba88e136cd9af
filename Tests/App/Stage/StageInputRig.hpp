// A windowless stage for input and deletion tests: the coordinator with a
// renderer that writes down the deletion, drag and tree calls, answers
// picks from a table the test fills, and keeps delFire completions for the
// test to run. The clock, the preferences and the tuning model are the
// test's own; waitUntil() turns the event loop until background Trash work
// has reported.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Stage/BareSceneRenderer.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw::testing {

struct InputRecord {
  std::vector<std::string> calls;                // "dragBegan x", "delFire x", ...
  std::vector<float> charges;                    // every delCharge k, in order
  std::vector<std::function<void()>> fires;      // pending delFire completions
  std::map<std::pair<int, int>, VizPick> picks;  // by the point, rounded
  std::vector<std::optional<QPointF>> hovers;    // every hover(at:), in order
  VizNodePtr hovered;
  VizNodePtr shownDrillRoot;  // from the last setTree
  std::optional<QSizeF> labelOffset;
  int restoreFires = 0;
};

class InputRecordingRenderer final : public BareSceneRenderer {
 public:
  explicit InputRecordingRenderer(std::shared_ptr<InputRecord> record) : record_(std::move(record)) {}

  void setTree(VizNodePtr, VizNodePtr drillRoot) override { record_->shownDrillRoot = std::move(drillRoot); }
  std::optional<VizPick> pick(QPointF at) override {
    const auto found = record_->picks.find({qRound(at.x()), qRound(at.y())});
    if (found == record_->picks.end()) return std::nullopt;
    return found->second;
  }
  void hover(std::optional<QPointF> at) override { record_->hovers.push_back(at); }
  VizNodePtr hoverNode() override { return record_->hovered; }
  void delCharge(const VizNodePtr&, float k) override { record_->charges.push_back(k); }
  void delFire(const VizNodePtr& node, std::function<void()> completion) override {
    note("delFire", node);
    record_->fires.push_back(std::move(completion));
  }
  void restoreFire(const VizNodePtr&) override { ++record_->restoreFires; }
  void dragBegan(const VizNodePtr& node, QPointF) override { note("dragBegan", node); }
  void dragCancelled(const VizNodePtr& node, QPointF) override { note("dragCancelled", node); }
  void dragCommitted(const VizNodePtr& node, QPointF) override { note("dragCommitted", node); }
  std::optional<QSizeF> dragLabelOffset() override { return record_->labelOffset; }

 private:
  void note(const char* what, const VizNodePtr& node) {
    record_->calls.push_back(std::string(what) + " " + node->name);
  }

  std::shared_ptr<InputRecord> record_;
};

struct InputRig {
  double now = 100;
  std::shared_ptr<InputRecord> record = std::make_shared<InputRecord>();
  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  std::unique_ptr<VizDebug> debug;
  std::unique_ptr<VizStageCoordinator> stage;

  explicit InputRig(VizNodePtr root) {
    ensureQtApp();
    debug = std::make_unique<VizDebug>(preferences);
    VizRendererFactories factories;
    factories.set(VizSceneID::sandburst, [record = record](const VizMetalContext&) {
      return std::make_unique<InputRecordingRenderer>(record);
    });
    stage = std::make_unique<VizStageCoordinator>(std::move(root), VizMetalContext{}, bridge, std::move(factories),
                                                  [this] { return now; });
    stage->setInputSettings(preferences, debug.get());
  }

  void setLongClickDelete(bool on) { preferences->setBoolean("tw.gesture.longClickDelete", on); }
  void pickAt(QPointF at, VizNodePtr node, bool up = false) {
    record->picks[{qRound(at.x()), qRound(at.y())}] = VizPick{std::move(node), up};
  }
  // Runs the renderer's pending delete animations to their end.
  void finishFires() {
    auto fires = std::move(record->fires);
    record->fires.clear();
    for (auto& fire : fires) fire();
  }
};

// Turns the event loop until `done` answers true or `timeoutMs` passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = kWaitLimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline bool hasChild(const VizNodePtr& parent, const VizNodePtr& child) {
  for (const VizNodePtr& each : parent->children()) {
    if (each == child) return true;
  }
  return false;
}

// Points the user's Trash and data folder into a scratch folder for the
// life of the object, and empties the app's undo stack and note.
class ScratchTrashHome final {
 public:
  ScratchTrashHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    resetUndoCenter();
  }
  ~ScratchTrashHome() {
    resetUndoCenter();
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  const ScratchDir& scratch() const { return scratch_; }
  // Where an item named `name` lies in the Trash.
  std::string trashed(const std::string& name) const { return scratch_ / ("data/Trash/files/" + name); }

 private:
  static void resetUndoCenter() {
    VizUndoCenter::shared().stack().clear();
    VizUndoCenter::shared().prune();
    VizUndoCenter::shared().setFailureNote(std::nullopt);
  }

  ScratchDir scratch_;
  std::optional<std::string> previous_;
};

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace tw::testing
