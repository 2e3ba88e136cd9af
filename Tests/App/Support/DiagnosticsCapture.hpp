// Test helpers around the app's diagnostics and event loop: a capture that
// keeps operational lines in memory and the flight log in a scratch folder
// (so no test writes the real journal or the real data folder), and a
// pump that runs the Qt event loop until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "Support/FileText.hpp"
#include "Support/WaitLimit.hpp"

namespace tw::testing {

class DiagnosticsCapture final {
 public:
  explicit DiagnosticsCapture(const std::string& folder) : flightLog_(folder + "/flight.log") {
    VizLogger::setSink([this](std::string_view category, std::string_view line) {
      std::lock_guard<std::mutex> guard(lock_);
      logged_.push_back(std::string(category) + ": " + std::string(line));
    });
    VizFlightRecorder::setLogPath(flightLog_);
  }
  ~DiagnosticsCapture() {
    VizLogger::setSink(nullptr);
    VizFlightRecorder::setLogPath(std::string());  // nowhere: never the real data folder
  }

  // "<category>: <line>" of every logged line so far.
  std::vector<std::string> logged() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logged_;
  }
  // The flight log's lines without their time stamps, once written.
  std::vector<std::string> flightNotes() const {
    VizFlightRecorder::sync();
    std::vector<std::string> notes;
    std::istringstream lines(readText(flightLog_));
    for (std::string line; std::getline(lines, line);) notes.push_back(line.size() > 14 ? line.substr(14) : line);
    return notes;
  }
  const std::string& flightLog() const { return flightLog_; }

 private:
  const std::string flightLog_;
  mutable std::mutex lock_;
  std::vector<std::string> logged_;
};

// Runs the event loop until `done` answers true or `limit` passes; answers
// the last answer.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
  pumpUntil([] { return false; }, span);
}

}  // namespace tw::testing
