// VizFlightRecorder: a plain text log of what the app did, kept apart from
// the system log so that a user can hand over what happened before a hang
// or a slow step.
//
// The file is "flight.log" in the user's data folder (Platform/
// DataFolder.hpp): one line per note, "HH:mm:ss.SSS" local time of the
// note, two spaces, the text, a line feed. Launches append to the same
// file, each starting with its launch line. Above 4 MiB (4,194,304 bytes;
// exactly that does not rotate) the file is moved to "flight.log.old",
// replacing the older one, and the next line starts a new file; the size
// is checked when the file is opened and after every 512 lines.
//
// All file work runs on one writer thread of its own, so note() costs the
// caller a timestamp and an enqueue, and the lines of one launch appear in
// the order of the note() calls, each with the time of its call.
//
// Spans: begin()/end() keep a stack of labels of main-thread work under
// way; both do nothing off the main thread (the thread of the
// QCoreApplication, or the process's first thread before there is one),
// and end() does nothing on an empty stack. A span never ended stays.
//
// Watchdog: start() starts the thread "flight-watchdog", which forever
// posts a ping to the main thread's event loop; a ping not served within
// 150 ms is a stall. The labels open when the stall was detected are
// copied, and once the ping is served it notes "main thread unresponsive
// <ms> ms in a › b" (or "... outside any timed block"), then sleeps 0.25 s
// and pings again. It has no way to stop.
//
// The log is opened only as a regular file (Platform/RegularFileOpen): a
// FIFO under its name never holds the writer up, and a symbolic link is
// never followed, nor rotated by the size of what it leads to.
//
// Diagnostics never report failures of their own: a folder that cannot be
// made, a file that cannot be opened (the note is dropped), a failed write
// or rotation are all ignored. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw {

class VizFlightRecorder final {
 public:
  VizFlightRecorder() = delete;

  // Notes the launch line, with the version and commit this build was
  // made from, and starts the watchdog (once per process; a later call
  // only notes another launch line). Returns at once. Call it first thing
  // in main(), on the main thread.
  static void start();
  // The same with the watchdog's own timing: a ping not served within
  // `stallMs` is a stall, and `pauseMs` passes between pings. For
  // measuring stalls shorter than the app's threshold; the timing of the
  // first start of the process stays.
  static void start(int stallMs, int pauseMs);

  // Hands `text` with the current time to the writer thread.
  static void note(std::string text);

  static void begin(std::string label);
  static void end();
  // The labels of the open spans, innermost last.
  static std::vector<std::string> openLabels();

  // Where the log goes: `path`; nowhere (notes are dropped) for an empty
  // path; the default "<data folder>/flight.log" for nothing. Notes made
  // before the call go where they were headed; returns once in force.
  static void setLogPath(std::optional<std::string> path);
  // The log's path as it is now; nothing when no data folder is known.
  static std::optional<std::string> logPath();

  // Returns once every note made before the call is in the file.
  static void sync();

  // "=== Quillmoor <short> (<build>) launched <yyyy-MM-dd> pid <pid>,
  // <system> ===", "?" for an unknown version.
  static std::string launchLine(const std::optional<std::string>& shortVersion,
                                const std::optional<std::string>& build, const std::string& date, long pid,
                                const std::string& systemVersion);

  static constexpr long long rotateAboveBytes = 4LL * 1024 * 1024;
  static constexpr int linesPerSizeCheck = 512;
  static constexpr int stallMilliseconds = 150;
  static constexpr int watchdogPauseMilliseconds = 250;
};

}  // namespace tw
