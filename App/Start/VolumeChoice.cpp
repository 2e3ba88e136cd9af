/*
 * Turns a mounted volume's record into the value the start screen lists, and defines the order of
 * those values. from drops volumes without capacity and fills in a name and icon; sorted applies
 * before, which tries root, name and path in turn.
 */
#include "App/Start/VolumeChoice.hpp"

#include <QCollator>
#include <QString>

#include <algorithm>

#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// The ordering people expect from a file browser: case folded, numbers by
// value ("Disk 9" before "Disk 10"). One fixed locale keeps the order the
// same on every desktop.
const QCollator& nameCollator() {
  static const QCollator collator = [] {
    QCollator c{QLocale(QLocale::English)};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    return c;
  }();
  return collator;
}

QIcon driveIcon(const VolumeInfo& volume) {
  // Tested before isRemovable, so a network volume that is also removable gets the remote icon. An
  // unknown isRemovable counts as fixed.
  if (volume.kind.find("network") != std::string::npos || volume.kind.find("share") != std::string::npos) {
    return QIcon::fromTheme(QStringLiteral("folder-remote"));
  }
  if (volume.isRemovable.value_or(false)) return QIcon::fromTheme(QStringLiteral("drive-removable-media"));
  return QIcon::fromTheme(QStringLiteral("drive-harddisk"));
}

}  // namespace

// With total 100 and available 120 this gives 0, not -20.
int64_t VolumeChoice::usedBytes() const { return std::max<int64_t>(0, total - available); }

std::optional<VolumeChoice> VolumeChoice::from(const VolumeInfo& volume) {
  if (volume.total < 1) return std::nullopt;
  VolumeChoice choice;
  choice.id = volume.path;
  choice.url = QUrl::fromLocalFile(QString::fromStdString(volume.path));
  choice.name = volume.name.empty() ? lastPathComponent(volume.path) : volume.name;
  choice.total = volume.total;
  choice.available = std::max<int64_t>(0, volume.available);
  choice.kind = volume.kind;
  choice.icon = driveIcon(volume);
  return choice;
}

bool VolumeChoice::before(const VolumeChoice& a, const VolumeChoice& b) {
  const bool aRoot = a.id == "/";
  const bool bRoot = b.id == "/";
  // Decides only when exactly one of the two is the root; otherwise the names are compared.
  if (aRoot != bRoot) return aRoot;
  const int names = nameCollator().compare(QString::fromStdString(a.name), QString::fromStdString(b.name));
  // Falling through to the path keeps two volumes with equal names in a definite order.
  if (names != 0) return names < 0;
  return a.id < b.id;
}

std::vector<VolumeChoice> VolumeChoice::sorted(std::vector<VolumeChoice> volumes) {
  std::stable_sort(volumes.begin(), volumes.end(), &VolumeChoice::before);
  return volumes;
}

}  // namespace tw
