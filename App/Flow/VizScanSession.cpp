/*
 * Records what a scan starts with, measures its age and stops it on request. The start is read
 * from the steady clock, so a change of the system's time does not distort secondsSinceStart().
 */
#include "App/Flow/VizScanSession.hpp"

#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"

namespace tw {

VizScanSession::VizScanSession(std::string path, std::string displayName, std::optional<int64_t> usedBytes,
                               Road road, bool silent)
    : path(std::move(path)),
      displayName(std::move(displayName)),
      usedBytes(usedBytes),
      engine(std::move(road.engine)),
      client(std::move(road.client)),
      legacyElevated(road.legacyElevated),
      silent(silent),
      startedAt(std::chrono::steady_clock::now()) {}

double VizScanSession::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
}

void VizScanSession::cancel() {
  // The flag is set first, so whatever the two calls below set off already finds it true. With
  // neither an engine nor a client, the flag is all that changes.
  userCancelled = true;
  if (engine) engine->cancel();
  if (client) client->cancel();
}

}  // namespace tw
