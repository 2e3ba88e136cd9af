/*
 * Sends one asynchronous D-Bus call to the file manager and, when that fails, shows the app's own
 * dialog or opens a folder instead. The entry points differ in the member they call, the path they
 * name and the fallback they hand to askFileManager(), which decides whether that fallback runs.
 * Both halves look up the shared Desktop at the moment they need it, so setDesktop() also affects
 * a fallback whose call is still in flight.
 */
#include "App/Platform/FinderGetInfo.hpp"

#include <sys/stat.h>

#include <QDBusPendingCallWatcher>
#include <QStringList>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "Platform/FreedesktopTrash.hpp"

namespace tw {
namespace {

// Created on first use and never deleted, so destruction of statics at exit cannot take it away
// from a late caller. setDesktop() assigns into this one object, so references to it stay valid.
FinderGetInfo::Desktop& desktop() {
  static FinderGetInfo::Desktop* const shared = new FinderGetInfo::Desktop();
  return *shared;
}

void openFolder(const std::string& folder) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder));
  if (desktop().openFolder) {
    desktop().openFolder(url);
    return;
  }
  vizOpenUrl(url);
}

void showFacts(const std::string& path, std::optional<int64_t> measuredBytes) {
  // Read when the fallback runs, not when the window was asked for: the item may have gone during
  // the wait.
  const std::optional<ItemFacts> facts = ItemFacts::read(path, measuredBytes);
  if (!facts) {
    vizOperationalLog("get info: cannot examine " + path);
    return;
  }
  auto* dialog = new ItemInfoDialog(*facts);
  // The dialog has no parent and nothing keeps the pointer, so closing it is what frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// Sends `message` to the file manager and runs `fallback` on the main
// thread when it cannot be sent, fails, or gets no answer in time.
void askFileManager(const QDBusMessage& message, std::function<void()> fallback) {
  const QDBusConnection bus = desktop().bus.value_or(QDBusConnection::sessionBus());
  // Here the fallback runs before askFileManager() returns; after a failed call it runs later,
  // from the event loop.
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  const int timeout = static_cast<int>(desktop().answerTimeout.count());
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeout));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, member = message.member(), fallback = std::move(fallback)] {
                     // Deferred because this runs inside the watcher's own signal. The object
                     // lives until control is back in the event loop, so the error can still be
                     // read below.
                     watcher->deleteLater();
                     if (!watcher->isError()) return;
                     vizOperationalLog("file manager did not take " + member.toStdString() + ": " +
                                       watcher->error().name().toStdString() + "; showing it ourselves");
                     fallback();
                   });
}

}  // namespace

QDBusMessage FinderGetInfo::request(const char* member, const std::string& path) {
  // ShowItems, ShowFolders and ShowItemProperties take the same arguments, a list of URIs and a
  // startup id, so one builder serves them. Full encoding turns a space in the path into "%20".
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, member);
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  message << QStringList{uri} << QString();
  return message;
}

void FinderGetInfo::setDesktop(Desktop replacement) { desktop() = std::move(replacement); }

void FinderGetInfo::show(const std::string& path, std::optional<int64_t> measuredBytes) {
  askFileManager(request("ShowItemProperties", path), [path, measuredBytes] { showFacts(path, measuredBytes); });
}

void vizShowInFileManager(const std::string& path) {
  askFileManager(FinderGetInfo::request("ShowItems", path),
                 [folder = ItemFacts::containingFolder(path)] { openFolder(folder); });
}

void vizOpenSystemTrash() {
  const std::optional<std::string> trash = platform::FreedesktopTrash::defaultHomeTrash();
  if (!trash) return;
  const std::string files = *trash + "/files";
  struct stat info {};
  // stat follows links, so a "files" that links to a folder counts. With no such folder neither
  // the request nor the fallback happens.
  if (::stat(files.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  askFileManager(FinderGetInfo::request("ShowFolders", files), [files] { openFolder(files); });
}

}  // namespace tw
