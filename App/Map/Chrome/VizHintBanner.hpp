// VizDeleteHintBanner: the one-time "Hold to delete" hint in the top-right
// corner of the map, shown the first time the user deletes by a gesture.
//
// It listens for VizDeleteGestureNotifier's deleteGestureUsed. showHint() does
// nothing once "tw.gesture.hintShown" is true, while a sequence runs, or
// while the banner is hidden (the tuning console hides the chrome: then
// the hint is not used up). Otherwise it stores "tw.gesture.hintShown" =
// true at once, so the banner shows at most once per user, mounts the
// card invisible (opacity 0, scale 0.94 about the top-right corner, 10 pt
// up), pops it in with a spring on the next event-loop turn, starts a
// 3 s ease-out fade 3 s after mounting and unmounts it at 6 s. "Understood"
// closes it in 0.16 s and unmounts it 0.18 s later. With reduce motion the
// pop, the fade and the close each jump to their end on the same steps.
// Every sequence carries a token; a step of an older sequence finds
// another token and does nothing. The body text follows
// "tw.gesture.longClickDelete" at once. While unmounted or fading the
// banner takes no clicks.
//
// Delays come from Timing, so tests can shorten them. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVariantAnimation;

namespace tw {

namespace platform {
class Preferences;
}

class VizDeleteHintBanner final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kHintShownKey = "tw.gesture.hintShown";
  static constexpr const char* kLongClickKey = "tw.gesture.longClickDelete";
  static constexpr int kWidth = 320;
  static QColor lilac() { return QColor::fromRgbF(0.79f, 0.75f, 1.0f); }
  static QString bodyText(bool longClickDelete);

  struct Timing {
    int popMs = 700;     // the spring's settling time
    int fadeAtMs = 3000;
    int fadeMs = 3000;
    int unmountAtMs = 6000;
    int closeMs = 160;
    int closeUnmountMs = 180;
  };

  enum class Phase { hidden, entering, shown, fading, closing };

  explicit VizDeleteHintBanner(QWidget* parent = nullptr);
  VizDeleteHintBanner(std::shared_ptr<platform::Preferences> preferences, Timing timing, QWidget* parent = nullptr);
  ~VizDeleteHintBanner() override;

  bool mounted() const noexcept { return mounted_; }
  bool popped() const noexcept { return popped_; }
  bool faded() const noexcept { return faded_; }
  Phase phase() const;
  // The card's current drawn opacity (0 to 1).
  double opacity() const noexcept { return pop_ * (1 - fade_); }
  QLabel* body() const noexcept { return body_; }
  QWidget* understood() const noexcept { return button_; }
  QWidget* card() const noexcept { return card_; }

  QSize sizeHint() const override;

  // The hint's show and dismiss sequences (show() stays QWidget's).
  void showHint();
  void dismiss();
  // Read at every animation; ReduceMotion::current() until set.
  void setReduceMotion(std::function<bool()> reduceMotion);

 signals:
  void phaseChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setFlags(bool mounted, bool popped, bool faded);
  void animateTo(double pop, double fade, int ms, bool spring);
  void applyLook();
  void rereadText();

  std::shared_ptr<platform::Preferences> preferences_;
  Timing timing_;
  std::function<bool()> reduceMotion_;
  int observer_ = 0;
  bool mounted_ = false;
  bool popped_ = false;
  bool faded_ = false;
  unsigned run_ = 0;
  double pop_ = 0;
  double fade_ = 0;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QWidget* button_ = nullptr;
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace tw
