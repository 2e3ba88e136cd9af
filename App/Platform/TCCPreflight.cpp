/*
 * Decides whether the process can already read everything and, when it can't, opens the guarded
 * folders of a home one after another and collects the paths that refuse. run() asks
 * accessGranted() first and stops there on a yes; otherwise it walks what promptedFolders() finds.
 * The replaceable probe is the only state shared between calls, and probeLock guards it.
 */
#include "App/Platform/TCCPreflight.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"

namespace tw {
namespace {

std::mutex probeLock;
TCCPreflight::AccessProbe accessProbe;  // guarded by probeLock

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

void TCCPreflight::setAccessProbe(AccessProbe probe) {
  std::lock_guard<std::mutex> guard(probeLock);
  accessProbe = std::move(probe);
}

bool TCCPreflight::readsEverything() noexcept {
  // Asked of the kernel directly: the process needs no capability library
  // for one question.
  struct __user_cap_header_struct header {};
  // Version 3 spreads the capability bits over two 32-bit words, hence the array below; pid 0
  // stands for the calling thread.
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const auto holds = [&](int capability) {
    // CAP_DAC_READ_SEARCH is number 2, for example, so it is tested as mask 4 in word 0.
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
  };
  return holds(CAP_DAC_READ_SEARCH) || holds(CAP_DAC_OVERRIDE);
}

bool TCCPreflight::accessGranted() {
  AccessProbe probe;
  {
    std::lock_guard<std::mutex> guard(probeLock);
    // Copied so that the probe runs with the lock released; a probe that called setAccessProbe()
    // itself would otherwise deadlock.
    probe = accessProbe;
  }
  return probe ? probe() : readsEverything();
}

std::vector<TCCPreflight::GuardedFolder> TCCPreflight::promptedFolders(const std::string& home) {
  const std::vector<GuardedFolder> all = {
      {"Desktop", childPath(home, "Desktop")},
      {"Documents", childPath(home, "Documents")},
      {"Downloads", childPath(home, "Downloads")},
      {"iCloud Drive", childPath(home, "Library/Mobile Documents")},
  };
  std::vector<GuardedFolder> present;
  for (const GuardedFolder& folder : all) {
    if (exists(folder.path)) present.push_back(folder);
  }
  return present;
}

std::vector<std::string> TCCPreflight::run(const std::function<void(const std::string& name)>& willAsk,
                                           MainExecutor& main) {
  return run(willAsk, main, UserHome::path());
}

std::vector<std::string> TCCPreflight::run(const std::function<void(const std::string& name)>& willAsk,
                                           MainExecutor& main, const std::string& home) {
  if (accessGranted()) return {};
  std::vector<std::string> refused;
  for (const GuardedFolder& folder : promptedFolders(home)) {
    if (willAsk) main.post([willAsk, name = folder.name] { willAsk(name); });
    // O_DIRECTORY makes a plain file of that name fail to open, although exists() lets it through,
    // so its path ends up among the refused.
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    } else {
      refused.push_back(folder.path);
    }
  }
  return refused;
}

}  // namespace tw
