// snapshot_bench ROOT [--threads N] [--keep] [--batch]: scans ROOT, writes the
// snapshot the way the command-line tool does (a temporary sibling with every
// index, written while the walk runs, flushed and moved into place; with
// --batch, written from the whole result after the walk), restores it, and
// prints one JSON line with the seconds of each stage and the size of the
// file. The write's seconds and CPU seconds count from the walk's end. The machine is often
// shared, so next to wall seconds it gives the process's CPU seconds (user
// plus system) of the walk and of the write, the seconds of each write stage,
// the minor page faults of the write, and the peak resident size after the
// walk and after the write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchArgs.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStreamWriter.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Usage {
  double cpuSeconds = 0;  // user + system, all threads
  int64_t peakKiB = 0;
  int64_t minorFaults = 0;
};

Usage usageNow() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return Usage{seconds(ru.ru_utime) + seconds(ru.ru_stime), static_cast<int64_t>(ru.ru_maxrss),
               static_cast<int64_t>(ru.ru_minflt)};
}

int usage() {
  std::cerr << "usage: snapshot_bench ROOT [--threads N] [--keep] [--batch]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tw::bench::parseBenchArgs(argc, argv, {"--keep", "--batch"});
  if (!args) return usage();
  const std::string& root = args->root;
  const bool keep = args->switches.count("--keep") != 0;
  const bool batch = args->switches.count("--batch") != 0;

  char folderTemplate[] = "/tmp/tw-snapshot-bench.XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderTemplate;
  const std::string snapshotPath = folder + "/snapshot.sqlite";
  const std::string tempPath = snapshotPath + ".tmp." + std::to_string(getpid());

  try {
    tw::ScanEngine engine(tw::ScanEngine::defaultSkipPaths(root), args->threads);
    tw::SnapshotTemporaryFile temp(tempPath, snapshotPath);
    std::optional<tw::SnapshotStore> store;
    std::optional<tw::SnapshotStreamWriter> writer;
    double drainSeconds = 0;
    if (!batch) {
      // Written while the walk runs, maybe inside the walked tree.
      engine.skipFile(temp.descriptor());
      store.emplace(temp.path(), /*readOnly=*/false);
      writer.emplace(*store, static_cast<int64_t>(std::time(nullptr)), /*buildIndexes=*/true);
      writer->attach(engine);
      // How long the writer still had to go when the walk ended.
      engine.onWalkEnded = [&, drain = engine.onWalkEnded] {
        const auto drainStart = Clock::now();
        drain();
        drainSeconds = secondsSince(drainStart);
      };
    }
    const Usage atStart = usageNow();
    auto start = Clock::now();
    tw::ScanResult result = engine.scan(root);
    const double walkSeconds = secondsSince(start);
    const Usage afterWalk = usageNow();

    // Wall seconds from the walk's end to the first report of each stage.
    nlohmann::ordered_json stageSeconds = nlohmann::ordered_json::object();
    start = Clock::now();
    auto progress = [&](const tw::SnapshotWriteProgress& p) {
      const std::string stage(tw::rawValue(p.stage));
      if (!stageSeconds.contains(stage)) stageSeconds[stage] = secondsSince(start);
    };
    if (batch) {
      store.emplace(temp.path(), /*readOnly=*/false);
      store->write(result, root, std::nullopt, /*buildIndexes=*/true, progress);
    } else {
      writer->finish(result, root, progress);
      writer.reset();
    }
    stageSeconds["committed"] = secondsSince(start);
    store.reset();
    if (int err = temp.moveIntoPlace(); err != 0) {
      throw std::runtime_error(std::string("rename: ") + std::strerror(err));
    }
    const double writeSeconds = secondsSince(start);
    const Usage afterWrite = usageNow();
    const int64_t fileBytes = static_cast<int64_t>(std::filesystem::file_size(snapshotPath));
    const int64_t files = result.totalFiles;
    result = tw::ScanResult{};  // the restore should not share memory with the walk

    start = Clock::now();
    tw::SnapshotStore reader(snapshotPath, /*readOnly=*/true);
    auto restored = reader.loadScanResult();
    const double restoreSeconds = secondsSince(start);
    reader.close();
    if (!restored) throw std::runtime_error("the snapshot could not be restored");

    nlohmann::ordered_json line;
    line["files"] = files;
    line["restoredFiles"] = restored->result.totalFiles;
    line["walkSeconds"] = walkSeconds;
    line["drainSeconds"] = drainSeconds;
    line["writeSeconds"] = writeSeconds;
    line["walkCpuSeconds"] = afterWalk.cpuSeconds - atStart.cpuSeconds;
    line["writeCpuSeconds"] = afterWrite.cpuSeconds - afterWalk.cpuSeconds;
    line["writeMinorFaults"] = afterWrite.minorFaults - afterWalk.minorFaults;
    line["walkPeakMiB"] = afterWalk.peakKiB / 1024;
    line["writePeakMiB"] = afterWrite.peakKiB / 1024;
    line["writeStageSeconds"] = stageSeconds;
    line["restoreSeconds"] = restoreSeconds;
    line["fileBytes"] = fileBytes;
    std::cout << line.dump() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "snapshot_bench: " << e.what() << "\n";
    std::filesystem::remove_all(folder);
    return 1;
  }
  if (keep) {
    std::cerr << "snapshot kept in " << snapshotPath << "\n";
  } else {
    std::filesystem::remove_all(folder);
  }
  return 0;
}
