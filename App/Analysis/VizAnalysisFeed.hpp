// VizAnalysisFeed: what an AI analysis or a duplicate search is doing, in
// a few lines under the ledger's outline.
//
// The feed keeps no run state: it turns the flow model's chat rows into
// lines on every change and writes only the model's analyzeChatOpen.
//
//   row kind     line
//   toolCall     the tool's verb, then the path the call looks at with the
//                home folder written "~" ("sizing folders in ~/Library");
//                monospaced, one line, with a star; (0.60, 0.68, 0.80)
//   assistant    the text, (0.82, 0.82, 0.87)
//   summary      the text, (0.45, 0.75, 0.55)
//   failure      the text, (0.85, 0.45, 0.45)
//   toolResult, user: no line
//
// Three forms:
//   live       while a run is in flight: newest line first, the newest
//              one led by the pulsing star, texts capped at 280
//              characters; "starting analysis…" until the first line; at
//              least 140 points tall, older lines fading out downwards.
//   review     after a run, while the user has opened it: a header with
//              the run's title in capitals and a "hide" link, then every
//              line oldest first, capped at 1500 characters, no pulse.
//   collapsed  otherwise: the button titled with the run's title
//              ("AI analysis", "Duplicate search"), which opens the
//              review; nothing visible without any rows.
// A capped text ends with "…". Monospaced lines take one line, others at
// most four; a text that needs more is shortened in the middle.
//
// While the live form stays, a new line moves in from the top, opening its
// room as it comes down and fading in, and a line that went (the
// placeholder, when the first line comes) fades out where it stood; both
// ease out over 0.3 s, at once with reduce motion, and no frames are asked
// for once they end.
//
// The review's header stands on one baseline: "✦", the title, "hide".
//
// isShowing() tells the ledger whether the feed needs room (live or
// review), so that the outline above stops at its last row.
//
// VizAnalysisFeedButton: "✦" and the title (11 pt semibold, grey (0.60,
// 0.63, 0.71), white at 92% hovered), padded 5 vertically, its whole
// rectangle clickable; tooltip "Show what the analysis did".
//
// Main thread only.
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/Flow/VizAnalyzeFeed.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"

class QAbstractButton;
class QFont;
class QVBoxLayout;

namespace tw {

class VizFlowModel;

class VizAnalysisFeedButton final : public QWidget {
  Q_OBJECT

 public:
  VizAnalysisFeedButton(QString title, std::function<void()> action, QWidget* parent = nullptr);

  const QString& title() const noexcept { return title_; }
  bool hovering() const noexcept { return hovering_; }
  QColor titleColor() const;
  // Runs the action, as a click does.
  void click();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString title_;
  std::function<void()> action_;
  bool hovering_ = false;
  bool pressed_ = false;
};

class VizAnalysisFeed final : public QWidget {
  Q_OBJECT

 public:
  struct Line {
    QUuid id;
    std::string text;
    QColor color;
    bool mono = false;  // monospaced, one line
    bool star = false;  // led by "✦"

    friend bool operator==(const Line&, const Line&) = default;
  };

  enum class Form { live, review, collapsed };

  // A row as shown now, top to bottom.
  struct ShownRow {
    QUuid id;
    QString text;  // after the cap, before any shortening to fit
    bool star = false;
    bool pulsing = false;
  };

  static constexpr int kLiveCap = 280;
  static constexpr int kReviewCap = 1500;
  static constexpr int kMinHeight = 140;
  static constexpr int kMonoLines = 1;
  static constexpr int kTextLines = 4;
  static constexpr double kEnterSeconds = 0.3;

  // The stars' colour, (0.45, 0.62, 0.82).
  static QColor accent() { return QColor::fromRgbF(0.45f, 0.62f, 0.82f); }
  // The placeholder line's id, the same for the life of the process.
  static const QUuid& startingID();
  // The masks over the live and the review scroll views, top to bottom:
  // white at 0 and 0.42, clear at 0.96 (live); 0, 0.72 and 0.98 (review).
  static QGradientStops liveFade();
  static QGradientStops reviewFade();

  // One line per shown row, in row order. `home` is the folder written
  // "~" (none: paths stay as they are).
  static std::vector<Line> lines(const std::vector<AnalyzeChatRow>& rows, const std::string& scanRoot,
                                 const std::optional<std::string>& home);
  // Newest first, or the placeholder when there is none.
  static std::vector<Line> liveLines(std::vector<Line> lines);
  // `path` with a leading `home` folder written "~".
  static std::string tildePath(const std::string& path, const std::optional<std::string>& home);
  // The first `cap` characters and "…", or the text when it is not longer.
  static QString capped(const std::string& text, int cap);
  // `text` as drawn `width` wide in `font` in at most `maxLines` lines:
  // itself when it fits, else shortened in the middle around "…".
  static QString fitted(const QString& text, const QFont& font, double width, int maxLines);

  // A run is in flight, or the review of the last one is open.
  static bool isShowing(const VizFlowModel& model);
  static Form formOf(const VizFlowModel& model);

  struct Options {
    // The clock of the star and of the rows' motion (the display's by
    // default).
    VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock();
    // ReduceMotion::current() when empty.
    std::function<bool()> reduceMotion;
    // The folder written "~"; the user's home when not given.
    std::optional<std::optional<std::string>> home;
  };

  VizAnalysisFeed(VizFlowModel& model, std::string scanRoot, QWidget* parent = nullptr);
  VizAnalysisFeed(VizFlowModel& model, std::string scanRoot, QWidget* parent, Options options);
  ~VizAnalysisFeed() override;

  Form form() const noexcept { return form_; }
  std::vector<ShownRow> shownRows() const;
  // The collapsed form's button; null in the other forms or without rows.
  VizAnalysisFeedButton* button() const noexcept { return button_; }
  // The review's "hide" link and its header title; null in other forms.
  QAbstractButton* hideLink() const noexcept { return hide_; }
  QString headerTitle() const;

  // Re-reads the model; connected to its changes.
  void rebuild();
  // Rows are moving in or out; how many pictures of rows that went are
  // fading out.
  bool moving() const;
  size_t leavingRows() const { return ghosts_.size(); }
  // The review's header, while shown.
  QWidget* header() const noexcept { return header_; }
  // Puts the moving rows where the clock's present has them; every frame
  // does, and a test that moved its clock.
  void step();

 signals:
  // isShowing() may have changed.
  void showingChanged(bool showing);

 private:
  // What a build showed: the form, its lines, the run's title and whether
  // there were rows at all.
  struct Built {
    Form form = Form::collapsed;
    std::vector<Line> lines;
    std::string title;
    bool withRows = false;

    friend bool operator==(const Built&, const Built&) = default;
  };

  QWidget* scrollOf(const std::vector<Line>& shown, Form form, const std::set<QUuid>& entering);
  void announceShowing();
  void clear();
  // A picture of `row` that fades out where the row stood.
  void leave(QWidget& row);
  void dropGhosts();

  QPointer<VizFlowModel> model_;
  const std::string scanRoot_;
  Options options_;
  VizFrameTimeline* timeline_;  // child of this
  VizHoverFade enter_;          // 0 to 1 over one move of the rows
  std::function<bool()> reduceMotion_;
  std::optional<std::string> home_;
  // The live rows as placed, with their lines' ids; the ones moving in;
  // the pictures of the ones fading out.
  std::vector<std::pair<QUuid, QPointer<QWidget>>> rows_;
  std::vector<QPointer<QWidget>> entrances_;
  std::vector<QPointer<QWidget>> ghosts_;
  Form form_ = Form::collapsed;
  std::optional<Built> built_;
  bool showing_ = false;
  QVBoxLayout* layout_ = nullptr;
  std::vector<ShownRow> shown_;
  VizAnalysisFeedButton* button_ = nullptr;
  QAbstractButton* hide_ = nullptr;
  QWidget* header_ = nullptr;
  QString headerTitle_;
};

}  // namespace tw
