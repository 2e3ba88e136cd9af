/*
 * Runs a modal folder chooser and turns the accepted choice into an absolute path; cancelling and
 * accepting without a selection both give nullopt, so a caller has a single "nothing chosen" case
 * to handle.
 */
#include "App/Platform/FolderPanel.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace tw {

std::optional<std::string> runSystemFolderPanel(QWidget* parent, const std::string& startAt) {
  QFileDialog panel(parent, QStringLiteral("Scan a Folder"), QString::fromStdString(startAt));
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setLabelText(QFileDialog::Accept, QStringLiteral("Map"));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return QFileInfo(chosen.front()).absoluteFilePath().toStdString();
}

}  // namespace tw
