// VizMetalUnsupportedView: the notice the window shows in place of every
// screen when the stage cannot draw here (no OpenGL 3.3 core context): a
// yellow warning triangle, a title and one line of explanation, centred.
// Menus and dialogs stay available.
#pragma once

#include <QWidget>

namespace tw {

class VizMetalUnsupportedView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "This computer can't run Quillmoor's visualizations";
  static constexpr const char* kMessage =
      "A GPU supporting Metal 2 (Mac2 family) and the app's shader library are required. Without them the map, "
      "and the cleanup plan drawn on it, can't be shown.";

  explicit VizMetalUnsupportedView(QWidget* parent = nullptr);

  // Room for the message at its full width inside the 60-point margins.
  QSize sizeHint() const override { return {640, 400}; }
};

}  // namespace tw
