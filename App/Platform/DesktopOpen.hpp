// DesktopOpen: a web address, a file or a folder handed to the desktop's
// default handler (QDesktopServices), and the user told when none took it.
//
// Where no handler can be found (no browser, no file manager, no
// application for the file), Qt only prints a warning on standard error
// ("Unable to detect a web browser"). vizOpenUrl() then shows a short
// message over the app's active window that says what could not be opened
// and puts the way on onto the clipboard: the web address, or the local
// path. The message is not modal; the window behind it stays usable. A
// handler that was started and then fails on its own is not seen here.
//
// setOpener() puts a stand-in in place of QDesktopServices (tests);
// nothing: the desktop's again. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace tw {

class DesktopOpen final {
 public:
  // Answers whether a handler took the address.
  using Opener = std::function<bool(const QUrl& url)>;

  // The message's object name, for finding it.
  static constexpr const char* kMessageName = "desktopOpenFailure";

  DesktopOpen() = delete;

  static void setOpener(Opener opener);

  // The message for `url`: what could not be opened (a page: "No web
  // browser opened the page."; a folder: "No file manager opened
  // “<name>”."; anything else: "No application opened “<name>”."), then
  // where the way on is ("Its address is copied to the clipboard: …" or
  // "Its path is copied to the clipboard: …").
  static QString failureTitle(const QUrl& url);
  static QString failureDetail(const QUrl& url);
};

// Opens `url`; answers whether a handler took it. When none did, says so
// as above.
bool vizOpenUrl(const QUrl& url);

}  // namespace tw
