#include "App/Settings/PinnedPathsChooser.hpp"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>

namespace tw {
namespace {

// A file dialog whose accept button takes whatever is selected, files and
// folders alike; a plain one either refuses folders or shows no files.
class PinDialog final : public QFileDialog {
 public:
  explicit PinDialog(QWidget* parent) : QFileDialog(parent, QStringLiteral("Add")) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setDirectory(QDir::home());
    setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    for (auto* view : findChildren<QAbstractItemView*>()) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }

  std::vector<std::string> chosen() const {
    std::vector<std::string> out;
    auto* model = findChild<QFileSystemModel*>();
    auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (model && view && view->selectionModel()) {
      for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
        out.push_back(QDir::cleanPath(model->filePath(index)).toStdString());
      }
    }
    return out;
  }

  void accept() override { QDialog::accept(); }
};

}  // namespace

std::vector<std::string> runPinnedPathsChooser(QWidget* parent) {
  PinDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.chosen();
}

}  // namespace tw
