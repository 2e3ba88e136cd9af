// FinderGetInfo and its neighbours: requests to the desktop's file manager
// through the freedesktop org.freedesktop.FileManager1 D-Bus interface,
// with a fallback of the app's own where no file manager answers.
//
// show() opens the properties window of one file or folder
// (ShowItemProperties); vizShowInFileManager() opens its folder with the
// item selected (ShowItems); vizOpenSystemTrash() opens the user's Trash
// (ShowFolders on its "files" folder, when that exists). No process is
// started by the request and no shell is involved: it goes to whatever
// file manager owns the bus name, and the app never waits for it.
//
// The answer is awaited on the event loop for at most answerTimeout. When
// there is no session bus, no one owns the name, the file manager reports
// an error or does not answer in time, the fallback runs instead:
//   show()                  the item's facts in an ItemInfoDialog
//   vizShowInFileManager()  its containing folder, opened with the
//                           desktop's default handler for folders
//                           (vizOpenUrl: when none opens it the user is
//                           told, and the folder's path is on the
//                           clipboard)
//   vizOpenSystemTrash()    the Trash's "files" folder, opened the same way
// An item whose facts cannot be read shows nothing and is logged. Main
// thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw {

class FinderGetInfo final {
 public:
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
  static constexpr const char* kInterface = "org.freedesktop.FileManager1";

  // What the requests and their fallbacks reach. The defaults are the
  // session bus and vizOpenUrl; tests put a private bus (or
  // an unconnected one) and a recorder in their place.
  struct Desktop {
    std::optional<QDBusConnection> bus;               // the session bus when absent
    std::function<void(const QUrl& folder)> openFolder;  // vizOpenUrl when empty
    std::chrono::milliseconds answerTimeout{2000};
  };

  FinderGetInfo() = delete;

  // `measuredBytes`, when given, is shown as a folder's size by the
  // fallback (the folder's own entry says nothing of its contents).
  static void show(const std::string& path, std::optional<int64_t> measuredBytes = std::nullopt);

  // The call `member` of the interface for the file URL of `path`, with an
  // empty startup id.
  static QDBusMessage request(const char* member, const std::string& path);

  static void setDesktop(Desktop desktop);
  // Back to the defaults.
  static void resetDesktop() { setDesktop(Desktop{}); }
};

void vizShowInFileManager(const std::string& path);
void vizOpenSystemTrash();

}  // namespace tw
