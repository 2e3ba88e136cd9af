// The controls of the tuning console's rows: a slider with a numeric field,
// a bare slider, an on/off pair of pills and a row of pills, each under or
// beside a small caption.
//
// A row does not own its value: it reads it through `read` whenever it is
// refreshed and writes through one binding (`write`), which first makes
// the value acceptable (clamped to the row's hard range; a value that is
// not finite becomes the range's lower bound), then stores it, then runs
// the row's apply step. The slider only spans its soft range and rests at
// its nearer end for a value outside it; the field can set anything in the
// hard range. Refreshing never writes.
//
// Each row is named after its caption (objectName), its parts "slider",
// "field", "on", "off" or the pill's own text. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tw {

// The caption every console row carries.
QLabel* vizConsoleCaption(const QString& text, QWidget* parent = nullptr);

class VizConsoleRow : public QWidget {
 public:
  using QWidget::QWidget;
  // Shows the current value.
  virtual void refresh() = 0;
};

struct VizConsoleRange {
  double low = 0;
  double high = 1;
  // The range's value for `x`: clamped, or the lower bound when not finite.
  double accept(double x) const;
};

class VizConsoleSliderRow final : public VizConsoleRow {
 public:
  VizConsoleSliderRow(const QString& caption, VizConsoleRange soft, std::optional<VizConsoleRange> hard, int digits,
                      std::function<double()> read, std::function<void(double)> store,
                      std::function<void(double)> apply, QWidget* parent = nullptr);

  void refresh() override;
  // The binding the slider and the field write through.
  void write(double value);

  QSlider* slider() const noexcept { return slider_; }
  QLineEdit* field() const noexcept { return field_; }

 private:
  void fieldCommitted();

  VizConsoleRange soft_;
  std::optional<VizConsoleRange> hard_;
  int digits_;
  std::function<double()> read_;
  std::function<void(double)> store_;
  std::function<void(double)> apply_;
  QSlider* slider_;
  QLineEdit* field_;
};

class VizConsoleBareSliderRow final : public VizConsoleRow {
 public:
  VizConsoleBareSliderRow(const QString& caption, VizConsoleRange range, std::function<double()> read,
                          std::function<void(double)> store, std::function<void(double)> apply,
                          QWidget* parent = nullptr);

  void refresh() override;
  void write(double value);

  QSlider* slider() const noexcept { return slider_; }

 private:
  VizConsoleRange range_;
  std::function<double()> read_;
  std::function<void(double)> store_;
  std::function<void(double)> apply_;
  QSlider* slider_;
};

class VizConsoleToggleRow final : public VizConsoleRow {
 public:
  VizConsoleToggleRow(const QString& caption, std::function<bool()> read, std::function<void(bool)> set,
                      QWidget* parent = nullptr);

  void refresh() override;

  QPushButton* onPill() const noexcept { return on_; }
  QPushButton* offPill() const noexcept { return off_; }

 private:
  std::function<bool()> read_;
  std::function<void(bool)> set_;
  QPushButton* on_;
  QPushButton* off_;
};

class VizConsolePillRow final : public VizConsoleRow {
 public:
  VizConsolePillRow(const QString& caption, const QStringList& labels, std::function<int()> selected,
                    std::function<void(int)> pick, QWidget* parent = nullptr);

  void refresh() override;

  QPushButton* pill(int index) const { return pills_.at(static_cast<size_t>(index)); }

 private:
  std::function<int()> selected_;
  std::function<void(int)> pick_;
  std::vector<QPushButton*> pills_;
};

}  // namespace tw
