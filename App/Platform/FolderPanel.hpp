// FolderPanel: the desktop's dialog for choosing one folder to map, in
// place of the system's open panel: folders only, one at a time, its
// accept button titled "Map". Runs modally on `parent`; answers the chosen
// folder as an absolute path, nothing when it was cancelled. Main thread
// only.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tw {

// A panel opened at `startAt`; tests put their own in its place.
using FolderPanel = std::function<std::optional<std::string>(QWidget* parent, const std::string& startAt)>;

std::optional<std::string> runSystemFolderPanel(QWidget* parent, const std::string& startAt);

}  // namespace tw
