/*
 * Turns the limit into a steady-clock deadline and waits for the response head until then. The
 * clock is read before the transfer starts, so time spent in start() counts too.
 */
#include "TarnwickCore/Providers/SignsOfLife.hpp"

#include <chrono>
#include <cmath>
#include <optional>

#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw {

std::unique_ptr<HTTPTransfer> openWithSignsOfLife(const HTTPClient& session, const HTTPRequest& request,
                                                  double limitSeconds, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The negated form catches NaN, for which each comparison is false; testing for < 0 would leave
  // it without a deadline.
  if (!(limitSeconds >= 0)) {
    deadline = started;
  } else if (limitSeconds < 100.0 * 365 * 86400) {
    deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(limitSeconds));
  }
  std::unique_ptr<HTTPTransfer> transfer = session.start(request, std::move(stop));
  if (!transfer->awaitHead(deadline)) throw LLMProviderError::timedOut(limitSeconds);
  return transfer;
}

}  // namespace tw
