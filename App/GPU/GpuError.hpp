// GpuError: the one exception family of the GPU layer.
//
// Thrown when a render pipeline cannot be made: a shader function the
// library does not hold (the message is "missing shader function <name>"),
// a function of the wrong stage, or a GLSL compile or link failure (the
// message carries the driver's log). Callers that report a missing function
// under their own error type read `functionName()`.
#pragma once

#include <stdexcept>
#include <string>

namespace tw {

class GpuError : public std::runtime_error {
 public:
  enum class Kind { missingFunction, wrongStage, compileFailed, linkFailed, noContext };

  GpuError(Kind kind, std::string functionName, const std::string& message)
      : std::runtime_error(message), kind_(kind), functionName_(std::move(functionName)) {}

  static GpuError missingFunction(const std::string& name) {
    return GpuError(Kind::missingFunction, name, "missing shader function " + name);
  }

  Kind kind() const noexcept { return kind_; }
  // The shader function the failure is about; empty for a link failure of
  // a pair or a missing context.
  const std::string& functionName() const noexcept { return functionName_; }

 private:
  Kind kind_;
  std::string functionName_;
};

}  // namespace tw
