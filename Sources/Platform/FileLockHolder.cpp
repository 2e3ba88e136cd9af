/*
 * Finds the process behind an flock by matching a file's device and inode against the text of
 * /proc/locks, then reads that process's name and user from its own /proc folder. flockHolder
 * drives the steps: fstat, flockHolderIn over the lock table, a check that the pid still exists,
 * then comm and status. The parsing helpers pass string views into the caller's text, which must
 * outlive them. A line that does not parse is skipped.
 */
#include "Platform/FileLockHolder.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::platform {
namespace {

// Reads to the end of the stream without asking for a size, since /proc files report zero. A file
// that cannot be opened gives an empty string.
std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename Number>
std::optional<Number> parsed(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be the number: "12x" and an empty text both give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

struct LockLine {
  pid_t pid = 0;
  unsigned major = 0;
  unsigned minor = 0;
  ino_t inode = 0;
};

// "N: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>",
// device numbers in hexadecimal; a waiter's line has "->" after "N:".
std::optional<LockLine> flockLine(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  // A waiter's line has "->" as its second word, so this test drops it too. For "1: FLOCK ADVISORY
  // WRITE 812 fd:01:4711 0 EOF" the result is pid 812, major 253, minor 1, inode 4711.
  if (w.size() < 6 || w[1] != "FLOCK") return std::nullopt;
  const std::string_view file = w[5];
  const size_t first = file.find(':');
  const size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto pid = parsed<pid_t>(w[4]);
  const auto major = parsed<unsigned>(file.substr(0, first), 16);
  const auto minor = parsed<unsigned>(file.substr(first + 1, second - first - 1), 16);
  const auto inode = parsed<ino_t>(file.substr(second + 1));
  if (!pid || !major || !minor || !inode) return std::nullopt;
  return LockLine{*pid, *major, *minor, *inode};
}

}  // namespace

std::optional<pid_t> flockHolderIn(std::string_view procLocks, dev_t device, ino_t inode) {
  std::vector<LockLine> onInode;
  size_t at = 0;
  while (at < procLocks.size()) {
    const size_t end = std::min(procLocks.find('\n', at), procLocks.size());
    if (auto lock = flockLine(procLocks.substr(at, end - at)); lock && lock->inode == inode) onInode.push_back(*lock);
    at = end + 1;
  }
  for (const LockLine& lock : onInode) {
    if (lock.major == ::major(device) && lock.minor == ::minor(device)) return lock.pid;
  }
  // Inode numbers are unique only within one file system, so several matches could be different
  // files and none is picked.
  if (onInode.size() == 1) return onInode.front().pid;
  return std::nullopt;
}

std::optional<FileLockHolder> flockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const std::optional<pid_t> pid = flockHolderIn(wholeFile("/proc/locks"), st.st_dev, st.st_ino);
  if (!pid || *pid <= 0) return std::nullopt;  // 0: a holder outside this pid namespace
  // The taker may have handed the descriptor on and gone; its pid names no one.
  if (::kill(*pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  // A kill refused with EPERM also gets here, because it still proves that the process exists.
  FileLockHolder holder;
  holder.pid = *pid;
  const std::string proc = "/proc/" + std::to_string(*pid);
  holder.name = wholeFile(proc + "/comm");
  while (!holder.name.empty() && holder.name.back() == '\n') holder.name.pop_back();
  std::istringstream status(wholeFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    const std::vector<std::string_view> w = words(std::string_view(line).substr(4));
    // The first number after "Uid:" is the real user id; the effective one follows it.
    if (!w.empty()) holder.uid = parsed<uid_t>(w.front());
    break;
  }
  return holder;
}

std::string describe(const FileLockHolder& holder) {
  std::string out = "pid " + std::to_string(holder.pid);
  std::string details = holder.name;
  // With an empty name and uid 1000 the text becomes "pid 812 (uid 1000)"; with neither, just "pid
  // 812".
  if (holder.uid) details += (details.empty() ? "" : ", ") + std::string("uid ") + std::to_string(*holder.uid);
  if (!details.empty()) out += " (" + details + ")";
  return out;
}

}  // namespace tw::platform
