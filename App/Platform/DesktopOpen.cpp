/*
 * Tries the handler first and returns at once when it accepts the address. Otherwise it logs the
 * address, puts it or the local path on the clipboard, and shows a message box without waiting for
 * an answer. The detail text and the clipboard use the same helper, so what the user reads matches
 * what was copied.
 */
#include "App/Platform/DesktopOpen.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "App/Support/VizDiagnostics.hpp"

namespace tw {
namespace {

// Allocated once and never deleted, so it stays usable while other statics are destroyed at exit.
DesktopOpen::Opener& opener() {
  static DesktopOpen::Opener* const shared = new DesktopOpen::Opener();
  return *shared;
}

// What the clipboard gets: the path of a local file, else the address.
QString wayOn(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

// A path ending in a slash has no file name, so it is quoted whole: "/srv/data/" stays as it is,
// while "/srv/data" gives "data".
QString quotedName(const QUrl& url) {
  const QFileInfo info(url.toLocalFile());
  const QString name = info.fileName().isEmpty() ? info.filePath() : info.fileName();
  return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

}  // namespace

void DesktopOpen::setOpener(Opener replacement) { opener() = std::move(replacement); }

QString DesktopOpen::failureTitle(const QUrl& url) {
  if (!url.isLocalFile()) return QStringLiteral("No web browser opened the page.");
  // The disk is asked now, so a path that no longer exists gets the application wording below.
  if (QFileInfo(url.toLocalFile()).isDir()) return QStringLiteral("No file manager opened ") + quotedName(url) + QLatin1Char('.');
  return QStringLiteral("No application opened ") + quotedName(url) + QLatin1Char('.');
}

QString DesktopOpen::failureDetail(const QUrl& url) {
  return (url.isLocalFile() ? QStringLiteral("Its path is copied to the clipboard: ")
                            : QStringLiteral("Its address is copied to the clipboard: ")) +
         wayOn(url);
}

bool vizOpenUrl(const QUrl& url) {
  const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
  if (opened) return true;
  vizOperationalLog("no handler opened " + url.toString().toStdString());
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(wayOn(url));
  // On the heap because show() returns at once; WA_DeleteOnClose frees it when the user closes it.
  auto* message = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillmoor"), DesktopOpen::failureTitle(url),
                                  QMessageBox::Ok, QApplication::activeWindow());
  message->setObjectName(QString::fromLatin1(DesktopOpen::kMessageName));
  message->setInformativeText(DesktopOpen::failureDetail(url));
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->setWindowModality(Qt::NonModal);
  message->setAttribute(Qt::WA_DeleteOnClose);
  message->show();
  return false;
}

}  // namespace tw
