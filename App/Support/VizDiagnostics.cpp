/*
 * Sends operational lines to a test sink, the journal or standard error, and measures named
 * intervals and timed spans. Finished measurements go to the flight recorder through note(), and a
 * span that reaches its threshold goes to the operational logger as well. The sink is shared by
 * all loggers under one lock, while an interval log guards its own map of start times.
 */
#include "App/Support/VizDiagnostics.hpp"

#include <systemd/sd-journal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Platform/WriteAll.hpp"


namespace tw {
namespace {

std::mutex sinkLock;
std::shared_ptr<const VizLogger::Sink> sink;  // guarded by sinkLock

bool journalPresent() {
  // Checked once per process: a journal socket that appears or goes away later does not change the
  // answer.
  static const bool present = ::access("/run/systemd/journal/socket", W_OK) == 0;
  return present;
}

std::string oneDecimalMilliseconds(std::string_view label, double elapsedMs) {
  char number[64];
  std::snprintf(number, sizeof number, " %.1f ms", elapsedMs);
  return std::string(label) + number;
}

}  // namespace

const std::string& vizSubsystem() {
  static const std::string subsystem = "com.fenmarrow.Tarnwick";
  return subsystem;
}

VizLogger::VizLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void VizLogger::setSink(Sink newSink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  sink = newSink ? std::make_shared<const Sink>(std::move(newSink)) : nullptr;
}

void VizLogger::log(std::string_view line) const noexcept {
  try {
    // The copied pointer keeps the sink alive during the call even if setSink() replaces it
    // meanwhile. The call is made without sinkLock, so a sink may log or call setSink() without
    // deadlock.
    std::shared_ptr<const Sink> current;
    {
      std::lock_guard<std::mutex> guard(sinkLock);
      current = sink;
    }
    if (current) {
      (*current)(category_, line);
      return;
    }
    if (journalPresent()) {
      // A string_view need not end in a null character, so its length is passed as the precision.
      // A negative result falls through to standard error.
      const int sent = sd_journal_send("MESSAGE=%.*s", static_cast<int>(line.size()), line.data(), "PRIORITY=%i",
                                       LOG_NOTICE, "TW_SUBSYSTEM=%s", subsystem_.c_str(), "TW_CATEGORY=%s",
                                       category_.c_str(), nullptr);
      if (sent >= 0) return;
    }
    platform::writeAll(STDERR_FILENO, subsystem_ + " [" + category_ + "] " + std::string(line) + "\n");
  } catch (...) {
    // A line that cannot be logged is lost; logging never fails its caller.
  }
}

VizLogger& vizOperationalLogger() {
  static VizLogger* const logger = new VizLogger(vizSubsystem(), "Visualization");
  return *logger;
}

void vizOperationalLog(std::string_view line) noexcept {
  vizOperationalLogger().log(line);
  try {
    VizFlightRecorder::note(std::string(line));
  } catch (...) {
  }
}

void VizIntervalLog::beginInterval(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  open_[std::string(name)] = std::chrono::steady_clock::now();
}

std::optional<double> VizIntervalLog::endInterval(std::string_view name) {
  std::chrono::steady_clock::time_point began;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = open_.find(name);
    if (found == open_.end()) return std::nullopt;
    began = found->second;
    open_.erase(found);
  }
  // The entry is already erased, so a second end for the same name answers nothing.
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - began;
  VizFlightRecorder::note(oneDecimalMilliseconds(name, elapsed.count()));
  return elapsed.count();
}

bool VizIntervalLog::isOpen(std::string_view name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return open_.find(name) != open_.end();
}

VizIntervalLog& vizPerformanceLog() {
  static VizIntervalLog* const log = new VizIntervalLog("PointsOfInterest");
  return *log;
}

void vizTimedReport(std::string_view label, double elapsedMs, double thresholdMs) noexcept {
  // Comes before the formatting, which may throw, so the span is closed in either case.
  VizFlightRecorder::end();
  try {
    const std::string text = oneDecimalMilliseconds(label, elapsedMs);
    // Compares the unrounded time: with a threshold of 100, 99.96 is noted as "100.0 ms" but not
    // logged. Calling vizOperationalLog() here would note the text twice.
    if (elapsedMs >= thresholdMs) vizOperationalLogger().log(text);
    VizFlightRecorder::note(text);
  } catch (...) {
  }
}

}  // namespace tw
