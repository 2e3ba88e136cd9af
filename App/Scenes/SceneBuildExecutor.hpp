// SceneBuildExecutor: where a scene renderer's heavy rebuild runs and how
// its result comes back.
//
// A renderer prepares what a rebuild needs from the display tree on the
// main thread, hands the computation (which reads no node) to run(), and
// the computation hands its finished result to post(), which brings it
// back to the main thread, where the renderer adopts it if it is still the
// newest one asked for. GPU objects are made and filled on the main thread
// only.
//
// A renderer given no executor builds inline, so a rebuild is finished
// when the call that asked for it returns (what tests and tools without an
// event loop get). The background executor runs work on one
// worker thread shared by every scene, in the order handed over, and posts
// results through the event loop of the thread that first asked for it
// (the main thread; it needs a QCoreApplication).
#pragma once

#include <functional>
#include <memory>

namespace tw {

class SceneBuildExecutor {
 public:
  virtual ~SceneBuildExecutor() = default;
  // Runs `work` somewhere, maybe later. Any thread.
  virtual void run(std::function<void()> work) = 0;
  // Runs `work` on the main thread, maybe later. Any thread.
  virtual void post(std::function<void()> work) = 0;
};

// The one shared worker thread "tw-scene-build" and the main event loop.
// First call on the main thread.
std::shared_ptr<SceneBuildExecutor> sceneBackgroundExecutor();

}  // namespace tw
