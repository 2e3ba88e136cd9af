// The app's operational log, its interval log and timed spans.
//
// Operational lines are single preformatted strings for people reading the
// system log: they go to the systemd journal (priority notice, with the
// fields TW_SUBSYSTEM and TW_CATEGORY) when the journal's socket is there,
// otherwise to standard error as "<subsystem> [<category>] <line>".
// vizOperationalLog also notes each line in the flight recorder
// (VizFlightRecorder.hpp), so whoever hands over the flight log hands over
// what the flow controller said.
//
// Intervals ("Viz Window Expansion", "Viz Stage First Frame") are begun in
// one place and ended in another, maybe by another object: they are keyed
// by name, at most one open per name (a new begin restarts it). Ending one
// notes "<name> <ms> ms" in the flight recorder.
//
// vizTimed runs a stretch of main-thread work as a span the watchdog can
// name, and notes "<label> <ms> ms" (one decimal) whatever happens; the
// line reaches the operational log too when the span took at least its
// threshold.
//
// Diagnostics never report failures of their own. Everything here is
// thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "App/Support/VizFlightRecorder.hpp"

namespace tw {

// "com.fenmarrow.Tarnwick": an installed app has no bundle identifier here.
const std::string& vizSubsystem();

class VizLogger final {
 public:
  // Receives every line instead of the journal or standard error.
  using Sink = std::function<void(std::string_view category, std::string_view line)>;

  VizLogger(std::string subsystem, std::string category);
  VizLogger(const VizLogger&) = delete;
  VizLogger& operator=(const VizLogger&) = delete;

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  // Writes one line at the default level.
  void log(std::string_view line) const noexcept;

  // Every logger of the process writes to `sink` while it is set; an empty
  // sink restores the journal or standard error. Meant for tests.
  static void setSink(Sink sink);

 private:
  const std::string subsystem_;
  const std::string category_;
};

// The one logger of the app: category "Visualization".
VizLogger& vizOperationalLogger();

// Logs the line on vizOperationalLogger() and notes it in the flight
// recorder.
void vizOperationalLog(std::string_view line) noexcept;

class VizIntervalLog final {
 public:
  explicit VizIntervalLog(std::string category) : category_(std::move(category)) {}

  const std::string& category() const noexcept { return category_; }

  // Opens the interval `name`, replacing an open one of that name.
  void beginInterval(std::string_view name);
  // Closes it and notes "<name> <ms> ms"; answers the milliseconds, or
  // nothing (and notes nothing) when no interval of that name is open.
  std::optional<double> endInterval(std::string_view name);
  bool isOpen(std::string_view name) const;

 private:
  const std::string category_;
  mutable std::mutex lock_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> open_;
};

// The points-of-interest intervals: category "PointsOfInterest".
VizIntervalLog& vizPerformanceLog();

// Ends the recorder's innermost span and reports one finished span:
// notes "<label> <elapsedMs, one decimal> ms" and logs it on
// vizOperationalLogger() when elapsedMs >= thresholdMs. vizTimed calls it;
// callers that time work themselves may too.
void vizTimedReport(std::string_view label, double elapsedMs, double thresholdMs) noexcept;

// Runs `body` as a timed span labelled `label` and returns its result; the
// span is reported also when `body` throws, and the exception passes on.
template <typename Body>
decltype(auto) vizTimed(std::string_view label, double thresholdMs, Body&& body) {
  struct Span {
    std::string_view label;
    double thresholdMs;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Span() {
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      vizTimedReport(label, elapsed.count(), thresholdMs);
    }
  };
  VizFlightRecorder::begin(std::string(label));
  Span span{label, thresholdMs};
  return std::forward<Body>(body)();
}

}  // namespace tw
