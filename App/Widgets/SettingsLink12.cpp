#include "App/Widgets/SettingsLink12.hpp"

#include <utility>

namespace tw {

namespace {

std::function<void()>& opener() {
  static std::function<void()> shared;
  return shared;
}

}  // namespace

SettingsLink12::SettingsLink12(const QString& label, std::function<void()> beforeOpen, QWidget* parent)
    : QPushButton(label, parent) {
  connect(this, &QPushButton::clicked, this, action(std::move(beforeOpen)));
}

void SettingsLink12::setOpener(std::function<void()> open) { opener() = std::move(open); }

std::function<void()> SettingsLink12::action(std::function<void()> beforeOpen) {
  return [beforeOpen = std::move(beforeOpen)] {
    if (beforeOpen) beforeOpen();
    // Read at the click: the shell may set its opener after the button exists.
    if (const std::function<void()> open = opener()) open();
  };
}

}  // namespace tw
