/*
 * Compares what a volume reports as used with what a scan counted, and gives the remainder as
 * hidden bytes. The volume's figures are read afresh on each query, and the comparison is made
 * only when the scan root is the mount point itself, since a subfolder's total cannot be set
 * against a whole volume. Differences stop at 0, and a failed statistics query also gives 0 hidden
 * bytes.
 */
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

#include <limits>

#include "Platform/VolumeStatistics.hpp"
#include "TarnwickCore/Scan/ProcessSandbox.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {
namespace {

int64_t positiveDifference(int64_t a, int64_t b) noexcept {
  int64_t out = 0;
  // Overflow with a negative b means the true difference lies above the int64_t range, so it
  // saturates; with a positive b it lies below, which counts as 0.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<int64_t>::max() : 0;
  return out > 0 ? out : 0;
}

}  // namespace

int64_t VolumeStats::availableBytes() const noexcept { return saturatingAdd(freeBytes, purgeableBytes); }

int64_t VolumeStats::usedBytes() const noexcept {
  // A total of 100 with 30 free and 10 purgeable gives 60 used. If free exceeds the total, the
  // inner step already yields 0.
  return positiveDifference(positiveDifference(totalBytes, freeBytes), purgeableBytes);
}

std::optional<VolumeStats> VolumeAccounting::stats(const std::string& forVolumeAt) {
  const auto fs = platform::fileSystemStatistics(forVolumeAt);
  // Purgeable bytes arise only where the available figure exceeds the free one; otherwise the
  // field is 0.
  if (!fs) return std::nullopt;
  // What is available to unprivileged users stands in for the capacity
  // "available for important usage", which Linux does not know.
  return VolumeStats{fs->totalBytes, fs->freeBytes, positiveDifference(fs->availableBytes, fs->freeBytes)};
}

bool VolumeAccounting::isVolumeRoot(const std::string& path) {
  const auto fs = platform::fileSystemStatistics(path);
  // Compared as text: "/mnt/data/" does not match a mount point of "/mnt/data". A failed query
  // counts as not being a root.
  return fs && !fs->mountPoint.empty() && fs->mountPoint == path;
}

int64_t VolumeAccounting::unattributedBytes(int64_t scannedBytes, const VolumeStats& stats) noexcept {
  return positiveDifference(stats.usedBytes(), scannedBytes);
}

int64_t VolumeAccounting::hiddenBytes(const std::string& forRoot, int64_t scannedBytes) {
  if (!isVolumeRoot(forRoot)) return 0;
  const auto volume = stats(forRoot);
  return volume ? unattributedBytes(scannedBytes, *volume) : 0;
}

VolumeAccounting::HiddenBreakdown VolumeAccounting::hiddenBreakdown(const std::string& forRoot,
                                                                    int64_t hiddenBytes) {
  HiddenBreakdown out;
  out.hiddenBytes = hiddenBytes;
  if (const auto volume = stats(forRoot)) out.purgeableBytes = volume->purgeableBytes;
  if (ProcessSandbox::isEnabled() || !platform::localSnapshotListingTool()) {
    out.snapshotCount = 0;
    // Tells a count that could not be taken from a real count of 0.
    out.snapshotCountKnown = false;
  } else {
    out.snapshotCount = static_cast<int64_t>(listLocalSnapshots(forRoot).size());
  }
  return out;
}

std::vector<std::string> VolumeAccounting::listLocalSnapshots(const std::string& volume) {
  // No tool lists local snapshots here (see localSnapshotListingTool). A
  // system with one runs it at this point, unless sandboxed, with a
  // 10-second time-out, and keeps parseSnapshotList of its output.
  (void)volume;
  return {};
}

std::vector<std::string> VolumeAccounting::parseSnapshotList(std::string_view output) {
  std::vector<std::string> names;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
    // text again and the loop would not end.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.starts_with("com.apple.")) names.emplace_back(line);
  }
  return names;
}

}  // namespace tw
