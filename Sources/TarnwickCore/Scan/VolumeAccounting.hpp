// What a volume's own counters know beyond the files a scan could reach.
//
// A scan attributes space only to the files it can list. The volume knows
// its used and free space; the difference between used space and what the
// scan counted is "hidden" space (other users' files the scan could not
// read, file-system metadata, local snapshots). The map shows it as one
// synthetic node and explains it with hiddenBreakdown.
//
// Every operation ends in a neutral value, never an error: unreadable
// statistics give nothing or 0, and a snapshot count that cannot be learnt
// is reported as unknown rather than 0. Thread-safe; never throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct VolumeStats {
  int64_t totalBytes = 0;
  int64_t freeBytes = 0;
  // Space the system could free on demand. Linux has no such figure beyond
  // what is free, so it is 0 there in practice.
  int64_t purgeableBytes = 0;

  // free + purgeable, stopping at INT64_MAX.
  int64_t availableBytes() const noexcept;
  // total - free - purgeable, or 0 when that is negative.
  int64_t usedBytes() const noexcept;

  friend bool operator==(const VolumeStats&, const VolumeStats&) = default;
};

class VolumeAccounting final {
 public:
  VolumeAccounting() = delete;

  struct HiddenBreakdown {
    int64_t hiddenBytes = 0;
    int64_t purgeableBytes = 0;
    int64_t snapshotCount = 0;
    bool snapshotCountKnown = true;  // false when the count could not be learnt

    friend bool operator==(const HiddenBreakdown&, const HiddenBreakdown&) = default;
  };

  // The statistics of the volume holding `forVolumeAt`; nothing when they
  // cannot be read. Purgeable space is what is available for important use
  // beyond the free space, never negative.
  static std::optional<VolumeStats> stats(const std::string& forVolumeAt);
  // True when `path` is, character for character, the mount point of the
  // volume holding it: "/" is, "/home/me" and "/mnt/disk/" are not.
  static bool isVolumeRoot(const std::string& path);
  // used - scanned, or 0 when negative.
  static int64_t unattributedBytes(int64_t scannedBytes, const VolumeStats& stats) noexcept;
  // The volume's used bytes not counted by the scan; 0 unless forRoot is a
  // volume root whose statistics can be read.
  static int64_t hiddenBytes(const std::string& forRoot, int64_t scannedBytes);
  // The caller's hidden bytes with the volume's purgeable bytes (0 when
  // unreadable) and its local snapshot count, unknown when the process is
  // sandboxed or the system has no tool that lists them.
  static HiddenBreakdown hiddenBreakdown(const std::string& forRoot, int64_t hiddenBytes);
  // The names of the volume's local snapshots; empty when sandboxed, when
  // there is no listing tool, or on any failure.
  static std::vector<std::string> listLocalSnapshots(const std::string& volume);
  // The lines of the listing tool's output that begin with "com.apple.",
  // unchanged (header and empty lines are dropped).
  static std::vector<std::string> parseSnapshotList(std::string_view output);
};

}  // namespace tw
