// dupes_bench ROOT [--threads N] [--min-bytes N] [--cache PATH | --no-cache]
//             [--list FILE]:
// scans ROOT, writes its snapshot the way the app does after a scan (a
// temporary sibling moved into place, without the analysis indexes), runs
// the duplicate finder on it, and prints one JSON line with the counts and
// the seconds of each stage. --cache names the hash cache (by default the
// user's); --no-cache runs without one, so every candidate is read. --list
// writes the duplicate sets to FILE, one JSON array of paths a line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Args {
  std::string root;
  std::optional<int64_t> threads;
  int64_t minBytes = tw::DuplicateScanConfig().minBytes;
  std::optional<std::string> cachePath = tw::DuplicateHashCache::defaultPath();
  std::optional<std::string> listPath;
};

std::optional<int64_t> number(const char* text) {
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return n;
}

std::optional<Args> parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if ((arg == "--threads" || arg == "--min-bytes") && hasValue) {
      std::optional<int64_t> n = number(argv[++i]);
      if (!n) return std::nullopt;
      if (arg == "--threads") {
        args.threads = *n;
      } else {
        args.minBytes = *n;
      }
    } else if (arg == "--cache" && hasValue) {
      args.cachePath = argv[++i];
    } else if (arg == "--no-cache") {
      args.cachePath.reset();
    } else if (arg == "--list" && hasValue) {
      args.listPath = argv[++i];
    } else if (args.root.empty() && !arg.empty() && arg[0] != '-') {
      args.root = arg;
    } else {
      return std::nullopt;
    }
  }
  if (args.root.empty()) return std::nullopt;
  return args;
}

int usage() {
  std::cerr << "usage: dupes_bench ROOT [--threads N] [--min-bytes N] [--cache PATH | --no-cache] [--list FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Args> args = parse(argc, argv);
  if (!args) return usage();

  char folderTemplate[] = "/tmp/tw-dupes-bench.XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderTemplate;
  const std::string snapshotPath = folder + "/snapshot.sqlite";
  int status = 0;
  try {
    const auto start = Clock::now();
    tw::ScanEngine engine(tw::ScanEngine::defaultSkipPaths(args->root), args->threads);
    tw::ScanResult result = engine.scan(args->root);
    const double walkSeconds = secondsSince(start);

    auto stage = Clock::now();
    {
      tw::SnapshotTemporaryFile temp(snapshotPath + ".tmp." + std::to_string(getpid()), snapshotPath);
      {
        tw::SnapshotStore store(temp.path(), /*readOnly=*/false);
        store.write(result, args->root);
      }
      if (int err = temp.moveIntoPlace(); err != 0) {
        throw std::runtime_error(std::string("rename: ") + std::strerror(err));
      }
    }
    const double writeSeconds = secondsSince(stage);
    const int64_t files = result.totalFiles;
    result = tw::ScanResult{};

    stage = Clock::now();
    tw::DuplicateScanConfig config;
    config.minBytes = args->minBytes;
    config.cachePath = args->cachePath;
    tw::SnapshotStore store(snapshotPath, /*readOnly=*/true);
    const tw::DuplicateScanResult found = tw::DuplicateFinder::find(store, config);
    store.close();
    const double findSeconds = secondsSince(stage);
    const double seconds = secondsSince(start);

    int64_t duplicateFiles = 0;
    for (const auto& cluster : found.clusters) duplicateFiles += static_cast<int64_t>(cluster.members.size());
    if (args->listPath) {
      std::ofstream list(*args->listPath, std::ios::trunc);
      for (const auto& cluster : found.clusters) {
        nlohmann::json paths = nlohmann::json::array();
        for (const auto& member : cluster.members) paths.push_back(member.path);
        list << paths.dump() << "\n";
      }
    }

    nlohmann::ordered_json line;
    line["files"] = files;
    line["candidates"] = found.candidateFiles;
    line["sets"] = found.clusters.size();
    line["duplicateFiles"] = duplicateFiles;
    line["hashedBytes"] = found.hashedBytes;
    line["changed"] = found.changedFiles;
    line["unreadable"] = found.unreadableFiles;
    line["walkSeconds"] = walkSeconds;
    line["writeSeconds"] = writeSeconds;
    line["findSeconds"] = findSeconds;
    line["seconds"] = seconds;
    std::cout << line.dump() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "dupes_bench: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // Like any one-shot tool, leave the memory to the kernel.
  std::_Exit(status);
}
