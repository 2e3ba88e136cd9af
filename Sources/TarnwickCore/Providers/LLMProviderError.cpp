/*
 * Builds the model clients' error values and their readable text. The named factories go through
 * one private constructor, leaving payloads the kind does not use at 0 or empty, and describe()
 * words the text once, at construction. Comparison looks only at the payload that belongs to the
 * kind.
 */
#include "TarnwickCore/Providers/LLMProviderError.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace tw {
namespace {

// Whole seconds with the fraction dropped. The only producer passes a small
// finite limit; anything else is still shown soundly rather than through an
// undefined conversion.
std::string wholeSecondsText(double seconds) {
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  // 30.9 becomes "30". The bounds below stay just inside the int64_t range of about 9.22e18,
  // beyond which the cast would be undefined.
  const double whole = std::trunc(seconds);
  if (whole >= -9.2e18 && whole <= 9.2e18) return std::to_string(static_cast<int64_t>(whole));
  return whole > 0 ? "inf" : "-inf";
}

std::string describe(LLMProviderError::Kind kind, int status, const std::string& message, double seconds) {
  switch (kind) {
    case LLMProviderError::Kind::http:
      return "HTTP " + std::to_string(status) + " from the model endpoint: " + message;
    case LLMProviderError::Kind::badResponse:
      return "unexpected model response: " + message;
    case LLMProviderError::Kind::timedOut:
      return "timed out: no response from the model endpoint within " + wholeSecondsText(seconds) +
             "s \u2014 check the base URL and your connection";
  }
  return {};
}

}  // namespace

LLMProviderError::LLMProviderError(Kind kind, int status, std::string message, double seconds)
    : kind_(kind),
      status_(status),
      message_(std::move(message)),
      seconds_(seconds),
      description_(describe(kind_, status_, message_, seconds_)) {}

LLMProviderError LLMProviderError::http(int status, std::string message) {
  return {Kind::http, status, std::move(message), 0};
}

LLMProviderError LLMProviderError::badResponse(std::string message) {
  return {Kind::badResponse, 0, std::move(message), 0};
}

LLMProviderError LLMProviderError::timedOut(double seconds) { return {Kind::timedOut, 0, {}, seconds}; }

bool operator==(const LLMProviderError& a, const LLMProviderError& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case LLMProviderError::Kind::http:
      return a.status_ == b.status_ && a.message_ == b.message_;
    case LLMProviderError::Kind::badResponse:
      return a.message_ == b.message_;
    case LLMProviderError::Kind::timedOut:
      return a.seconds_ == b.seconds_;
  }
  return false;
}

}  // namespace tw
