// The small painted pieces and helpers the results views share (the
// panel, its rows and footer, the clean strip and the card).
//
// VizResultsButton: a plain button drawn as its label: an optional dot
// (the tier chips), an optional symbol that can be turned (chevrons), and
// a text, in one ink, optionally on a filled capsule; no hover or press
// look of its own. The whole rectangle (padding included) takes clicks.
//
// VizDot: a filled circle of one colour (tier dots). VizSymbolView: a
// symbol that is only shown; clicks go on to what lies under it.
//
// VizResultsButton can let its text wrap (Look::wraps): given less than its
// one line, the text takes more lines, the dot and symbol by the first.
//
// VizElidedText: one line of text in a font, ink and elision mode, cut
// where its width runs out; optionally struck through. Its natural width
// is the whole text, its minimum almost nothing, so a row can squeeze it.
// It may take up to setMaxLines() lines (height for width): the text breaks
// after the last word, or part of a word joined by "-", "_", "." or "/",
// that fits (anywhere, for a part longer than the line) and only its last
// line is cut. setTellingFrom() names where the
// text starts to differ from its neighbours' (a list of names that share a
// beginning): a cut then falls in the shared beginning, so that the part
// from there on stays in sight (from the word it lies in, where that word
// is short). With setTipWhenCut() its tooltip is the whole text while it
// is cut, and none while it shows whole.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLayout;
class QMessageBox;
class QScrollArea;

namespace tw {

class RollingNumberText;

class VizResultsButton final : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    double textPoints = 10.5;
    QFont::Weight textWeight = QFont::Normal;
    QColor ink = Qt::white;
    QString symbol;  // none when empty
    double symbolPoints = 0;
    QFont::Weight symbolWeight = QFont::Bold;
    QColor dot = Qt::transparent;  // none when transparent
    double dotSide = 0;
    double spacing = 4;
    double padX = 0;
    double padY = 0;
    QColor capsule = Qt::transparent;  // none when transparent
    // The text wraps where the button is given less than its one line;
    // its least width is then its longest word's.
    bool wraps = false;
  };

  VizResultsButton(const QString& text, Look look, std::function<void()> action, QWidget* parent = nullptr);

  const Look& look() const noexcept { return look_; }
  void setLook(Look look);
  // Degrees the symbol is turned by, counter-clockwise negative.
  double symbolTurn() const noexcept { return turn_; }
  void setSymbolTurn(double degrees);
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return look_.wraps; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont textFont() const;
  QSizeF labelSize() const;
  // The width the dot and symbol take before the text, spacing included.
  double leadWidth() const;
  // Whether the text takes more than one line at the current width.
  bool wrapped() const;

  Look look_;
  double turn_ = 0;
  std::function<void()> action_;
};

class VizElidedText final : public QWidget {
  Q_OBJECT

 public:
  VizElidedText(const QString& text, double points, QFont::Weight weight, QColor ink, Qt::TextElideMode mode,
                QWidget* parent = nullptr);

  const QString& text() const noexcept { return text_; }
  void setText(const QString& text);
  const QColor& ink() const noexcept { return ink_; }
  void setInk(const QColor& ink);
  // A line through the text in `color`; none when absent.
  const std::optional<QColor>& strike() const noexcept { return strike_; }
  void setStrike(std::optional<QColor> color);
  void setMaxLines(int lines);
  // -1: no neighbour shares the text's beginning.
  void setTellingFrom(qsizetype index);
  void setTipWhenCut(bool tip);
  // The text as it fits the current width, its lines joined by "\n".
  QString shownText() const;
  // The lines it takes at `width`; `cut` tells whether the last is cut.
  QStringList linesAt(double width, bool* cut = nullptr) const;
  bool cut() const;

  // Where each of `texts` starts to differ from the one that shares the
  // longest beginning with it; -1 for a text no other shares a beginning
  // with.
  static std::vector<qsizetype> tellingStarts(const QStringList& texts);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One line of `text` cut to `width`, keeping what follows `telling`.
  QString fitLine(const QString& text, qsizetype telling, double width) const;
  void refreshTip();

  QString text_;
  QColor ink_;
  Qt::TextElideMode mode_;
  std::optional<QColor> strike_;
  int maxLines_ = 1;
  qsizetype telling_ = -1;
  bool tipWhenCut_ = false;
};

class VizDot final : public QWidget {
  Q_OBJECT

 public:
  VizDot(double side, QColor color, QWidget* parent = nullptr);
  const QColor& color() const noexcept { return color_; }
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

class VizSymbolView final : public QWidget {
  Q_OBJECT

 public:
  VizSymbolView(QString name, double points, QFont::Weight weight, QColor ink, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QFont::Weight weight_;
  QColor ink_;
};

// RankedRows::formatBytes as a QString.
QString vizBytesText(int64_t bytes);
// The last component of a path, trailing slashes ignored.
std::string vizLastComponent(const std::string& path);
// Deletes every item of `layout` and the widgets they hold.
void vizClearLayout(QLayout& layout);
// A frameless vertical scroll area around `content`, without scroll bars
// (wheel and trackpad still scroll) and without a background of its own.
QScrollArea* vizListScrollArea(QWidget* content, QWidget* parent);
// Opens the alert `title` with `message` over `parent`'s window, without
// blocking; `dismissed` runs once however it is closed (OK, Escape, the
// window manager). The alert deletes itself after.
QMessageBox* vizOpenAlert(QWidget* parent, const QString& title, const QString& message,
                          std::function<void()> dismissed);

// A label in the interface's type: `points`, `weight`, `ink`, plain text.
QLabel* vizResultsLabel(const QString& text, double points, QFont::Weight weight, const QColor& ink,
                        bool wraps = false, QWidget* parent = nullptr);
// The same for a text that keeps one line while its row can give it that
// line (its natural width is the whole line) and wraps onto more only
// where the row cannot.
QLabel* vizResultsLineLabel(const QString& text, double points, QFont::Weight weight, const QColor& ink,
                            QWidget* parent = nullptr);
void vizSetLabelInk(QLabel& label, const QColor& ink);

// Sets a rolling number. Its first value shows at once: a number that
// appears with its view does not roll in. Later changes roll unless the
// desktop asks for reduced motion.
void vizShowNumber(RollingNumberText& view, const QString& text, double value, bool first);

}  // namespace tw
