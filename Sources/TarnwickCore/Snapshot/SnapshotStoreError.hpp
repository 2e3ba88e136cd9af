// The one error type of the snapshot store.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tw {

// Its single case, sqlite, carries SQLite's message for the failure
// ("unknown" where SQLite gave none). The replacement lock reports a failed
// lock call through it too, with the system's message. Where a system call
// failed (a file that could not be created, opened, written or locked: a
// full disk, a folder the user may not write) it also carries that call's
// errno, so that a caller can tell the user why in words of its own.
class SnapshotStoreError final : public std::exception {
 public:
  enum class Case { sqlite };

  // SQLite's message for the failure; "unknown" when SQLite gave none.
  static SnapshotStoreError sqlite(std::string message, int systemError = 0) {
    return SnapshotStoreError(Case::sqlite, std::move(message), systemError);
  }

  Case kind() const noexcept { return kind_; }
  // The errno of the system call that failed; 0 when the failure was not
  // the system's, or the system gave none.
  int systemError() const noexcept { return systemError_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const SnapshotStoreError& a, const SnapshotStoreError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  SnapshotStoreError(Case kind, std::string message, int systemError)
      : kind_(kind), message_(std::move(message)), systemError_(systemError) {}
  Case kind_;
  std::string message_;
  int systemError_ = 0;
};

}  // namespace tw
