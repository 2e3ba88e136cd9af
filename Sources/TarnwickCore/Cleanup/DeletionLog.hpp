// The daily record of what was moved to the Trash and put back, for the
// user to read after the fact.
//
// One file per local calendar day, "deletions-yyyy-MM-dd.jsonl", in the
// log folder. One line per path of a batch, in batch order: a compact JSON
// object {"path":...,"result":...,"ts":...} with the keys in that sorted
// order, where ts is the moment the batch started (ISO 8601, UTC, whole
// seconds, "Z") and the file is that of the day the batch finished. A path
// that is not valid UTF-8 is logged with U+FFFD for the bytes JSON cannot
// carry.
//
// A batch goes into the file with one append-mode write (repeated only
// for what a short write left over), so the lines of one batch stay
// together when batches overlap; the file is created 0600 (the lines name
// the user's files) and never truncated. The day's name is opened only as
// a regular file (Platform/RegularFileOpen): a FIFO there never holds the
// write up and a symbolic link is never followed; either loses the batch.
// Logging is best effort: a file that cannot be opened or written loses
// the batch, and an empty batch touches nothing; append() answers why, for
// a caller that tells the user.
//
// Never throws. Keeps no state besides the folder; safe to use from
// several threads at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tw {

struct DeletionLogEntry {
  std::string path;    // as the caller passed it
  std::string result;  // "trashed", "blocked", "restored", "error: ...", ...
};

class DeletionLog final {
 public:
  // Readies `directory`, the data folder, as makePrivateDataFolder does
  // (missing folders made 0700, an own folder and its files kept from
  // others); a failure is ignored here and shows later as lost batches.
  explicit DeletionLog(std::string directory) noexcept;

  const std::string& directory() const { return directory_; }

  // "deletions-" + the local date of `moment` as yyyy-MM-dd + ".jsonl".
  static std::string fileName(std::chrono::system_clock::time_point moment);

  // `moment` as "yyyy-MM-ddTHH:mm:ssZ" in UTC.
  static std::string timestamp(std::chrono::system_clock::time_point moment);

  // 0 when the batch is written (or empty), else the error number of the
  // open or write that failed (EIO when nothing says which): ELOOP when the
  // day's name is a symbolic link, ENXIO or EISDIR when it is no regular
  // file.
  int append(const std::vector<DeletionLogEntry>& entries, std::chrono::system_clock::time_point startedAt,
             std::chrono::system_clock::time_point finishedAt) const noexcept;

  // What append()'s answer `error` means for the user: "the day's log is a
  // symbolic link", "the day's log is not a regular file", else the
  // system's text for it.
  static std::string failureText(int error);

 private:
  std::string directory_;
};

}  // namespace tw
