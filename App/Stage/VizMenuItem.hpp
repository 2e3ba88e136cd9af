// VizMenuItem: a menu entry that runs one function when chosen. Handlers
// that act on the stage hold it weakly and do nothing once it is gone. The
// title is shown as written, "&" and all (vizMenuText).
#pragma once

#include <QAction>
#include <functional>
#include <utility>

#include "App/Support/MenuText.hpp"

namespace tw {

class VizMenuItem final : public QAction {
  Q_OBJECT

 public:
  VizMenuItem(const QString& title, std::function<void()> handler, QObject* parent = nullptr)
      : QAction(vizMenuText(title), parent), handler_(std::move(handler)) {
    connect(this, &QAction::triggered, this, &VizMenuItem::fire);
  }

  void fire() {
    if (handler_) handler_();
  }

 private:
  std::function<void()> handler_;
};

}  // namespace tw
