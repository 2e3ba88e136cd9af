/*
 * Builds the labels, colours and column layout that the settings tabs share. Fonts are scaled from
 * the widget's own font and text tones derive from its palette, so both follow the desktop's
 * settings as they stand when a piece is created. Captions and symbol lines fix their colour at
 * construction; only a symbol line's text has a setter here.
 */
#include "App/Settings/SettingsStyle.hpp"

#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "App/Widgets/VizSymbols.hpp"

namespace tw {
namespace {

// Needs a font sized in points, since pointSizeF() is -1 for one sized in pixels. A 10-point font
// gives 10.8 for a headline and 8.5 for a caption.
QFont scaledFont(const QWidget& widget, double factor, bool bold) {
  QFont font = widget.font();
  font.setPointSizeF(font.pointSizeF() * factor);
  font.setBold(bold);
  return font;
}

constexpr double kHeadline = 1.08;
constexpr double kCaption = 0.85;
constexpr double kCallout = 0.95;

}  // namespace

QColor settingsToneColor(const QWidget& widget, SettingsTone tone) {
  QColor text = widget.palette().color(QPalette::WindowText);
  switch (tone) {
    case SettingsTone::primary:
      return text;
    case SettingsTone::secondary:
      text.setAlphaF(0.62f);
      return text;
    case SettingsTone::tertiary:
      text.setAlphaF(0.42f);
      return text;
    case SettingsTone::green:
      return QColor::fromRgbF(0.16f, 0.62f, 0.28f);
    case SettingsTone::orange:
      return QColor::fromRgbF(0.93f, 0.49f, 0.05f);
  }
  // Reached only by a value outside the enumerators, which gets the primary colour.
  return text;
}

QVBoxLayout* settingsColumn(QWidget& tab) {
  // Constructing the layout on the tab installs it there and gives the tab ownership, so the tab
  // must not have a layout yet.
  auto* column = new QVBoxLayout(&tab);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  return column;
}

QLabel* settingsHeading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(scaledFont(*label, kHeadline, true));
  return label;
}

QLabel* settingsCaption(const QString& text, SettingsTone tone, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from reading markup in the string.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(scaledFont(*label, kCaption, false));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, settingsToneColor(*label, tone));
  label->setPalette(palette);
  return label;
}

SettingsSymbolLine::SettingsSymbolLine(const QString& symbol, SettingsTone tone, Size size, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setFont(scaledFont(*label_, size == Size::caption ? kCaption : kCallout, false));
  const QColor color = settingsToneColor(*label_, tone);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, color);
  label_->setPalette(palette);
  // Measured after the font is set, so the square icon matches the scaled line height.
  const int side = QFontMetrics(label_->font()).height();
  icon_ = new QLabel(this);
  icon_->setPixmap(VizSymbols::icon(symbol, color, side).pixmap(side, side));
  // Top alignment keeps the symbol beside the first line when the text wraps.
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addWidget(label_, 1);
}

void SettingsSymbolLine::setText(const QString& text) { label_->setText(text); }

QString SettingsSymbolLine::text() const { return label_->text(); }

}  // namespace tw
