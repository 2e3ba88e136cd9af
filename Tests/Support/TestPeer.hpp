// The test user "twtestpeer": a user of the system's password database
// that tests running as root play when they need a peer that is not root.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tw::testing {

// A user of the system's password database.
struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The test user "twtestpeer", created (useradd) when missing. Only root
// has one: nothing otherwise, or when the user cannot be made.
std::optional<TestUser> ensureTestPeer();

// Exclusive use of the test user's home, which exists, is empty and
// belongs to it at the start and is emptied at the end. Test processes run
// in parallel, so the lease holds a lock for as long as it lives. Nothing
// where ensureTestPeer gives nothing.
class TestPeerLease final {
 public:
  static std::unique_ptr<TestPeerLease> create();
  ~TestPeerLease();
  TestPeerLease(const TestPeerLease&) = delete;
  TestPeerLease& operator=(const TestPeerLease&) = delete;

  const TestUser& user() const { return user_; }

 private:
  TestPeerLease(int lockFd, TestUser user) : lockFd_(lockFd), user_(std::move(user)) {}
  int lockFd_;
  TestUser user_;
};

}  // namespace tw::testing
