// The failures that the model clients detect themselves.
//
//   http(status, message)  the service answered with an error status (0 when
//                          the answer was no HTTP answer); each client words
//                          the message from the reply's error object
//   badResponse(message)   the reply cannot be used, or an endpoint URL
//                          cannot be formed
//   timedOut(seconds)      no response headers within the Chat Completions
//                          client's signs-of-life limit
//
// description() (also what()) is the text every user-facing report shows:
//   "HTTP <status> from the model endpoint: <message>"
//   "unexpected model response: <message>"
//   "timed out: no response from the model endpoint within <n>s — check the
//    base URL and your connection"
// where <n> is the seconds with the fraction dropped. Two errors are equal
// when they are the same case with equal payloads.
//
// Transport failures, time-outs and cancellation are not this type: they
// reach the caller as HTTPTransportError, unchanged. No text here ever holds
// an API key.
#pragma once

#include <exception>
#include <string>

namespace tw {

class LLMProviderError final : public std::exception {
 public:
  enum class Kind { http, badResponse, timedOut };

  static LLMProviderError http(int status, std::string message);
  static LLMProviderError badResponse(std::string message);
  static LLMProviderError timedOut(double seconds);

  Kind kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }                   // http only
  const std::string& message() const noexcept { return message_; }  // http, badResponse
  double seconds() const noexcept { return seconds_; }              // timedOut only

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const LLMProviderError& a, const LLMProviderError& b) noexcept;

 private:
  LLMProviderError(Kind kind, int status, std::string message, double seconds);

  Kind kind_;
  int status_ = 0;
  std::string message_;
  double seconds_ = 0;
  std::string description_;
};

}  // namespace tw
