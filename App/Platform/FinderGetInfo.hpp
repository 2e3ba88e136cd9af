// FinderGetInfo and its neighbours: requests to the desktop's file manager
// through the freedesktop org.freedesktop.FileManager1 D-Bus interface.
//
// show() opens the properties window of one file or folder
// (ShowItemProperties); vizShowInFileManager() opens its folder with the
// item selected (ShowItems); vizOpenSystemTrash() opens the user's Trash
// (ShowFolders on its "files" folder, when that exists). No process is
// ever started and no shell is involved: the request goes to whatever file
// manager owns the bus name. The calls are sent without waiting: without a
// session bus, or when no file manager answers, nothing happens and
// nothing is reported. Main thread only.
#pragma once

#include <QDBusMessage>
#include <string>

namespace tw {

class FinderGetInfo final {
 public:
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
  static constexpr const char* kInterface = "org.freedesktop.FileManager1";

  FinderGetInfo() = delete;

  static void show(const std::string& path);

  // The call `member` of the interface for the file URL of `path`, with an
  // empty startup id.
  static QDBusMessage request(const char* member, const std::string& path);
};

void vizShowInFileManager(const std::string& path);
void vizOpenSystemTrash();

}  // namespace tw
