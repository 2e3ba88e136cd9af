// VizEventLoopExecutor: a MainExecutor bound to the Qt event loop of the
// thread that made it (the main thread, in the app).
//
// post() may be called from any thread, also after the executor's owner
// has gone: the receiving object stays until the last holder lets go, and
// work posted to it runs on a later turn of that thread's event loop, in
// the order it was posted.
#pragma once

#include "App/Support/MainExecutor.hpp"

class QObject;

namespace tw {

class VizEventLoopExecutor final : public MainExecutor {
 public:
  // Must be made on the thread whose event loop will run the work.
  VizEventLoopExecutor();
  ~VizEventLoopExecutor() override;

  VizEventLoopExecutor(const VizEventLoopExecutor&) = delete;
  VizEventLoopExecutor& operator=(const VizEventLoopExecutor&) = delete;

  void post(std::function<void()> work) override;

 private:
  QObject* receiver_;
};

}  // namespace tw
