// VizChooserChip: the compact capsule that stands for one extra volume on
// the start screen. A click scans the volume; the chevron's menu and the
// context menu offer the other actions; while a scan runs the chip shows
// whether that scan is its own.
//
// Look (points): a row, centred, 7 apart: the volume's icon in 16 x 16
// (else the named symbol, 12 pt medium, white 0.7; else nothing), the title
// (12 pt medium, one line, cut in the middle when short of room) and the
// chevron (8.5 pt semibold); padded 11 left and right and 8 above and
// below, on a capsule with a 1 pt border inside its edge.
//
//                     hovering, no scan   otherwise
//   title             white 0.98          white 0.82
//   chevron           white 0.75          white 0.32
//   fill              white 0.1           white 0.05
//   border            ring 0.3            white 0.09  (ring 0.55 when owned)
//
// `ring` is the palette's ink accent. While any scan runs ("scanning") the
// chip neither clicks nor brightens, its chevron is disabled and it has no
// context menu; unless the scan is its own ("owned": `owns` answers true
// for the scanning session's path) the whole chip dims to 0.42. Hover
// changes fade with an ease-out of 0.12 s on the chip's timeline (at once
// with reduce motion). The hit area is the whole padded rectangle. The
// tooltip is `detail`; assistive technology reads "title, detail".
//
// Tab reaches the chip (a click does not give it the focus); focused so,
// it shows a 2-point ring of `ring` around its capsule, Space runs
// `action` and the menu key opens its menu below it, each as a click
// would, so not during a scan. Return and Enter stay the window's default
// button's. The focus a window gives its first chip as it opens is not
// the user's: no ring, and Space does nothing.
//
// menuItems(), in order: `scanTitle` (runs `action`); `scanAsAdminTitle`
// when `scanAsAdmin` is set; "Open Map" when `results` is set; when
// `menuURL` is set a divider, "Show in File Manager" (the desktop's file
// manager shows the item selected) and "Get Info" (FinderGetInfo::show,
// with the size `infoBytes` answers when it is chosen).
//
// The chip reads the flow model's phase whenever it draws or is clicked
// and repaints when the phase changes. Main thread only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"

class QMenu;

namespace tw {

class VizFlowModel;

class VizChooserChip final : public QWidget {
  Q_OBJECT

 public:
  struct Properties {
    QIcon icon;          // null: none
    QString systemIcon;  // empty: none
    QString title;
    QString detail;
    std::function<bool(const std::string& path)> owns;
    std::optional<QUrl> menuURL;  // a file URL
    // The size Get Info shows for it (a volume's own entry says nothing of
    // its contents); none when empty.
    std::function<std::optional<int64_t>()> infoBytes;
    std::function<void()> results;
    QString scanTitle;
    QString scanAsAdminTitle;
    std::function<void()> scanAsAdmin;
    std::function<void()> action;
  };

  struct MenuItem {
    QString title;  // empty: a divider
    std::function<void()> run;

    bool isDivider() const { return title.isEmpty(); }
  };

  // Shows a menu built for the chip at a global position; by default it
  // pops up and deletes itself when closed.
  using MenuPresenter = std::function<void(std::unique_ptr<QMenu> menu, QPoint global)>;

  static constexpr double kDimmed = 0.42;

  VizChooserChip(VizFlowModel& model, Properties properties, QWidget* parent = nullptr,
                 VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizChooserChip() override;

  const Properties& properties() const noexcept { return properties_; }

  bool scanning() const;
  bool owned() const;
  bool hovering() const noexcept { return fade_.on(); }
  double hoverLevel() const;

  std::vector<MenuItem> menuItems() const;
  // The menu of menuItems(); for the chevron and the context menu.
  std::unique_ptr<QMenu> makeMenu() const;
  void setMenuPresenter(MenuPresenter presenter) { presenter_ = std::move(presenter); }

  void setReduceMotion(std::function<bool()> reduceMotion) { fade_.setReduceMotion(std::move(reduceMotion)); }

  // Where the chevron sits, in widget coordinates.
  QRectF chevronRect() const;

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void present(QPoint global);
  void draw(QPainter& painter, double hover) const;
  double iconSide() const;

  QPointer<VizFlowModel> model_;
  Properties properties_;
  VizFrameTimeline* timeline_;  // child of this
  VizHoverFade fade_;
  MenuPresenter presenter_;
  bool pressed_ = false;
  bool keyboardFocus_ = false;  // the focus came with Tab
};

}  // namespace tw
