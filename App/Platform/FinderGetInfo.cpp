#include "App/Platform/FinderGetInfo.hpp"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "Platform/FreedesktopTrash.hpp"

namespace tw {

namespace {

void sendToFileManager(const QDBusMessage& message) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Fire and forget: the answer, or its absence, changes nothing here.
  bus.send(message);
}

}  // namespace

QDBusMessage FinderGetInfo::request(const char* member, const std::string& path) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, member);
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  message << QStringList{uri} << QString();
  return message;
}

void FinderGetInfo::show(const std::string& path) { sendToFileManager(request("ShowItemProperties", path)); }

void vizShowInFileManager(const std::string& path) { sendToFileManager(FinderGetInfo::request("ShowItems", path)); }

void vizOpenSystemTrash() {
  const std::optional<std::string> trash = platform::FreedesktopTrash::defaultHomeTrash();
  if (!trash) return;
  const std::string files = *trash + "/files";
  struct stat info {};
  if (::stat(files.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  sendToFileManager(FinderGetInfo::request("ShowFolders", files));
}

}  // namespace tw
