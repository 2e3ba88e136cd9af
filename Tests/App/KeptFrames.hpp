// Keeping drawn frames for a look.
//
// Screenshot tests check pixels; a person checking a change also wants to
// see the frame. keepTestFrame() saves the image as a PNG in the folder
// TW_TEST_PNG_DIR names, and only there: a test run never writes to a
// fixed path that another run (or another user) may own.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdlib>

namespace tw::testing {

inline void keepTestFrame(const QImage& image, const char* name) {
  if (const char* dir = std::getenv("TW_TEST_PNG_DIR"); dir && *dir) image.save(QString(dir) + "/" + name);
}

inline void keepTestFrame(const QPixmap& picture, const char* name) { keepTestFrame(picture.toImage(), name); }

}  // namespace tw::testing
