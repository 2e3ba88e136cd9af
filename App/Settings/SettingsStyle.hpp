// SettingsStyle: the pieces every settings tab is built from, so the three
// tabs look alike: the tab's column (16 points of margin on every side, 12
// between rows, rows against the leading edge), headings in the headline
// font (bold, a little larger than body text), captions in the caption
// font (smaller) in the secondary, tertiary or a signal colour, and lines
// led by a symbol of VizSymbols.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QBoxLayout;
class QVBoxLayout;
class QWidget;

namespace tw {

enum class SettingsTone { primary, secondary, tertiary, green, orange };

QColor settingsToneColor(const QWidget& widget, SettingsTone tone);

// The tab's column on `tab`.
QVBoxLayout* settingsColumn(QWidget& tab);

QLabel* settingsHeading(const QString& text, QWidget* parent);
// A wrapping caption.
QLabel* settingsCaption(const QString& text, SettingsTone tone, QWidget* parent);

// A line led by a symbol: the symbol in the text's colour, then the text.
class SettingsSymbolLine final : public QWidget {
  Q_OBJECT

 public:
  enum class Size { caption, callout };

  SettingsSymbolLine(const QString& symbol, SettingsTone tone, Size size, QWidget* parent);

  void setText(const QString& text);
  QString text() const;

 private:
  QLabel* icon_;
  QLabel* label_;
};

}  // namespace tw
