// VizMenuCommand: what a menu item asks of the window. Menu items never act
// on the window themselves: they post the command's raw value (its case
// name) as the object of the twMenuCommand notification (AppNotifications),
// and the flow's and the map's menu commands carry it out.
#pragma once

#include <QVariant>
#include <array>
#include <optional>
#include <string_view>

namespace tw {

enum class VizMenuCommand {
  newScan,
  scanFolder,
  rescan,
  analyze,
  findDuplicates,
  stop,
  showInFinder,
  quickLook,
  getInfo,
  moveToTrash,
  copyPath,
  showSandburst,
  showTreemap,
  showRadial,
  cleanupPlan,
  transcript,
  back,
  enclosingFolder,
  zoomIn,
  topLevel,
};

// Every command, in declaration order.
const std::array<VizMenuCommand, 20>& vizMenuCommands() noexcept;

// The case name: "newScan", "scanFolder", ...
std::string_view vizMenuCommandRawValue(VizMenuCommand command) noexcept;
// The command with exactly that raw value, else nothing.
std::optional<VizMenuCommand> vizMenuCommandFromRawValue(std::string_view raw) noexcept;
// The command a twMenuCommand notification carries: its object read as
// text and looked up by raw value. No object, an object that is not text
// or an unknown text give nothing.
std::optional<VizMenuCommand> vizMenuCommandFromObject(const QVariant& object);

// Posts twMenuCommand with the command on AppNotifications::shared().
void vizPostMenuCommand(VizMenuCommand command);

}  // namespace tw
