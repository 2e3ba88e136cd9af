// Administrator scans without a password prompt: a broker backend that
// records what it is asked and, when told to, starts the tool as the direct
// backend does (the tests run as root), and small stand-in tools written
// as shell scripts around the real twcleanup.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Platform/PrivilegeBroker.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {

class RecordingBackend final : public AuthorizationBackend {
 public:
  struct Run {
    std::string tool;
    std::vector<std::string> args;
    PrivilegeScope scope;
  };

  // What createAuthorization answers; whether runElevated starts the tool.
  std::atomic<bool> grants{true};
  std::atomic<bool> launches{false};
  std::atomic<int> authorizations{0};

  Authorization createAuthorization(PrivilegeScope scope) override {
    ++authorizations;
    if (!grants || scope == PrivilegeScope::cancel) return nullptr;
    return std::make_shared<const ElevatedAuthorization>(scope);
  }

  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const ElevatedAuthorization& auth) override {
    std::lock_guard<std::mutex> guard(lock_);
    runs_.push_back({tool, args, auth.scope()});
    if (!launches) return std::nullopt;
    std::optional<ElevatedProcess> process = spawnWithPipes(DirectBackend::commandLine(tool, args, auth.scope()));
    if (process) pids_.push_back(process->pid);
    return process;
  }

  std::vector<Run> runs() {
    std::lock_guard<std::mutex> guard(lock_);
    return runs_;
  }
  std::vector<pid_t> pids() {
    std::lock_guard<std::mutex> guard(lock_);
    return pids_;
  }

 private:
  std::mutex lock_;
  std::vector<Run> runs_;
  std::vector<pid_t> pids_;
};

// An executable shell script at `path` with `body` after its first line.
inline std::string writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace tw::testing
