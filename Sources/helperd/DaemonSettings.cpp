/*
 * Builds the daemon's settings from the argument list, the environment and the real user id. Each
 * option is looked up on its own, and its text goes to a parser that answers nothing for bad
 * input. The development flag must be set before the two development variables are read, since it
 * decides whether they count.
 */
#include "helperd/DaemonSettings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "TarnwickCore/HelperLink/HelperWire.hpp"

namespace tw::helperd {
namespace {

// The argument after the first `option` that has one.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, const std::string& option) {
  // The bound leaves out an option in last place, which has no value. The next argument is taken
  // whatever it is, even another option.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == option) return arguments[i + 1];
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
  // Keeps out the signs, exponents, hexadecimal, "inf" and "nan" that strtod would accept.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The end check refuses "1.2.3", where strtod stops at the second dot.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600) {
    return std::nullopt;
  }
  // "0.0001" rounds to 0 ms and is raised to 1, so the limit is never zero.
  return std::chrono::milliseconds(std::max<int64_t>(1, std::llround(seconds * 1000)));
}

}  // namespace

std::optional<uid_t> parseUserID(const std::string& text) noexcept {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Checked after each digit, so the value fits 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<uid_t>(value);
}

DaemonSettings DaemonSettings::fromCommandLine(const std::vector<std::string>& arguments) {
  DaemonSettings settings;
  if (auto uid = valueOf(arguments, "--allow-uid")) settings.allowedUID = parseUserID(*uid);
  if (auto group = valueOf(arguments, "--admin-group"); group && !group->empty()) settings.adminGroup = *group;
  if (auto timeout = valueOf(arguments, "--peer-timeout")) {
    if (auto parsed = parseSeconds(*timeout)) settings.peerTimeout = *parsed;
  }
  settings.devMode = ::getuid() != 0;
  settings.socketPath = HelperWire::effectiveSocketPath();
  if (const char* snapshot = std::getenv("TARNWICK_HELPER_SNAPSHOT"); settings.devMode && snapshot != nullptr) {
    settings.devSnapshotPath = snapshot;
  }
  if (const char* step = std::getenv("TARNWICK_HELPER_HOLD"); settings.devMode && step != nullptr) {
    settings.devHoldAt = step;
  }
  return settings;
}

}  // namespace tw::helperd
