/*
 * Checks the address, spawns the program and hands its pid to a detached thread that collects the
 * exit status.
 */
#include "Platform/BrowserOpener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tw::platform {
namespace {

bool isWebAddress(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

bool openInBrowser(const std::string& url, const std::string& program) {
  if (!isWebAddress(url) || program.empty()) return false;
  // argv takes mutable char pointers, hence the copies.
  std::string programArgument = program;
  std::string urlArgument = url;
  char* argv[] = {programArgument.data(), urlArgument.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  try {
    // The pid is captured by value because the thread can outlive this call.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: reap in place rather than leave a zombie.
    int status = 0;
    // This wait blocks the caller until the program exits.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}

}  // namespace tw::platform
