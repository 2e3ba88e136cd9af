// VizScanRunContext: what every scan road's background run carries back to
// the main thread: the model it reports to (null once the window is gone),
// the session it belongs to (each main-thread step checks it is still the
// current one), the snapshot generation it started under (so an older run
// never marks a newer snapshot ready), the model's live generation (which
// a writer asks, under the replacement lock, before its file takes the
// snapshot's place), the executor that reaches the main thread and the
// build meter it advances.
//
// The flow model fills it (VizFlowModel::scanRunContext) right after it
// installed the session; the runs inherit it.
#pragma once

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>

#include "App/Flow/VizScanSession.hpp"

namespace tw {

class BuildMeter;
class MainExecutor;
class VizFlowModel;

struct VizScanRunContext {
  QPointer<VizFlowModel> model;
  VizScanSessionPtr session;
  int64_t generation = 0;
  std::shared_ptr<std::atomic<int64_t>> liveGeneration;
  std::shared_ptr<MainExecutor> main;
  std::shared_ptr<BuildMeter> meter;
};

}  // namespace tw
