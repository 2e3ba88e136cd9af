#include "TarnwickCore/Cleanup/DeletionLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "Platform/PrivateFolders.hpp"
#include "Platform/RegularFileOpen.hpp"
#include "Platform/WriteAll.hpp"

namespace tw {
namespace {

std::string formatted(std::chrono::system_clock::time_point moment, bool utc, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  if (utc) {
    ::gmtime_r(&seconds, &parts);
  } else {
    ::localtime_r(&seconds, &parts);
  }
  char text[40];
  const size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace

DeletionLog::DeletionLog(std::string directory) noexcept : directory_(std::move(directory)) {
  (void)platform::makePrivateDataFolder(directory_);
}

std::string DeletionLog::fileName(std::chrono::system_clock::time_point moment) {
  return "deletions-" + formatted(moment, false, "%Y-%m-%d") + ".jsonl";
}

std::string DeletionLog::failureText(int error) {
  if (error == ELOOP) return "the day's log is a symbolic link";
  if (error == ENXIO || error == EISDIR) return "the day's log is not a regular file";
  return std::strerror(error);
}

std::string DeletionLog::timestamp(std::chrono::system_clock::time_point moment) {
  return formatted(moment, true, "%Y-%m-%dT%H:%M:%SZ");
}

int DeletionLog::append(const std::vector<DeletionLogEntry>& entries, std::chrono::system_clock::time_point startedAt,
                        std::chrono::system_clock::time_point finishedAt) const noexcept {
  if (entries.empty()) return 0;
  try {
    const std::string ts = timestamp(startedAt);
    std::string bytes;
    for (const DeletionLogEntry& entry : entries) {
      // An object keeps its keys sorted, which is the order the log
      // promises.
      const nlohmann::json line{{"path", entry.path}, {"result", entry.result}, {"ts", ts}};
      bytes += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      bytes += '\n';
    }
    std::string path = directory_;
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName(finishedAt);
    // The folder is the user's, and so is whatever lies under the day's
    // name: a FIFO would hold the write until some reader came along, a
    // link would lead it elsewhere.
    const int fd = platform::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return errno != 0 ? errno : EIO;
    const int written = platform::writeAll(fd, bytes);
    ::close(fd);
    return written;
  } catch (...) {
    // Best effort: the batch's outcome stands without its lines.
    return EIO;
  }
}

}  // namespace tw
