// AppIconImage: the app's icon, drawn from our own SVG compiled into the
// program (":/tw/AppIcon.svg"), the same file that is installed as the
// desktop's icon.
//
// current() is made once, on first use, at the usual icon sizes; when the
// resource cannot be drawn it is the application's window icon instead.
// Main thread only (it needs the QGuiApplication).
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

namespace tw {

class AppIconImage final {
 public:
  AppIconImage() = delete;

  static constexpr const char* kResource = ":/tw/AppIcon.svg";

  static const QIcon& current();
  // The icon's drawing at `side` pixels square; null when the resource
  // cannot be drawn.
  static QImage render(int side);
};

}  // namespace tw
