// VizFolderChooser: the window's page while no map is shown and no scan
// runs (until the start screen takes its place): one line of text and the
// "Scan a Folder…" button, so a folder can always be picked again.
//
// pick() runs the folder panel at the user's home folder; a cancelled
// panel changes nothing. request() checks a folder before anything is
// scanned (ScanRootCheck): one that can be scanned is handed on through
// scanRequested(); one that cannot stays here, and the line says which
// folder and why. Main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "App/Platform/FolderPanel.hpp"

class QLabel;
class QPushButton;

namespace tw {

class VizFolderChooser final : public QWidget {
  Q_OBJECT

 public:
  // Runs a folder panel opened at `startAt` (FolderPanel.hpp).
  using FolderPanel = tw::FolderPanel;

  static constexpr const char* kIdleText = "No folder scanned.";

  explicit VizFolderChooser(QWidget* parent = nullptr);

  // The panel pick() runs; an empty one restores the system's.
  void setFolderPanel(FolderPanel panel);
  // The folder the panel opens at and the one named "Home": the user's
  // home folder (UserHome.hpp) unless set.
  void setHome(std::string home);
  const std::string& home() const { return home_; }

  void pick();
  void request(const std::string& path);

  QString text() const;
  QPushButton* scanButton() const { return button_; }

 signals:
  // A folder that opened as one: its absolute path and the name to show
  // for it ("Home" for the home folder, else its last component).
  void scanRequested(const QString& path, const QString& displayName);

 private:
  FolderPanel panel_;
  std::string home_;
  QLabel* line_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace tw
