// VizScanSession: one scan, shared by reference between the flow model and
// the background work that runs it; VizScanSummary: what a scan hands to
// its completion besides the tree.
//
// Sessions are told apart by identity (the object), never by their
// fields: a background step may act only while its session is the one the
// model has installed. `silent` and `userCancelled` change on the main
// thread; the durations are filled in by the scan's background thread,
// each before that thread posts the step that reads it. An in-process or
// daemon scan's snapshot waits in `snapshot` until the model lets it land
// or drops it (VizPendingSnapshot).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

class ScanEngine;
class HelperClient;
class VizPendingSnapshot;

class VizScanSession final {
 public:
  struct Road {
    std::shared_ptr<ScanEngine> engine;   // an in-process walk
    std::shared_ptr<HelperClient> client;  // a daemon scan
    bool legacyElevated = false;           // run by the command-line tool as administrator
  };

  VizScanSession(std::string path, std::string displayName, std::optional<int64_t> usedBytes, Road road,
                 bool silent);

  VizScanSession(const VizScanSession&) = delete;
  VizScanSession& operator=(const VizScanSession&) = delete;

  const std::string path;
  const std::string displayName;
  const std::optional<int64_t> usedBytes;  // the volume's; nothing for folders
  const std::shared_ptr<ScanEngine> engine;
  const std::shared_ptr<HelperClient> client;
  const bool legacyElevated;
  // Set by the in-process and daemon roads when they install the session;
  // the administrator's road replaces the snapshot its own way.
  std::shared_ptr<VizPendingSnapshot> snapshot;
  bool userCancelled = false;
  bool silent;
  const std::chrono::steady_clock::time_point startedAt;

  std::optional<double> walkSeconds;
  std::optional<double> snapshotSeconds;
  std::optional<double> restoreSeconds;
  std::optional<double> treeSeconds;
  std::optional<double> pathIndexSeconds;

  // Seconds from startedAt to now.
  double secondsSinceStart() const;
  // Sets userCancelled and cancels the engine and the daemon scan.
  void cancel();
};

using VizScanSessionPtr = std::shared_ptr<VizScanSession>;

struct VizScanSummary {
  std::vector<std::string> unreadableRoots;
  int64_t erroredCount = 0;
  // The root as the walk opened it, when known (ScanResult::rootIdentity).
  std::optional<ScanRootIdentity> rootIdentity;

  friend bool operator==(const VizScanSummary&, const VizScanSummary&) = default;
};

}  // namespace tw
