// The treemap's level chrome on the map:
//
// VizTreemapTitle: a capsule at the top centre of the treemap's area naming
// the drill root (condensed context name, its full form as tooltip) and
// its size; absent while there is no drill root. The controls over the map
// in its row (the back pill, the scene switcher) bound its room: it keeps
// 8 pt from them, slides aside from the centre when its width needs it,
// and past that room its name is cut.
//
// VizTreemapBackPill: the on-stage "Back" pill 10 pt inside the area's
// top-left corner, climbing one level through the stage coordinator;
// present only while the drill root is below the scan root and has a
// visual parent. Its tooltip names that parent.
//
// Both follow the bridge's drill root (never the hovered node) and take the
// size of the stage they cover from their own geometry. The treemap's area
// is the rectangle at (1, 1) of max(W - L - 9, 160) x max(H - 2, 160), L
// being the ledger width at the right.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "App/Tree/VizNode.hpp"

namespace tw {

class VizBackPill;
class VizStageBridge;

// The treemap's area in a stage of `size` with `ledgerWidth` at the right.
QRectF vizTreemapArea(QSizeF size, double ledgerWidth);

class VizTreemapTitle final : public QWidget {
  Q_OBJECT

 public:
  VizTreemapTitle(VizStageBridge& bridge, std::function<double()> ledgerWidth, QWidget* parent = nullptr);

  // Rectangles, in this widget's coordinates, of the controls the capsule
  // must not run under; the capsule asks for them each time it is laid
  // out. None when empty.
  void setKeepClear(std::function<std::vector<QRect>()> rects);

  // The capsule's rectangle in this widget; empty without a drill root.
  // It is as wide as the name and the size need, at most max(area width
  // - 24, 60) and at most the room the controls in its row leave.
  QRect capsuleRect() const;
  // What the capsule says: condensed name and size.
  QString nameText() const;
  QString sizeText() const;
  // The name as drawn: whole while the capsule is within its limits, else
  // cut in its middle to the room beside the size.
  QString shownName() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Layout {
    QRect capsule;
    QString name;
    int nameWidth = 0;
    int sizeWidth = 0;
  };
  Layout layout() const;

  VizStageBridge& bridge_;
  std::function<double()> ledgerWidth_;
  std::function<std::vector<QRect>()> keepClear_;
};

class VizTreemapBackPill final : public QObject {
  Q_OBJECT

 public:
  // The pill lives on `host` (the widget the stage sits in), placed for a
  // stage at `stageRect()` in host coordinates.
  VizTreemapBackPill(std::weak_ptr<VizStageBridge> bridge, VizNodePtr rootNode, std::function<double()> ledgerWidth,
                     std::function<QRect()> stageRect, QObject* parent = nullptr);
  ~VizTreemapBackPill() override;

  // Where the pill goes, relative to the stage, for the treemap area.
  static QPointF offset(const QRectF& area);
  // The parent the pill climbs to, or null when it is absent.
  static VizNodePtr target(const VizNodePtr& drillRoot, const VizNodePtr& rootNode);

  // Shows, names, places or hides the pill on `host`; `allowed` is false
  // outside the treemap and while chrome is hidden.
  void sync(QWidget* host, bool allowed);
  VizBackPill* pill() const;

 private:
  std::weak_ptr<VizStageBridge> bridge_;
  VizNodePtr rootNode_;
  std::function<double()> ledgerWidth_;
  std::function<QRect()> stageRect_;
  QPointer<VizBackPill> pill_;
};

}  // namespace tw
