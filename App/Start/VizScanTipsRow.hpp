// VizScanTipsRow: the row of usage tips under the start screen's column
// while a scan runs: a dim light bulb and one tip at a time, changing every
// seven seconds.
//
// VizScanTip::all holds the tips in their order. The row starts at the
// first tip that applies (below) each time it is made and moves on to the
// next that applies, wrapping, seven
// seconds after each change for as long as it is shown (a hidden row stops
// rotating and resumes with a fresh seven seconds). The tips lie on top of
// each other and cross-fade: at a change every other tip fades out with an
// ease-in of 0.385 s at once, and the new one fades in with an ease-out of
// 0.55 s after a delay of 0.3025 s. Assistive technology reads the row as
// one element, "Tip: " and the tip on show.
//
// The first tip teaches hold-to-delete, which is off unless the user turns
// on "tw.gesture.longClickDelete": the row shows it only while that switch
// is on (read from the tunables' preferences at each change and whenever
// the switch changes; switched off while it shows, the row moves on at
// once), and it names the hold time the tunables hold ("for 1.5 seconds",
// "for 1 second"), following changes of it.
//
// Every tip shows whole at any width: on one line while it fits, shrunk
// to at most 0.8 of its size when that makes it fit, else on as many lines
// as it needs at its size. The row asks to be as tall as its tallest tip
// needs at the width it was given (heightFor), so it does not jump as the
// tips change; it asks again when its width changes. (Not as height for
// width: the start card's column has no width of its own to ask with.)
//
// Times come from the row's timeline clock; tests inject it and call
// rotate() where the row's timer would. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

namespace platform {
class Preferences;
}

class VizDebug;

struct VizScanTip {
  // The tips as written, the first with the default hold time of 2 s.
  static const QStringList& all();
  // The first tip for a hold of `seconds`.
  static QString holdToDelete(double seconds);
};

class VizScanTipsRow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRotateSeconds = 7;
  static constexpr double kFadeOutSeconds = 0.385;
  static constexpr double kFadeInSeconds = 0.55;
  static constexpr double kFadeInDelay = 0.55 * 0.55;

  // Over the app's tunables (VizDebug::shared()).
  explicit VizScanTipsRow(QWidget* parent = nullptr);
  explicit VizScanTipsRow(VizDebug& tunables, QWidget* parent = nullptr,
                          VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizScanTipsRow() override;

  // The position in VizScanTip::all of the tip on show.
  int index() const noexcept { return index_; }
  // The text of the tip at `position`, as shown now.
  QString tip(int position) const;
  // Whether the tip at `position` is in the rotation now.
  bool applies(int position) const;
  // The opacity of the tip at `position`, at the clock's present.
  double layerOpacity(int position) const;

  // Moves on when seven seconds have passed since the last change; answers
  // whether it did. The row's timer calls it.
  bool rotate();

  // The lines the tip at `position` shows at the row's width.
  QStringList shownLines(int position) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The height the tallest tip needs at `width`.
  int heightFor(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Fade;
  struct Laid {
    QFont font;
    QStringList lines;
  };

  // The tip at `position` laid out in a text box `width` wide.
  Laid lay(int position, double width) const;
  double textWidth(int rowWidth) const;

  void present(int position, double now);
  // The first tip after `position`, wrapping, that applies.
  int next(int position) const;
  void armTimer(double now);
  void switchChanged();
  void holdChanged();

  QPointer<VizDebug> tunables_;
  std::shared_ptr<platform::Preferences> preferences_;
  int observer_ = 0;
  VizFrameTimeline* timeline_;  // child of this
  QTimer rotation_;
  std::vector<Fade> fades_;
  int index_ = 0;
  double changedAt_ = 0;
  int height_ = 0;  // heightFor the width last given, to tell a change
};

}  // namespace tw
