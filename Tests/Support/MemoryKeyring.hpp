// A keyring in memory for tests, with the desktop keyring's answers: update
// of a missing item is itemNotFound, add of an existing one fails (as a
// duplicate would), remove of a missing one is itemNotFound.
//
// failing(operation) makes that operation answer failure (and change
// nothing) until cleared, for the error paths of callers; `problemText` is
// what problem() answers. rawItem()/setRawItem() reach the stored bytes
// directly. setLocked(true) puts every item behind a lock: copy of an
// item answers locked until unlock, which lifts the lock unless
// `dismissesUnlock` is set (a prompt the user dismissed: failure, still
// locked). Calls are counted per operation. Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Platform/Keyring.hpp"

namespace tw::testing {

class MemoryKeyring final : public platform::Keyring {
 public:
  enum class Operation { copy, update, add, remove, unlock };

  platform::KeyringStatus copy(const platform::KeyringItemKey& key, std::string& secret) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failsLocked(Operation::copy)) return platform::KeyringStatus::failure;
    const auto it = items_.find(keyOf(key));
    if (it == items_.end()) return platform::KeyringStatus::itemNotFound;
    if (locked_) return platform::KeyringStatus::locked;
    secret = it->second;
    return platform::KeyringStatus::success;
  }

  platform::KeyringStatus update(const platform::KeyringItemKey& key, std::string_view secret) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failsLocked(Operation::update)) return platform::KeyringStatus::failure;
    const auto it = items_.find(keyOf(key));
    if (it == items_.end()) return platform::KeyringStatus::itemNotFound;
    it->second = std::string(secret);
    return platform::KeyringStatus::success;
  }

  platform::KeyringStatus add(const platform::KeyringItemKey& key, std::string_view secret) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failsLocked(Operation::add)) return platform::KeyringStatus::failure;
    if (!items_.emplace(keyOf(key), std::string(secret)).second) return platform::KeyringStatus::failure;
    return platform::KeyringStatus::success;
  }

  platform::KeyringStatus remove(const platform::KeyringItemKey& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failsLocked(Operation::remove)) return platform::KeyringStatus::failure;
    return items_.erase(keyOf(key)) > 0 ? platform::KeyringStatus::success : platform::KeyringStatus::itemNotFound;
  }

  platform::KeyringStatus unlock(const platform::KeyringItemKey& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failsLocked(Operation::unlock)) return platform::KeyringStatus::failure;
    if (items_.count(keyOf(key)) == 0) return platform::KeyringStatus::itemNotFound;
    if (locked_ && dismissesUnlock) return platform::KeyringStatus::failure;
    locked_ = false;
    return platform::KeyringStatus::success;
  }

  void setLocked(bool locked) {
    std::lock_guard<std::mutex> guard(lock_);
    locked_ = locked;
  }

  std::optional<std::string> problem() override {
    std::lock_guard<std::mutex> guard(lock_);
    return problemText;
  }

  void failing(Operation operation, bool fails = true) {
    std::lock_guard<std::mutex> guard(lock_);
    if (fails) {
      failing_.insert(operation);
    } else {
      failing_.erase(operation);
    }
  }

  std::optional<std::string> rawItem(const std::string& service, const std::string& account) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = items_.find({service, account});
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  void setRawItem(const std::string& service, const std::string& account, std::string bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    items_[{service, account}] = std::move(bytes);
  }

  size_t itemCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
  }

  int calls(Operation operation) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
  }

  std::optional<std::string> problemText;
  std::atomic<bool> dismissesUnlock = false;

 private:
  using Key = std::pair<std::string, std::string>;
  static Key keyOf(const platform::KeyringItemKey& key) { return {key.service, key.account}; }
  bool failsLocked(Operation operation) {
    ++calls_[operation];
    return failing_.count(operation) > 0;
  }

  mutable std::mutex lock_;
  std::map<Key, std::string> items_;
  std::set<Operation> failing_;
  std::map<Operation, int> calls_;
  bool locked_ = false;
};

}  // namespace tw::testing
