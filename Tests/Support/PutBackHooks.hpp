// The put-back's test seams, each set for one scope and removed when it
// ends, whatever way the test leaves it. CheckedHook runs once an item's
// checks have passed, before missing folders are made and it moves;
// MovedOutHook runs once the item has left the Trash, before its new place
// is checked. Not thread-safe: set them before the put-back starts.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Platform/FreedesktopTrash.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw::testing {

class CheckedHook final {
 public:
  explicit CheckedHook(std::function<void(const TrashPutBack&)> hook) {
    TrashService::setCheckedHookForTesting(std::move(hook));
  }
  ~CheckedHook() { TrashService::setCheckedHookForTesting(nullptr); }
  CheckedHook(const CheckedHook&) = delete;
  CheckedHook& operator=(const CheckedHook&) = delete;
};

class MovedOutHook final {
 public:
  explicit MovedOutHook(std::function<void(const std::string& location)> hook) {
    platform::FreedesktopTrash::setMovedOutHookForTesting(std::move(hook));
  }
  ~MovedOutHook() { platform::FreedesktopTrash::setMovedOutHookForTesting(nullptr); }
  MovedOutHook(const MovedOutHook&) = delete;
  MovedOutHook& operator=(const MovedOutHook&) = delete;
};

}  // namespace tw::testing
