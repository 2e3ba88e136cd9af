// A flow model over a scratch folder, and ways to put it in each phase
// without a real scan: a visible session that runs nothing, an expansion
// record, a finished tree; a gate that holds a background thread, and a
// hold of an in-process scan at one of its steps; and what a snapshot file
// says of the map it holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizSaveFailure.hpp"
#include "App/Flow/VizScanSession.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/Support/VizKeyringQueue.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

// Failures as a test's message shows them.
inline void PrintTo(const VizSaveFailure& failure, std::ostream* out) {
  *out << "{" << failure.scanRoot << ", " << failure.folder << ", errno " << failure.error << ", kept "
       << failure.keptRoot.value_or("none") << (failure.detail.empty() ? "" : ", " + failure.detail) << "}";
}

}  // namespace tw

namespace tw::testing {

// A gate that holds whatever thread waits on it until it is opened.
class Gate final {
 public:
  void wait() {
    std::unique_lock<std::mutex> guard(lock_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
  }
  bool hasWaiter() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
  }
  void open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

// Holds every in-process scan that reaches `at` there until the gate opens
// (at the latest when the hold goes); none: holds nothing.
class StepHold final {
 public:
  explicit StepHold(std::optional<VizScanStep> at) {
    if (!at) return;
    setVizScanStepHook([at = *at, gate = gate_](VizScanStep step) {
      if (step == at) gate->wait();
    });
  }
  ~StepHold() {
    gate_->open();
    setVizScanStepHook(nullptr);
  }
  StepHold(const StepHold&) = delete;
  StepHold& operator=(const StepHold&) = delete;
  Gate& gate() { return *gate_; }

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Until the keyring thread has answered every call made so far (a flow
// model asks it whether a provider is ready) and the answers have reached
// the main thread.
inline void settleKeyring() {
  vizKeyringQueue().sync([] {});
  QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

// A flow environment whose files all lie in `folder`.
inline VizFlowEnvironment folderFlowEnvironment(const std::string& folder) {
  VizFlowEnvironment environment;
  environment.preferences = std::make_shared<platform::Preferences>(folder + "/config/defaults.json");
  environment.snapshotPath = folder + "/data/Tarnwick/snapshot.sqlite";
  environment.providerReadiness = [] { return ProviderReadiness::notConfigured; };
  environment.prewarmPreflight = [](const std::string&) {};
  environment.cancelPreflight = [] {};
  environment.clearUndo = [] {};
  environment.privacyHome = folder + "/home";
  // Runs write their results file here, never into the real ~/Public.
  environment.resultsFolder = folder + "/home/Public";
  environment.flipDelay = std::chrono::milliseconds(10);
  return environment;
}

inline VizFlowEnvironment scratchFlowEnvironment(const ScratchDir& scratch) {
  return folderFlowEnvironment(scratch.path());
}

// A visible session with no walk behind it: the model shows it as scanning
// until it is cancelled or replaced.
inline VizScanSessionPtr idleSession(const std::string& path) {
  return std::make_shared<VizScanSession>(path, "idle", std::nullopt, VizScanSession::Road{}, /*silent=*/false);
}

// Flips the model to the map of `root`: at once without a window, through
// the expansion (which the event loop finishes) with one.
inline bool showMap(VizFlowModel& model, VizNodePtr root, int ms = kWaitLimitMs) {
  model.flipToViz(root, nullptr);
  QElapsedTimer timer;
  timer.start();
  while (model.phase().root() != root && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return model.phase().root() == root;
}

// What a snapshot file says of its map: the folder it maps, the snapshot's
// own id (which a rewrite changes and the file indexes keep), whether its
// file indexes are built.
struct SnapshotFacts {
  std::optional<std::string> scanRoot;
  std::optional<std::string> snapshotID;
  bool hasFileIndexes = false;
};

inline SnapshotFacts readSnapshot(const std::string& path) {
  SnapshotStore store(path, /*readOnly=*/true);
  SnapshotFacts facts{store.metaValue("scan_root"), store.metaValue(SnapshotStore::snapshotIDKey),
                      store.hasFileIndexes()};
  store.close();
  return facts;
}

}  // namespace tw::testing
