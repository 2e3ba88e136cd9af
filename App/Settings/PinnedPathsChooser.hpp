// PinnedPathsChooser: the desktop's file dialog for choosing what the name
// rules tab pins: any files and folders, several at once. Runs modally on
// `parent`; answers the chosen items as absolute paths in the order the
// dialog gives them, nothing when it was cancelled. Main thread only.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace tw {

std::vector<std::string> runPinnedPathsChooser(QWidget* parent);

}  // namespace tw
