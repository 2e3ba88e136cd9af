// What the main window's tests share: a start screen that lists one
// scratch volume and never prescans, so no test walks the machine's disks,
// and a way to find a menu bar item by its title.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <string>
#include <vector>

#include "App/Start/VizChooserView.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {

inline VizChooserView::Options scratchStart(const ScratchDir& scratch) {
  VizChooserView::Options start;
  start.volumes = [path = std::string(scratch / "volume")] {
    VolumeInfo v;
    v.path = path;
    v.name = "Scratch";
    v.kind = "disk";
    v.total = 1'000'000'000;
    v.available = 400'000'000;
    return std::vector<VolumeInfo>{v};
  };
  start.prescan = [](const VolumeChoice&) {};
  start.home = scratch / "home";
  start.hero.reduceMotion = [] { return true; };
  return start;
}

// The twenty items that follow the menu state, by title ("Stop" for the
// item titled "Stop Scan" or "Stop Analysis").
inline const std::vector<std::string>& menuStateItems() {
  static const std::vector<std::string> items = {
      "New Scan",  "Scan Folder\u2026", "Rescan",     "AI Analysis", "Find Duplicates",
      "Stop",      "Show in File Manager", "Quick Look", "Get Info",    "Move to Trash",
      "Copy Path", "Sandburst",            "Treemap",    "Planets",     "Cleanup Plan",
      "Analysis Transcript", "Back", "Enclosing Folder", "Zoom In", "Top Level"};
  return items;
}

// The item titled `title` in any menu or submenu of `bar`, or null.
inline QAction* menuItem(const QMenuBar& bar, const std::string& title) {
  std::vector<QMenu*> menus;
  for (QAction* top : bar.actions()) {
    if (top->menu()) menus.push_back(top->menu());
  }
  while (!menus.empty()) {
    QMenu* menu = menus.back();
    menus.pop_back();
    for (QAction* action : menu->actions()) {
      if (action->menu()) menus.push_back(action->menu());
      const std::string text = action->text().toStdString();
      if (text == title || (title == "Stop" && text.rfind("Stop ", 0) == 0)) return action;
    }
  }
  return nullptr;
}

}  // namespace tw::testing
