/*
 * Lets the user pick a folder and hands on only one that passes the scan check. A click runs
 * pick(), which gets a path from the panel and gives it to request(); that either emits
 * scanRequested() or shows the problem in the line of text. The home path serves both as the
 * panel's starting point and as the folder named "Home".
 */
#include "App/Shell/VizFolderChooser.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Platform/ScanRootCheck.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

VizFolderChooser::VizFolderChooser(QWidget* parent) : QWidget(parent), home_(UserHome::path()) {
  line_ = new QLabel(QString::fromUtf8(kIdleText), this);
  line_->setAlignment(Qt::AlignCenter);
  line_->setWordWrap(true);
  line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  button_ = new QPushButton(QStringLiteral("Scan a Folder\u2026"), this);
  button_->setToolTip(QStringLiteral("Map any directory \u2014 starts at your home folder"));
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(line_);
  layout->addSpacing(12);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  connect(button_, &QPushButton::clicked, this, [this] { pick(); });
}

void VizFolderChooser::setFolderPanel(FolderPanel panel) { panel_ = std::move(panel); }

void VizFolderChooser::setHome(std::string home) { home_ = std::move(home); }

QString VizFolderChooser::text() const { return line_->text(); }

void VizFolderChooser::pick() {
  const std::optional<std::string> chosen = panel_ ? panel_(this, home_) : runSystemFolderPanel(this, home_);
  if (chosen) request(*chosen);
}

void VizFolderChooser::request(const std::string& path) {
  if (const std::optional<std::string> problem = ScanRootCheck::problem(path)) {
    line_->setText(QString::fromStdString(ScanRootCheck::message(path, *problem)));
    return;
  }
  // Removes the message of an earlier refused folder.
  line_->setText(QString::fromUtf8(kIdleText));
  // The match is exact text: with home "/home/user", that path becomes "Home" and
  // "/home/user/Music" becomes "Music". An empty home matches nothing.
  const std::string name = !home_.empty() && path == home_ ? std::string("Home") : lastPathComponent(path);
  emit scanRequested(QString::fromStdString(path), QString::fromStdString(name));
}

}  // namespace tw
