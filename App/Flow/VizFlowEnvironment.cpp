#include "App/Flow/VizFlowEnvironment.hpp"

#include "App/Stage/VizUndoCenter.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Analysis/PreflightCache.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

VizFlowEnvironment VizFlowEnvironment::completed() const {
  VizFlowEnvironment filled = *this;
  if (!filled.preferences) filled.preferences = platform::Preferences::standard();
  if (filled.snapshotPath.empty()) filled.snapshotPath = SnapshotStore::defaultPath();
  if (!filled.providerConfigured) {
    filled.providerConfigured = [preferences = filled.preferences] {
      return ProviderSettings(preferences).isActiveConfigured();
    };
  }
  if (!filled.prewarmPreflight) {
    filled.prewarmPreflight = [](const std::string& path) { PreflightCache::shared().prewarm(path); };
  }
  if (!filled.cancelPreflight) filled.cancelPreflight = [] { PreflightCache::shared().cancel(); };
  if (!filled.clearUndo) filled.clearUndo = [] { VizUndoCenter::shared().clear(); };
  if (filled.privacyHome.empty()) filled.privacyHome = UserHome::path();
  return filled;
}

}  // namespace tw
