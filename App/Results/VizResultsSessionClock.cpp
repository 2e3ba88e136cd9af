/*
 * Supplies the clock for a live session: time comes from the steady clock, and work goes to Qt's
 * event loop with the application object as its context, so that object must exist first.
 */
#include "App/Results/VizResultsSessionClock.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace tw {

namespace {

class EventLoopClock final : public VizResultsSessionClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
  }

  void yield(std::function<void()> work) override {
    // Queued, so `work` does not run inside the caller even on the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }
};

}  // namespace

std::shared_ptr<VizResultsSessionClock> VizResultsSessionClock::eventLoop() {
  static const std::shared_ptr<VizResultsSessionClock> clock = std::make_shared<EventLoopClock>();
  return clock;
}

}  // namespace tw
