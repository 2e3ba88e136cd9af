/*
 * Gathers one item's facts from a single lstat, adding readlink for a link and a separate lookup
 * for the birth time, and formats sizes and dates as text. The mode bits from that lstat pick the
 * kind, decide whose size is used and tell whether there is a link target to fetch. The text
 * helpers use a fixed English locale, whatever the user's own is.
 */
#include "App/Platform/ItemFacts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>

#include <vector>

#include "Platform/ByteCountFormat.hpp"
#include "Platform/FileBirthTime.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// The file type's description by the name alone: the contents are never
// read, so a file in someone else's folder is never opened.
std::string describedByName(const std::string& path) {
  // Built once and shared between calls; QMimeDatabase's functions are thread-safe, which read()
  // needs as it may run on any thread.
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
  // The default type is what the database gives for a name it does not know, so its generic
  // description is dropped in favour of "Document".
  QString comment = type.isDefault() ? QString() : type.comment();
  if (comment.isEmpty()) return "Document";
  comment[0] = comment[0].toUpper();
  return comment.toStdString();
}

std::string kindOf(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return "Folder";
  if (S_ISLNK(mode)) return "Symbolic link";
  if (S_ISFIFO(mode)) return "Named pipe";
  if (S_ISSOCK(mode)) return "Socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Device";
  return describedByName(path);
}

// The buffer holds at least 256 bytes because some links, such as those in /proc, report a length
// of 0. readlink cuts a long target silently, so a result that fills the buffer counts as failure:
// with length 10, a target of 255 bytes is returned and one of 256 is not. It writes no terminator
// either, hence the explicit length.
std::optional<std::string> linkTargetOf(const std::string& path, int64_t length) {
  std::vector<char> target(static_cast<size_t>(std::max<int64_t>(length, 255)) + 1);
  const ssize_t read = ::readlink(path.c_str(), target.data(), target.size());
  if (read < 0 || static_cast<size_t>(read) >= target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<size_t>(read));
}

}  // namespace

std::optional<ItemFacts> ItemFacts::read(const std::string& path, std::optional<int64_t> measuredBytes) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  ItemFacts facts;
  facts.path = path;
  facts.name = lastPathComponent(path);
  facts.folder = containingFolder(path);
  facts.kind = kindOf(path, info.st_mode);
  facts.isFolder = S_ISDIR(info.st_mode);
  if (facts.isFolder) {
    facts.bytes = measuredBytes;
  } else {
    facts.bytes = static_cast<int64_t>(info.st_size);
  }
  facts.modifiedSec = static_cast<int64_t>(info.st_mtim.tv_sec);
  facts.createdSec = platform::fileBirthTimeSec(path);
  if (S_ISLNK(info.st_mode)) facts.linkTarget = linkTargetOf(path, static_cast<int64_t>(info.st_size));
  return facts;
}

std::string ItemFacts::containingFolder(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/b/" end stops at 4, the search from index 3 finds the slash at 2, and the result is
  // "/a". For "/a" the slash is at 0, which would leave an empty string, so "/" is returned.
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ItemFacts::sizeText(const std::optional<int64_t>& bytes) {
  if (!bytes) return "\u2014";
  if (*bytes == 0) return "Zero bytes";
  const std::string short_ = platform::fileStyleByteCount(*bytes);
  // The exact count is added from 1,000 bytes up: 999 gets no parentheses, 1000 gets "(1,000
  // bytes)".
  if (*bytes > -1000 && *bytes < 1000) return short_;
  return short_ + " (" + QLocale(QLocale::English).toString(qlonglong(*bytes)).toStdString() + " bytes)";
}

std::string ItemFacts::dateText(int64_t secondsSince1970) {
  const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSince1970);
  return QLocale(QLocale::English).toString(when, QStringLiteral("d MMMM yyyy 'at' HH:mm")).toStdString();
}

}  // namespace tw
