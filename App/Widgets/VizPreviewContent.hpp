// VizPreviewContent: what the preview panel shows of one file: the picture
// of an image, the beginning of a text, or else its icon and facts.
//
// load() decides, reading as little as it can and never trusting the name:
//
//   1. The item is examined with lstat. Anything but a regular file (a
//      folder, a link, which is never followed, a pipe, a device) and a
//      missing or unreadable file show facts only.
//   2. The file is opened without following a link and without blocking,
//      then checked again on the open descriptor: it must still be a
//      regular file, the same one lstat saw. A pipe swapped in between is
//      therefore never waited on.
//   3. Its first kHeadBytes are read. When their contents name an image
//      format Qt can decode and the file is at most kImageBytes long, the
//      whole file is read and decoded, scaled down to fit kImageSide on its
//      longer side.
//   4. Otherwise, when the head is text (UTF-8 without NUL characters; an
//      incomplete character cut off at the end is dropped), it is the text
//      shown; `truncated` says the file goes on.
//   5. Anything else, an empty file included, shows facts only.
//
// The facts (ItemFacts.hpp) come with every kind, for the panel's title
// and subtitle; `iconName` and `genericIconName` are the icon theme's names
// for the file's type by its name. Any thread: the panel loads off the main
// thread and shows the result on it.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "App/Platform/ItemFacts.hpp"

namespace tw {

struct VizPreviewContent {
  enum class Kind { image, text, facts };

  static constexpr int64_t kHeadBytes = 64 * 1024;
  static constexpr int64_t kImageBytes = 64 * 1024 * 1024;
  static constexpr int kImageSide = 2048;

  static VizPreviewContent load(const std::string& path);

  std::string path;
  Kind kind = Kind::facts;
  QImage image;
  QString text;
  bool truncated = false;
  // Nothing when the item could not be examined at all.
  std::optional<ItemFacts> facts;
  QString iconName;
  QString genericIconName;
};

}  // namespace tw
