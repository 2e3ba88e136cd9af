// restore_bench SNAPSHOT [--rounds N]: restores the snapshot file SNAPSHOT
// (written by `twcleanup scan`, or kept by `snapshot_bench ROOT --keep`)
// N times (default 15) after one unmeasured round that warms the page
// cache, each round as the app and the tool do it: a new read-only store,
// then the whole scan (loadScanResult), then, on another new store, the
// directory tree alone (loadDirectoryScan). Prints one JSON line with the
// median and the fastest wall seconds of each kind of restore and the
// median CPU seconds of the process (user plus system, all threads: the
// scan restore reads on several connections at once), for comparing
// builds on the same machine.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;

  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
  }
  nlohmann::ordered_json summary() const {
    nlohmann::ordered_json out;
    out["medianSeconds"] = median(wall);
    out["fastestSeconds"] = wall.empty() ? 0 : *std::min_element(wall.begin(), wall.end());
    out["medianCpuSeconds"] = median(cpu);
    return out;
  }
};

// Runs `restore` once and, when `into` is given, adds its wall and CPU
// seconds there; false when the snapshot could not be restored.
template <typename Restore>
bool measure(Restore&& restore, Samples* into) {
  const double cpuAtStart = cpuSeconds();
  const auto start = Clock::now();
  const bool restored = restore();
  if (into != nullptr) {
    into->wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    into->cpu.push_back(cpuSeconds() - cpuAtStart);
  }
  return restored;
}

int usage() {
  std::cerr << "usage: restore_bench SNAPSHOT [--rounds N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string snapshot;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      char* end = nullptr;
      rounds = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || rounds < 1) return usage();
    } else if (snapshot.empty() && !arg.empty() && arg[0] != '-') {
      snapshot = arg;
    } else {
      return usage();
    }
  }
  if (snapshot.empty()) return usage();

  Samples scans, directories;
  int64_t files = 0;
  try {
    for (int round = 0; round <= rounds; ++round) {
      const bool counted = round > 0;
      const bool scanned = measure(
          [&] {
            tw::SnapshotStore store(snapshot, /*readOnly=*/true);
            const std::optional<tw::RestoredScan> restored = store.loadScanResult();
            if (restored) files = restored->result.totalFiles;
            return restored.has_value();
          },
          counted ? &scans : nullptr);
      const bool listed = measure(
          [&] {
            tw::SnapshotStore store(snapshot, /*readOnly=*/true);
            return store.loadDirectoryScan().has_value();
          },
          counted ? &directories : nullptr);
      if (!scanned || !listed) throw std::runtime_error("the snapshot could not be restored");
    }
  } catch (const std::exception& e) {
    std::cerr << "restore_bench: " << e.what() << "\n";
    return 1;
  }
  nlohmann::ordered_json line;
  line["files"] = files;
  line["rounds"] = rounds;
  line["scan"] = scans.summary();
  line["directories"] = directories.summary();
  std::cout << line.dump() << std::endl;
  return 0;
}
