/*
 * Translates between the daemon's JSON lines and the program's types, for both ends of the socket.
 * The daemon's side builds lines with phaseLine() and encodeDone(); the client passes parsed
 * objects to phase(), snapshotPath() and erroredDirs(), which check the type of a field before
 * using it. Numbers go through integerValue() and doubleValue(), so odd values are clamped or
 * dropped instead of throwing. The functions keep no state; only the socket path depends on the
 * environment.
 */
#include "TarnwickCore/HelperLink/HelperWire.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tw {
namespace {

struct StageName {
  HelperScanStage stage;
  std::string_view name;
};

// Read in both directions, by rawValue() and helperScanStage(). A stage without an entry is sent
// with an empty name, and phase() on the other end then drops its line.
constexpr StageName kStageNames[] = {
    {HelperScanStage::walkDone, "walkDone"},
    {HelperScanStage::snapshotDirectories, "snapshotDirectories"},
    {HelperScanStage::snapshotFiles, "snapshotFiles"},
    {HelperScanStage::snapshotAggregates, "snapshotAggregates"},
    {HelperScanStage::snapshotDirectoryIndex, "snapshotDirectoryIndex"},
    {HelperScanStage::snapshotReady, "snapshotReady"},
};

}  // namespace

std::string_view rawValue(HelperScanStage stage) noexcept {
  for (const auto& entry : kStageNames) {
    if (entry.stage == stage) return entry.name;
  }
  return {};
}

std::optional<HelperScanStage> helperScanStage(std::string_view rawValue) noexcept {
  for (const auto& entry : kStageNames) {
    if (entry.name == rawValue) return entry.stage;
  }
  return std::nullopt;
}

// A variable that is set but empty still counts as an override and gives an empty path, which
// HelperClient::connect() refuses.
std::string HelperWire::effectiveSocketPath() {
  const char* overridden = std::getenv(socketOverrideVariable);
  return overridden != nullptr ? std::string(overridden) : std::string(socketPath);
}

bool HelperWire::socketPathOverridden() { return std::getenv(socketOverrideVariable) != nullptr; }

nlohmann::json HelperWire::phaseLine(const HelperScanPhase& phase) {
  nlohmann::json body = {{"name", rawValue(phase.stage)}, {"done", phase.completed}, {"total", phase.total}};
  if (phase.seconds) body["seconds"] = *phase.seconds;
  return {{"phase", std::move(body)}};
}

std::optional<std::string> HelperWire::encodeDone(const ScanResult& result, const std::string& snapshotPath,
                                                  std::optional<double> walkSeconds,
                                                  std::optional<double> snapshotSeconds) {
  if (!result.root) return std::nullopt;
  std::vector<std::string> unreadable = result.unreadableRoots();
  // Only the paths are cut short. "errors" below keeps the full number, from which erroredDirs()
  // fills up the list on the other end.
  if (unreadable.size() > maxUnreadableRoots) unreadable.resize(maxUnreadableRoots);
  nlohmann::json done = {
      {"path", result.root->path},
      {"snapshot", snapshotPath},
      {"errors", static_cast<int64_t>(result.erroredDirs.size())},
      {"unreadable", std::move(unreadable)},
      {"cancelled", result.wasCancelled},
  };
  if (walkSeconds) done["walkSeconds"] = *walkSeconds;
  if (snapshotSeconds) done["snapshotSeconds"] = *snapshotSeconds;
  try {
    // File names need not be UTF-8, and a strict dump would throw on them; `replace` puts U+FFFD
    // in place of the bad bytes. The indent of -1 keeps everything on one line, as the protocol
    // needs.
    return nlohmann::json{{"done", std::move(done)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<int64_t> HelperWire::integerValue(const nlohmann::json& value) noexcept {
  // Tested first because is_number_integer() is true for unsigned values too, and reading 2^64 - 1
  // as int64_t would give -1 instead of the maximum.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double v = value.get<double>();
  // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast, which cuts toward zero: 2.9 gives 2, -2.9 gives -2.
  if (std::isnan(v)) return 0;
  // 2^63 is the first double beyond int64_t.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<double> HelperWire::doubleValue(const nlohmann::json& value) noexcept {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<HelperScanPhase> HelperWire::phase(const nlohmann::json& from) {
  if (!from.is_object()) return std::nullopt;
  const auto body = from.find("phase");
  if (body == from.end() || !body->is_object()) return std::nullopt;
  const auto name = body->find("name");
  if (name == body->end() || !name->is_string()) return std::nullopt;
  const auto stage = helperScanStage(name->get_ref<const std::string&>());
  // A stage name this end does not know makes the whole line nothing, not a phase with a default
  // stage.
  if (!stage) return std::nullopt;

  HelperScanPhase out;
  out.stage = *stage;
  const auto done = body->find("done");
  out.completed = done == body->end() ? 0 : integerValue(*done).value_or(0);
  const auto total = body->find("total");
  // A missing, non-numeric, zero or negative total becomes 1, so a caller can divide by it.
  out.total = std::max<int64_t>(total == body->end() ? 1 : integerValue(*total).value_or(1), 1);
  if (const auto seconds = body->find("seconds"); seconds != body->end()) out.seconds = doubleValue(*seconds);
  return out;
}

std::optional<std::string> HelperWire::snapshotPath(const nlohmann::json& fromDone) {
  if (!fromDone.is_object()) return std::nullopt;
  const auto path = fromDone.find("snapshot");
  if (path == fromDone.end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

std::vector<ErroredDir> HelperWire::erroredDirs(const nlohmann::json& fromDone) {
  std::vector<ErroredDir> out;
  if (!fromDone.is_object()) return out;
  int64_t errors = 0;
  if (const auto count = fromDone.find("errors"); count != fromDone.end()) errors = integerValue(*count).value_or(0);
  if (const auto paths = fromDone.find("unreadable"); paths != fromDone.end() && paths->is_array()) {
    for (const auto& path : *paths) {
      if (path.is_string()) out.push_back({path.get<std::string>(), EACCES});
    }
  }
  // The count comes off the wire, so it is clamped before it sizes the list: negative gives 0, and
  // a huge one stops at maxErroredDirs.
  const size_t wanted = static_cast<size_t>(std::clamp<int64_t>(errors, 0, static_cast<int64_t>(maxErroredDirs)));
  // Errors without a path get entries with an empty one: 5 errors with 2 paths give 5 entries, the
  // last 3 empty. A count below the number of paths removes none. EACCES stands in throughout, as
  // the line carries no error codes.
  if (out.size() < wanted) out.resize(wanted, ErroredDir{"", EACCES});
  return out;
}

}  // namespace tw
