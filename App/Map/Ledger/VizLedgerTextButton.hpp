// VizLedgerTextButton: the ledger's plain text buttons ("select all",
// "none", "Trash", the unreadable-folders line).
//
// A title in a given font and colour, optionally led by a line-art symbol
// and optionally on a capsule fill; the whole shape takes clicks, and the
// pointer turns into a hand over it. The title may wrap to `maxLines`
// lines within the width the layout gives. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <optional>

namespace tw {

class VizLedgerTextButton final : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    double points = 12.5;
    QFont::Weight weight = QFont::DemiBold;
    QColor color;
    QString symbol;  // empty: none
    double symbolPoints = 10;
    double spacing = 5;
    std::optional<QColor> capsule;  // fill behind the title
    double padX = 0;
    double padY = 0;
    int maxLines = 1;
  };

  VizLedgerTextButton(const QString& title, Look look, QWidget* parent = nullptr);

  const Look& look() const noexcept { return look_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return look_.maxLines > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;
  QRectF textBounds(double width) const;

  Look look_;
};

}  // namespace tw
