// VizResultsSessionClock: the time a results session counts in and the
// turns of the main thread it waits for.
//
// The session's countdown and its pauses in long work go through this
// interface, so a test can move time and hand out turns by hand instead of
// waiting. The app's clock is the steady clock and Qt's event loop.
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tw {

class VizResultsSessionClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~VizResultsSessionClock() = default;

  virtual TimePoint now() const = 0;
  // Runs `work` once on the main thread when `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs `work` on the main thread after the work already waiting there.
  virtual void yield(std::function<void()> work) = 0;

  // The steady clock over the application's event loop.
  static std::shared_ptr<VizResultsSessionClock> eventLoop();

  // Milliseconds from `from` to `to`, for the flight log.
  static double milliseconds(TimePoint from, TimePoint to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  }
};

}  // namespace tw
