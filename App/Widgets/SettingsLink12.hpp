// SettingsLink12: a button that opens the settings window, after running
// the caller's `beforeOpen` (which picks the tab to show, say).
//
// How the settings window opens is the shell's business: it hands its
// opener to setOpener() once at start-up. action(beforeOpen) is the same
// behaviour for a control of another kind (a capsule button takes it as
// its action): it runs `beforeOpen`, then the opener; without an opener it
// runs `beforeOpen` only. Main thread only.
#pragma once

#include <QPushButton>

#include <functional>

namespace tw {

class SettingsLink12 final : public QPushButton {
  Q_OBJECT

 public:
  SettingsLink12(const QString& label, std::function<void()> beforeOpen, QWidget* parent = nullptr);

  static void setOpener(std::function<void()> opener);
  static std::function<void()> action(std::function<void()> beforeOpen);
};

}  // namespace tw
