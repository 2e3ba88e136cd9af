/*
 * Turns the way a pkexec run ended into a kind of refusal and words it for messages and logs.
 * fromExit() goes by the exit status first and by the error text only where the status is
 * ambiguous. The wording methods then depend on the stored kind, plus a detail that fromExit()
 * fills in for `unavailable` alone.
 */
#include "App/Platform/ElevationRefusal.hpp"

#include <cctype>

namespace tw {
namespace {

constexpr int kDismissedStatus = 126;
// pkexec ends with 127 both when authorization fails and when something else goes wrong, so the
// error text has to tell the cases apart.
constexpr int kRefusedStatus = 127;
// pkexec's words for the two refusals it names.
constexpr std::string_view kNotAuthorized = "Not authorized";
constexpr std::string_view kNoAgent = "No authentication agent found";
// The line pkexec adds under a refusal; it says nothing about which.
constexpr std::string_view kReported = "This incident has been reported.";
// A longer line is cut: it goes into a note, not a log.
constexpr size_t kDetailLimit = 240;

// The result points into the caller's text and must not outlive it. The casts matter because
// isspace() is undefined for negative values.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// pkexec's first line that says something, cut to the limit, controls
// taken out.
std::string firstLine(std::string_view errors) {
  while (!errors.empty()) {
    const size_t end = errors.find('\n');
    const std::string_view line = trimmed(errors.substr(0, end));
    errors = end == std::string_view::npos ? std::string_view() : errors.substr(end + 1);
    if (line.empty() || line == kReported) continue;
    std::string out(line.substr(0, kDetailLimit));
    for (char& c : out) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return out;
  }
  return {};
}

}  // namespace

// An answered run is never a refusal, even with status 126 or 127. Text holding both phrases
// counts as noAgent, because that test comes first. With 127 and only the incident line, the
// result is `unavailable` with an empty detail, and sentence() leaves out the colon.
std::optional<ElevationRefusal> ElevationRefusal::fromExit(int status, bool answered, std::string_view errors) {
  if (answered) return std::nullopt;
  if (status == kDismissedStatus) return ElevationRefusal{Kind::dismissed, {}};
  if (status != kRefusedStatus) return std::nullopt;
  if (errors.find(kNoAgent) != std::string_view::npos) return ElevationRefusal{Kind::noAgent, {}};
  if (errors.find(kNotAuthorized) != std::string_view::npos) return ElevationRefusal{Kind::notAuthorized, {}};
  return ElevationRefusal{Kind::unavailable, firstLine(errors)};
}

std::string ElevationRefusal::sentence() const {
  switch (kind) {
    case Kind::dismissed: return "The administrator password prompt was dismissed";
    case Kind::notAuthorized: return "Administrator access was refused";
    case Kind::noAgent: return "No authentication agent is running to ask for the administrator password";
    case Kind::unavailable: break;
  }
  const std::string asked = "Administrator access couldn't be asked for";
  return detail.empty() ? asked : asked + ": " + detail;
}

// front() needs a non-empty text, which sentence() gives for every kind.
std::string ElevationRefusal::clause() const {
  std::string text = sentence();
  text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
  return text;
}

std::string_view ElevationRefusal::logName() const {
  switch (kind) {
    case Kind::dismissed: return "dismissed";
    case Kind::notAuthorized: return "notAuthorized";
    case Kind::noAgent: return "noAgent";
    case Kind::unavailable: break;
  }
  return "unavailable";
}

}  // namespace tw
