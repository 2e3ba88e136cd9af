/*
 * Translates menu commands to text names and back, and posts a command as a notification carrying
 * its name. Sender and receiver share only that name: vizPostMenuCommand writes it, and
 * vizMenuCommandFromObject finds the command again by comparing it with the name of each listed
 * command.
 */
#include "App/Flow/VizMenuCommand.hpp"

#include <QMetaType>
#include <QString>

#include "App/Support/AppNotifications.hpp"

namespace tw {

const std::array<VizMenuCommand, 20>& vizMenuCommands() noexcept {
  using C = VizMenuCommand;
  // A new command needs an entry here, a larger size and a case in the switch below. Left out of
  // this list it would still have a name but could not be looked up; a size larger than the list
  // would pad it with newScan, the zero value.
  static constexpr std::array<VizMenuCommand, 20> all = {
      C::newScan,    C::scanFolder,    C::rescan,          C::analyze,    C::findDuplicates,
      C::stop,       C::showInFinder,  C::quickLook,       C::getInfo,    C::moveToTrash,
      C::copyPath,   C::showSandburst, C::showTreemap,     C::showRadial, C::cleanupPlan,
      C::transcript, C::back,          C::enclosingFolder, C::zoomIn,     C::topLevel,
  };
  return all;
}

std::string_view vizMenuCommandRawValue(VizMenuCommand command) noexcept {
  switch (command) {
    case VizMenuCommand::newScan:
      return "newScan";
    case VizMenuCommand::scanFolder:
      return "scanFolder";
    case VizMenuCommand::rescan:
      return "rescan";
    case VizMenuCommand::analyze:
      return "analyze";
    case VizMenuCommand::findDuplicates:
      return "findDuplicates";
    case VizMenuCommand::stop:
      return "stop";
    case VizMenuCommand::showInFinder:
      return "showInFinder";
    case VizMenuCommand::quickLook:
      return "quickLook";
    case VizMenuCommand::getInfo:
      return "getInfo";
    case VizMenuCommand::moveToTrash:
      return "moveToTrash";
    case VizMenuCommand::copyPath:
      return "copyPath";
    case VizMenuCommand::showSandburst:
      return "showSandburst";
    case VizMenuCommand::showTreemap:
      return "showTreemap";
    case VizMenuCommand::showRadial:
      return "showRadial";
    case VizMenuCommand::cleanupPlan:
      return "cleanupPlan";
    case VizMenuCommand::transcript:
      return "transcript";
    case VizMenuCommand::back:
      return "back";
    case VizMenuCommand::enclosingFolder:
      return "enclosingFolder";
    case VizMenuCommand::zoomIn:
      return "zoomIn";
    case VizMenuCommand::topLevel:
      return "topLevel";
  }
  // Reached only by a value that is none of the enumerators. Without a default case, compilers can
  // warn when a new command has no name.
  return "";
}

std::optional<VizMenuCommand> vizMenuCommandFromRawValue(std::string_view raw) noexcept {
  for (VizMenuCommand command : vizMenuCommands()) {
    // The comparison is exact, so "NewScan" finds nothing, and neither does an empty text, as no
    // listed command has an empty name.
    if (vizMenuCommandRawValue(command) == raw) return command;
  }
  return std::nullopt;
}

std::optional<VizMenuCommand> vizMenuCommandFromObject(const QVariant& object) {
  // The type is tested first because toString() would also turn numbers and other values into
  // text.
  if (object.typeId() != QMetaType::QString) return std::nullopt;
  return vizMenuCommandFromRawValue(object.toString().toStdString());
}

void vizPostMenuCommand(VizMenuCommand command) {
  const std::string_view raw = vizMenuCommandRawValue(command);
  // The names are plain ASCII, so Latin-1 loses nothing; the length is passed because a
  // string_view need not end in a null character.
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twMenuCommand),
                                  QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())));
}

}  // namespace tw
