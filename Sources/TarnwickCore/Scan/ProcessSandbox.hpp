// Whether this process runs confined to a container of its own.
//
// On macOS that is the App Sandbox, which forbids starting the system's
// snapshot tool. Linux has no such confinement for this program, so the
// answer is always false; callers still ask, so the rule stays visible where
// it matters.
#pragma once

namespace tw {

class ProcessSandbox final {
 public:
  ProcessSandbox() = delete;

  // Fixed for the life of the process. Thread-safe; never throws.
  static bool isEnabled() noexcept { return false; }
};

}  // namespace tw
