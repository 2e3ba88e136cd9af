// VizFlowLayout: items left to right at their natural size, centred on
// their line, `spacing` apart; an item that does not fit on the line moves
// to the next one, `spacing` below. A narrow column thus keeps every item
// whole, and a wide one shows the row a horizontal stack would. The
// contents margins hold around the lines.
//
// It answers the height it needs for a width (heightForWidth), so a
// parent layout gives it the lines it wraps onto. Main thread only.
#pragma once

#include <QLayout>
#include <QList>

namespace tw {

class VizFlowLayout final : public QLayout {
 public:
  explicit VizFlowLayout(QWidget* parent, int spacing);
  ~VizFlowLayout() override;

  // Puts `widget` at `index` of the items (the end when out of range).
  void insertWidgetAt(int index, QWidget* widget);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // The widest item: no item is ever cut to fit.
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (when `place`); answers the height used.
  int arrange(const QRect& rect, bool place) const;

  QList<QLayoutItem*> items_;
};

}  // namespace tw
