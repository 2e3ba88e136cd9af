// Why a proposal reply was unusable.
//
// http: the reply's status was not 200; `text` is the reply's error type,
// ": " and its message. badResponse: the reply cannot be used (not JSON,
// cut off at the token limit, a malformed tool input); `text` says which.
// noToolUse: a 200 reply without a propose_groups call.
//
// The error has no message of its own: what() is its textual form, the
// case name followed, for the cases with values, by the values in
// parentheses, texts as quoted literals: http(529, "overloaded_error: busy"),
// badResponse("tool_use input has no groups array"), noToolUse. Two errors
// are equal when their cases and values are; an http error and a
// badResponse error never are, whatever their texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tw {

class ClaudeError final : public std::exception {
 public:
  enum class Case { http, badResponse, noToolUse };

  static ClaudeError http(int64_t status, std::string text);
  static ClaudeError badResponse(std::string text);
  static ClaudeError noToolUse();

  Case kind() const noexcept { return kind_; }
  // 0 unless kind() is http.
  int64_t status() const noexcept { return status_; }
  // Empty for noToolUse.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return form_.c_str(); }

  friend bool operator==(const ClaudeError& a, const ClaudeError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

 private:
  ClaudeError(Case kind, int64_t status, std::string text);

  Case kind_;
  int64_t status_;
  std::string text_;
  std::string form_;
};

}  // namespace tw
