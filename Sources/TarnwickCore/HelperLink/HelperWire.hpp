// The helper daemon's socket protocol, shared by the client and the daemon.
//
// Framing: one JSON object per line, serialised compactly in UTF-8 and
// ended by one line feed (JSON escapes any line feed inside a string). A
// reader drops the line feed, skips empty lines and parses the rest as one
// object.
//
// Requests: {"cmd": "hello"}, {"cmd": "exit"}, {"cmd": "scan", "root": path}.
// Replies: hello -> {"ok": true, "version": 11}; exit -> {"ok": true}, then
// the daemon ends; scan -> any number of {"p": [files, bytes, dirs]} while
// walking, the phase line walkDone (1 of 1, with the walk's seconds), one
// phase line per snapshot-writer report, snapshotReady (1 of 1, with the
// snapshot's seconds), then {"done": {...}} and the daemon closes the
// connection. Any failure ends the exchange with {"err": text} instead. A
// client cancels a scan by closing its end.
//
// The daemon never replaces the user's snapshot: it leaves the finished
// file beside it, under handedOverPath(), and the done line names that
// file. Putting it in place is the client's to do, once the user has seen
// its map, so that a scan stopped after the daemon's part keeps the last
// map. Version 10 daemons renamed over the snapshot themselves; a client
// of this version retires them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

enum class HelperScanStage {
  walkDone,
  snapshotDirectories,
  snapshotFiles,
  snapshotAggregates,
  snapshotDirectoryIndex,
  snapshotReady,
};

// The case name, and back by exact match; other text gives nothing.
std::string_view rawValue(HelperScanStage stage) noexcept;
std::optional<HelperScanStage> helperScanStage(std::string_view rawValue) noexcept;

// One phase line of a scan.
struct HelperScanPhase {
  HelperScanStage stage = HelperScanStage::walkDone;
  int64_t completed = 0;
  int64_t total = 1;
  std::optional<double> seconds;

  friend bool operator==(const HelperScanPhase&, const HelperScanPhase&) = default;
};

class HelperWire final {
 public:
  HelperWire() = delete;

  // The wire version a current daemon reports in answer to hello.
  static constexpr int64_t version = 11;
  static constexpr std::string_view label = "com.fenmarrow.tarnwick.helperd";
  static constexpr std::string_view socketPath = "/var/run/com.fenmarrow.tarnwick.helperd.sock";
  static constexpr std::string_view helperInstallPath = "/Library/PrivilegedHelperTools/com.fenmarrow.tarnwick.helperd";
  static constexpr std::string_view plistInstallPath = "/Library/LaunchDaemons/com.fenmarrow.tarnwick.helperd.plist";
  // Names the variable that overrides socketPath for development runs.
  static constexpr const char* socketOverrideVariable = "TARNWICK_HELPER_SOCKET";
  // At most this many unreadable roots travel in a done object.
  static constexpr size_t maxUnreadableRoots = 64;
  // erroredDirs() pads to the reported count only up to this many entries.
  static constexpr size_t maxErroredDirs = size_t{1} << 20;

  // $TARNWICK_HELPER_SOCKET when the environment holds the variable (any
  // value, read anew at each call), otherwise socketPath.
  static std::string effectiveSocketPath();
  // True when the environment holds TARNWICK_HELPER_SOCKET.
  static bool socketPathOverridden();

  // Where the daemon leaves a finished scan's snapshot for its client:
  // beside the user's snapshot at `snapshotPath`, under one name, so a
  // file no client took is replaced by the next scan's, never one more.
  static std::string handedOverPath(const std::string& snapshotPath) { return snapshotPath + ".handover"; }

  // {"phase": {"name", "done", "total", "seconds"?}}; the caller serialises
  // it and appends the line feed.
  static nlohmann::json phaseLine(const HelperScanPhase& phase);
  // The compact text of {"done": {"path", "snapshot", "errors",
  // "unreadable", "cancelled", "walkSeconds"?, "snapshotSeconds"?}}, no
  // line feed. "errors" counts every errored directory, "unreadable" holds
  // the first 64 unreadable roots. Bytes that are not UTF-8 in a path are
  // sent as U+FFFD, so one odd folder name cannot fail a whole scan.
  // Nothing when the result has no root.
  static std::optional<std::string> encodeDone(const ScanResult& result, const std::string& snapshotPath,
                                                std::optional<double> walkSeconds,
                                                std::optional<double> snapshotSeconds);

  // The phase of a received object: "phase" must hold an object whose
  // "name" is a stage name. "done" defaults to 0, "total" to 1 and is at
  // least 1, "seconds" is absent unless a number.
  static std::optional<HelperScanPhase> phase(const nlohmann::json& from);
  // The done object's "snapshot" when it is a string.
  static std::optional<std::string> snapshotPath(const nlohmann::json& fromDone);
  // The string elements of "unreadable", each with errno 13 (permission
  // denied), padded with (empty path, 13) up to "errors" (0 when absent),
  // but never beyond maxErroredDirs entries; more paths than "errors" are
  // kept.
  static std::vector<ErroredDir> erroredDirs(const nlohmann::json& fromDone);

  // The integer value of a JSON number (a fraction is cut off, values
  // beyond int64_t stop at its ends); nothing for anything but a number.
  static std::optional<int64_t> integerValue(const nlohmann::json& value) noexcept;
  // The value of a JSON number as a double; nothing for anything else.
  static std::optional<double> doubleValue(const nlohmann::json& value) noexcept;
};

}  // namespace tw
