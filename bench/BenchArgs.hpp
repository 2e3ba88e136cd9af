// The command line the benchmark programs share: ROOT [--threads N] plus the
// program's own switches. Header-only: every bench/*.cpp is its own program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace tw::bench {

struct BenchArgs {
  std::string root;
  std::optional<int64_t> threads;
  std::set<std::string> switches;  // the given ones among the allowed switches
};

// Absent when the line does not parse; the caller prints its usage.
inline std::optional<BenchArgs> parseBenchArgs(int argc, char** argv, const std::set<std::string>& allowedSwitches = {}) {
  BenchArgs args;
  bool haveRoot = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0') return std::nullopt;
      args.threads = n;
    } else if (allowedSwitches.count(arg) != 0) {
      args.switches.insert(arg);
    } else if (!haveRoot && !arg.empty() && arg[0] != '-') {
      args.root = arg;
      haveRoot = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveRoot) return std::nullopt;
  return args;
}

}  // namespace tw::bench
