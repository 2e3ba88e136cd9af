/*
 * Finds the counts of a root's last scan, first in the preferences and, failing that, by counting
 * the root's subtree in the snapshot database. Both sources pass the same test, so a record with
 * no directories or no bytes is treated as absent. The asynchronous entry chains the two on one
 * serial queue and answers on the main thread.
 */
#include "App/Start/ScanStatsStore.hpp"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "App/Support/VizMainThread.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

// The result may refer into `source`, so it must not outlive it.
const std::shared_ptr<platform::Preferences>& preferencesOf(const ScanStatsStore::Source& source) {
  return source.preferences ? source.preferences : platform::Preferences::standard();
}

// One background thread for every load: loads are rare and short, and the
// queue keeps them off the main thread and off each other's connection.
VizSerialQueue& loadQueue() {
  // Never deleted, so exit runs no destructor under a load still queued.
  static VizSerialQueue* queue = new VizSerialQueue("tw.scanstats");
  return *queue;
}

}  // namespace

std::optional<ScanStats> ScanStatsStore::load(const std::string& path, const Source& source) {
  std::optional<ScanStats> stored = ScanStats::load(*preferencesOf(source), path);
  if (!stored || stored->dirs <= 0 || stored->bytes <= 0) return std::nullopt;
  return stored;
}

std::optional<ScanStats> ScanStatsStore::derive(const std::string& path, const Source& source) {
  const std::string file = source.snapshotPath.empty() ? SnapshotStore::defaultPath() : source.snapshotPath;
  struct stat info {};
  // lstat does not follow links: a symbolic link here counts as no snapshot.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  try {
    SnapshotStore store(file, /*readOnly=*/false);
    std::optional<SubtreeStats> subtree;
    // Caught here so that a failed query still reaches close().
    try {
      subtree = store.subtreeStats(path);
    } catch (const std::exception&) {
      subtree.reset();
    }
    store.close();
    if (!subtree || subtree->dirs <= 0 || subtree->bytes <= 0) return std::nullopt;
    return ScanStats{subtree->dirs, subtree->files, subtree->bytes, std::nullopt, std::nullopt};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ScanStatsStore::loadOrDerive(const std::string& path, Done done, const Source& source) {
  loadQueue().async([path, source, done = std::move(done)] {
    std::optional<ScanStats> stats = load(path, source);
    if (!stats) stats = derive(path, source);
    vizOnMainThread([done, stats] { done(stats); })();
  });
}

}  // namespace tw
