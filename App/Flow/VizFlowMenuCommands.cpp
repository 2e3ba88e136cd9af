/*
 * Links the application's menu to the flow model in both directions. Going out, the model's phase
 * is mapped to a screen and a rescan flag and written to the menu state, but only between
 * appeared() and disappeared(). Coming in, a posted notification is filtered, decoded and checked
 * against the phase as it is at that moment, then becomes a scan, a cancel or a return to the
 * chooser. A rescan first asks whether its root is itself a mount point, since volumes and folders
 * start different scans.
 */
#include "App/Flow/VizFlowMenuCommands.hpp"

#include <QWidget>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Support/AppNotifications.hpp"
#include "Platform/VolumeStatistics.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// Until the start screen's volume pick exists, a volume is scanned the way
// that pick scans one in the app's own process: lean and visibly.
void scanVolumeInProcess(VizFlowModel& model, const std::string& path, const std::string& name, int64_t used) {
  model.startScan(path, name, used, /*lean=*/true, /*silent=*/false);
}

}  // namespace

VizFlowMenuCommands::VizFlowMenuCommands(VizFlowModel& model, QWidget* view, VizMenuState& menu)
    : QObject(view), model_(model), view_(view), menu_(menu), home_(UserHome::path()) {
  connect(&AppNotifications::shared(), &AppNotifications::posted, this, &VizFlowMenuCommands::receive);
  // The model can change phase while the view is hidden; without the shown_ check such a change
  // would overwrite the chooser state that disappeared() left.
  connect(&model_, &VizFlowModel::phaseChanged, this, [this] {
    if (shown_) push();
  });
}

VizFlowMenuCommands::~VizFlowMenuCommands() = default;

VizMenuState::Flow VizFlowMenuCommands::facts(const VizPhase& phase) {
  switch (phase.kind()) {
    case VizPhase::Kind::scanning:
      return {VizMenuState::Screen::scanning, false};
    case VizPhase::Kind::expanding:
      return {VizMenuState::Screen::transitioning, false};
    case VizPhase::Kind::viz:
      return {VizMenuState::Screen::viz, true};
    case VizPhase::Kind::choose:
      break;
  }
  return {VizMenuState::Screen::chooser, false};
}

void VizFlowMenuCommands::appeared() {
  shown_ = true;
  push();
}

void VizFlowMenuCommands::disappeared() {
  shown_ = false;
  // Set directly rather than through push(), because the model may still be in the map phase,
  // which would leave rescan enabled.
  menu_.set({VizMenuState::Screen::chooser, false});
}

void VizFlowMenuCommands::push() { menu_.set(facts(model_.phase())); }

void VizFlowMenuCommands::receive(const QString& name, const QVariant& object) {
  if (name != QLatin1String(AppNotifications::twMenuCommand)) return;
  if (const std::optional<VizMenuCommand> command = vizMenuCommandFromObject(object)) handle(*command);
}

void VizFlowMenuCommands::handle(VizMenuCommand command) {
  const VizPhase::Kind phase = model_.phase().kind();
  switch (command) {
    case VizMenuCommand::newScan:
      if (phase == VizPhase::Kind::viz) model_.scanAnother();
      break;
    case VizMenuCommand::scanFolder:
      chooseFolderAndScan();
      break;
    case VizMenuCommand::rescan:
      rescan();
      break;
    case VizMenuCommand::stop:
      if (phase == VizPhase::Kind::scanning) model_.cancelScan();
      break;
    default:
      break;
  }
}

void VizFlowMenuCommands::chooseFolderAndScan() {
  const VizPhase::Kind phase = model_.phase().kind();
  if (phase != VizPhase::Kind::viz && phase != VizPhase::Kind::choose) return;
  const std::optional<std::string> chosen =
      panel_ ? panel_(view_.data(), home_) : runSystemFolderPanel(view_.data(), home_);
  if (!chosen) return;
  // The panel ran modally: the phase may have moved meanwhile.
  const VizPhase::Kind now = model_.phase().kind();
  if (now != VizPhase::Kind::viz && now != VizPhase::Kind::choose) return;
  model_.startScan(*chosen, lastPathComponent(*chosen), std::nullopt, /*lean=*/false, /*silent=*/false);
}

void VizFlowMenuCommands::rescan() {
  const VizNodePtr root = model_.phase().root();
  // This null check is the only gate, as handle() passes rescan on in every phase.
  if (!root) return;
  const std::string path = root->path;
  if (const std::optional<Volume> volume = mountedVolume(path, readVolume_)) {
    (pickVolume_ ? pickVolume_ : scanVolumeInProcess)(model_, path, volume->name, volume->used);
    return;
  }
  const std::string name = path == home_ ? std::string("Home") : root->name;
  model_.startScan(path, name, std::nullopt, /*lean=*/false, /*silent=*/false);
}

std::optional<VizFlowMenuCommands::Volume> VizFlowMenuCommands::mountedVolume(const std::string& path,
                                                                              const VolumeReader& read) {
  const std::optional<VolumeValues> values = read ? read(path) : systemVolumeValues(path);
  // A missing or non-positive total counts as no volume, so rescan() falls back to a folder scan.
  if (!values || !values->total || *values->total <= 0) return std::nullopt;
  Volume volume;
  volume.name = values->name ? *values->name : lastPathComponent(path);
  const std::optional<int64_t>& important = values->availableForImportantUsage;
  // An important-usage figure below 1 counts as unknown. With total 500, important 0 and available
  // 120, free is 120 and used 380; with important 200, used is 300. If both are missing, free is 0
  // and the whole total counts as used.
  const int64_t free = important && *important >= 1 ? *important : values->available.value_or(0);
  const int64_t used = *values->total - free;
  // Free space reported above the total would give a negative figure: total 100 and free 130 make
  // -30, stored as 0.
  volume.used = used < 1 ? 0 : used;
  return volume;
}

std::optional<VizFlowMenuCommands::VolumeValues> VizFlowMenuCommands::systemVolumeValues(const std::string& path) {
  const std::optional<platform::FileSystemStatistics> stats = platform::fileSystemStatistics(path);
  // A folder inside a mount gets that mount's statistics, so only an equal mount point shows that
  // the path is the volume itself.
  if (!stats || stats->mountPoint != path) return std::nullopt;
  VolumeValues values;
  values.total = stats->totalBytes;
  values.available = stats->availableBytes;
  values.availableForImportantUsage = stats->availableBytes;
  return values;
}

}  // namespace tw
