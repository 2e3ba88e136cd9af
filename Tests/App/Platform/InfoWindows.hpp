// The app's own information windows as a person sees them: the shown
// ItemInfoDialogs among the top-level widgets, and closing every one.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <vector>

#include "App/Platform/ItemInfoDialog.hpp"

namespace tw::testing {

inline std::vector<ItemInfoDialog*> infoDialogs() {
  std::vector<ItemInfoDialog*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<ItemInfoDialog*>(widget); dialog && dialog->isVisible()) found.push_back(dialog);
  }
  return found;
}

inline void closeInfoDialogs() {
  for (ItemInfoDialog* dialog : infoDialogs()) dialog->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tw::testing
