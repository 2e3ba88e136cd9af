// A service registry for tests: its unit's status is what the test sets, a
// registration answers from a script, and every call is recorded in order
// ("status", "unregister", "register"). Registering makes the unit enabled;
// unregistering makes it not enabled. Hooks (may be empty) run on each
// status query, registration and unregistration, so a test can start and stop a daemon
// the way systemd would. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Platform/ServiceRegistry.hpp"

namespace tw::testing {

class FakeServiceRegistry final : public ServiceRegistry {
 public:
  using Answer = std::optional<Error>;

  explicit FakeServiceRegistry(Status status = Status::enabled) : status_(status) {}

  // Registrations answer these in turn, then `otherwise`.
  void script(std::deque<Answer> answers, Answer otherwise = std::nullopt) {
    std::lock_guard<std::mutex> guard(lock_);
    script_ = std::move(answers);
    otherwise_ = std::move(otherwise);
  }
  void setStatus(Status status) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
  }
  void onStatus(std::function<void()> hook) { statusHook_ = std::move(hook); }
  void onRegister(std::function<void()> hook) { registerHook_ = std::move(hook); }
  void onUnregister(std::function<void()> hook) { unregisterHook_ = std::move(hook); }

  Status status() override {
    if (statusHook_) statusHook_();
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back("status");
    return status_;
  }
  std::optional<Error> registerService() override {
    Answer answer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back("register");
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      } else {
        answer = otherwise_;
      }
      if (!answer) status_ = Status::enabled;
    }
    if (!answer && registerHook_) registerHook_();
    return answer;
  }
  void unregisterService() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back("unregister");
      if (status_ == Status::enabled) status_ = Status::notEnabled;
    }
    if (unregisterHook_) unregisterHook_();
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // The calls that change the unit: "unregister" and "register".
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
      if (call != "status") out.push_back(call);
    }
    return out;
  }
  int registrations() const {
    int count = 0;
    for (const std::string& call : calls()) count += call == "register" ? 1 : 0;
    return count;
  }

  static Error error(Error::Kind kind, std::string message = "refused") {
    return {kind, "test.Error", std::move(message)};
  }

 private:
  mutable std::mutex lock_;
  Status status_;
  std::deque<Answer> script_;
  Answer otherwise_;
  std::vector<std::string> calls_;
  std::function<void()> statusHook_;
  std::function<void()> registerHook_;
  std::function<void()> unregisterHook_;
};

}  // namespace tw::testing
