/*
 * Reads a path into a preview: facts and icon names for whatever is there and, for a regular file,
 * an image or text from its bytes. load() looks at the path, opens it, makes sure it got the same
 * file, then tries the head as an image and after that as UTF-8 text. Each early return hands back
 * what is filled in so far.
 */
#include "App/Widgets/VizPreviewContent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include "Platform/FileDescriptor.hpp"

namespace tw {

namespace {

// Up to `length` bytes from `offset`, fewer only at the end of the file or
// on a failed read.
QByteArray readAt(int fd, int64_t offset, int64_t length) {
  QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
  int64_t done = 0;
  while (done < length) {
    // A read may return less than asked, so the loop goes on from where it stopped; an interrupted
    // call is repeated.
    const ssize_t got = ::pread(fd, bytes.data() + done, static_cast<size_t>(length - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  bytes.truncate(static_cast<qsizetype>(done));
  return bytes;
}

// The length of `bytes` without a UTF-8 character cut off at its end.
qsizetype withoutCutCharacter(const QByteArray& bytes) {
  const qsizetype size = bytes.size();
  // Walk back over at most three continuation bytes to the lead byte.
  for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation
    // The lead byte tells the character's length. With E2 82 at the end, the lead is 2 back and
    // needs 3 bytes, so both are dropped.
    const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? size - back : size;
  }
  // Empty input, or four continuation bytes in a row, is left whole for the decoder to judge.
  return size;
}

std::optional<QString> asText(QByteArray head, bool truncated) {
  // A zero byte marks the file as binary, although UTF-8 itself would allow it.
  if (head.isEmpty() || head.contains('\0')) return std::nullopt;
  if (truncated) head.truncate(withoutCutCharacter(head));
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(head);
  // The decoder holds back an unfinished last character without an error, hence the separate check
  // below.
  if (decoder.hasError()) return std::nullopt;
  // A character cut off at the true end of the file is no text either.
  if (!truncated && withoutCutCharacter(head) != head.size()) return std::nullopt;
  return text;
}

QImage decodedImage(const QByteArray& bytes, const QByteArray& format) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // Scales while decoding, and only downwards. If the reader cannot tell the size in advance, the
  // image is read at full size.
  if (size.isValid() && (size.width() > VizPreviewContent::kImageSide || size.height() > VizPreviewContent::kImageSide))
    reader.setScaledSize(size.scaled(VizPreviewContent::kImageSide, VizPreviewContent::kImageSide, Qt::KeepAspectRatio));
  return reader.read();
}

void nameIcons(VizPreviewContent& content, mode_t mode) {
  if (S_ISDIR(mode)) {
    content.iconName = QStringLiteral("folder");
    content.genericIconName = QStringLiteral("inode-directory");
  } else if (S_ISLNK(mode)) {
    content.iconName = QStringLiteral("inode-symlink");
  } else if (!S_ISREG(mode)) {
    content.iconName = QStringLiteral("inode-x-generic");
  } else {
    static const QMimeDatabase database;
    // Goes by the file name alone, without opening the file.
    const QMimeType type =
        database.mimeTypeForFile(QString::fromStdString(content.path), QMimeDatabase::MatchExtension);
    content.iconName = type.iconName();
    content.genericIconName = type.genericIconName();
  }
}

}  // namespace

VizPreviewContent VizPreviewContent::load(const std::string& path) {
  VizPreviewContent content;
  content.path = path;
  struct stat seen {};
  if (path.empty() || ::lstat(path.c_str(), &seen) != 0) return content;
  content.facts = ItemFacts::read(path);
  nameIcons(content, seen.st_mode);
  if (!S_ISREG(seen.st_mode)) return content;

  // The path may have changed since lstat(): O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the
  // open from waiting on a pipe.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  // The same device and inode prove that the open file is the one described above.
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino)
    return content;

  const int64_t size = opened.st_size;
  const QByteArray head = readAt(fd.get(), 0, std::min(size, kHeadBytes));
  if (head.isEmpty()) return content;

  QBuffer sniff;
  sniff.setData(head);
  sniff.open(QIODevice::ReadOnly);
  const QByteArray format = QImageReader::imageFormat(&sniff);
  // The format comes from the bytes, not the name. An image that is too large or fails to decode
  // still gets its try as text.
  if (!format.isEmpty() && size <= kImageBytes) {
    const QByteArray whole = size > kHeadBytes ? head + readAt(fd.get(), kHeadBytes, size - kHeadBytes) : head;
    QImage image = decodedImage(whole, format);
    if (!image.isNull()) {
      content.kind = Kind::image;
      content.image = std::move(image);
      return content;
    }
  }

  // Compares with the bytes really read, so a read that fell short counts as truncated too.
  const bool truncated = size > head.size();
  if (std::optional<QString> text = asText(head, truncated)) {
    content.kind = Kind::text;
    content.text = std::move(*text);
    content.truncated = truncated;
  }
  return content;
}

}  // namespace tw
