// The failures that end a duplicate search. They carry no message of their
// own: the command-line tool and the app word them for their users.
#pragma once

#include <exception>

namespace tw {

class DuplicateScanError final : public std::exception {
 public:
  enum class Case {
    snapshotLacksIdentity,  // the snapshot holds no device and inode per file
    cancelled,              // the caller's cancellation test answered yes
  };

  static DuplicateScanError snapshotLacksIdentity() noexcept { return DuplicateScanError(Case::snapshotLacksIdentity); }
  static DuplicateScanError cancelled() noexcept { return DuplicateScanError(Case::cancelled); }

  Case kind() const noexcept { return kind_; }
  // The case's name, for logs.
  const char* what() const noexcept override {
    return kind_ == Case::cancelled ? "cancelled" : "snapshotLacksIdentity";
  }

  friend bool operator==(const DuplicateScanError& a, const DuplicateScanError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  explicit DuplicateScanError(Case kind) noexcept : kind_(kind) {}
  Case kind_;
};

}  // namespace tw
