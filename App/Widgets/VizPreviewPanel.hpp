// VizPreviewPanel: a quick look at one file in a small frameless tool
// window: an image scaled down to fit, the beginning of a text in a
// read-only monospaced view, or else the file's icon and facts (name,
// kind, size, modification date, folder). A title bar names the file,
// sums up its kind and size, and holds a close button; dragging the bar
// moves the panel.
//
// showPath() shows the panel for a path and reads the file off the main
// thread (VizPreviewContent.hpp says how carefully); the content appears
// when it arrives, and contentChanged() fires. A result for a path the
// panel no longer shows is dropped. Showing the path already shown reads
// nothing again. The panel is shown without taking keyboard focus from the
// window below, so that window's keys keep working; once the user clicks
// into it, Escape or Space close it.
//
// The user closing the panel (Escape, Space, the close button, the window
// manager) hides it and emits closeRequested(). Being a tool window, it
// counts as a panel for the outside-click dismissal (VizPreviewDismiss.hpp).
//
// present(owner, path) makes a panel for `owner` (a child of it, dying with
// it, kept above its window) that follows the path binding: a path shows
// the panel for that path, centred on the owner's window when it appears,
// no path hides it; the user closing the panel clears the path. Main thread
// only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "App/Widgets/VizPathBinding.hpp"
#include "App/Widgets/VizPreviewContent.hpp"

class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QToolButton;

namespace tw {

class VizPreviewPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit VizPreviewPanel(QWidget* parent = nullptr);
  ~VizPreviewPanel() override;

  static VizPreviewPanel* present(QWidget* owner, VizPathBinding path);

  void showPath(const std::string& path);
  const std::string& path() const noexcept { return path_; }

  // The content shown for path(), once it arrived.
  const VizPreviewContent* content() const noexcept { return content_.get(); }

  QSize sizeHint() const override;

 signals:
  void closeRequested();
  void contentChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ImageView;

  void load();
  void receive(uint64_t generation, VizPreviewContent content);
  void showContent();
  void showFacts();
  void placeOverParent();

  std::string path_;
  uint64_t generation_ = 0;
  std::unique_ptr<VizPreviewContent> content_;

  QWidget* titleBar_;
  QLabel* title_;
  QLabel* subtitle_;
  QToolButton* closeButton_;
  QStackedLayout* pages_;
  ImageView* image_;
  QPlainTextEdit* text_;
  QWidget* factsPage_;
  QLabel* factsIcon_;
  QLabel* factsName_;
  QLabel* factsDetails_;
};

}  // namespace tw
