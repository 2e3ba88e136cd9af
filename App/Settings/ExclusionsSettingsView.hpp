// ExclusionsSettingsView: the Rules tab of the settings window. It edits
// the user's exclusion list of the default snapshot: name words (anything
// whose name holds one as a whole word is never proposed for deletion) and
// pinned paths (exact items that are never proposed).
//
// The tab reads the list straight from the core (ExclusionStore::load) each
// time it is shown and on every twExclusionsChanged, and writes every edit
// through ExclusionsFile, which serialises all edits of the list (the
// cleanup review's too) and announces each stored change. It keeps no copy
// beyond what it shows: a save's result replaces the list shown, and the
// change notification reloads it once more.
//
// A failed read or save shows "Couldn't read your rules: " and the error's
// description on top and leaves the list shown as it was; the next good
// read or save clears it. A malformed file is never overwritten: every
// edit fails the same way while it stays malformed.
//
// Words are trimmed (spaces and tabs) and lower-cased before they are
// added; any other text is kept as typed. Adding a word or path already
// listed writes nothing.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Settings/SettingsEnvironment.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tw {

class SettingsSymbolLine;

class ExclusionsSettingsView final : public QWidget {
  Q_OBJECT

 public:
  using Edit = std::function<void(ExclusionList& list)>;

  // `environment` must be resolved.
  explicit ExclusionsSettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);

  const ExclusionList& list() const { return list_; }
  const std::optional<QString>& loadFailed() const { return loadFailed_; }

  void load();
  void addWord();
  void removeWord(const std::string& word);
  void removePath(const std::string& path);
  // Asks for files and folders and pins those not pinned yet, in order.
  void choosePinnedPaths();
  // Starts the edit and returns at once; its outcome arrives later on the
  // main thread.
  void save(Edit edit);

  QLineEdit& wordField() const { return *wordField_; }
  QPushButton& addWordButton() const { return *addWord_; }
  QPushButton& addPathsButton() const { return *addPaths_; }
  QListWidget& wordsList() const { return *words_; }
  QListWidget& pathsList() const { return *paths_; }
  // The error line; hidden while nothing failed.
  SettingsSymbolLine& errorLine() const { return *error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showList(const ExclusionList& list);
  void fail(const QString& description);
  void refreshAddButton();

  SettingsEnvironment environment_;
  ExclusionList list_ = ExclusionList::seeded();
  std::optional<QString> loadFailed_;
  SettingsSymbolLine* error_;
  QLineEdit* wordField_;
  QPushButton* addWord_;
  QListWidget* words_;
  QListWidget* paths_;
  QPushButton* addPaths_;
};

// How a failed load or save of the exclusions describes itself: for the
// core's store errors the case and its text, unreadable("…") or
// corrupt("…"); otherwise the error's own text.
QString describeExclusionsFailure(std::exception_ptr failure, const std::string& fallback);

}  // namespace tw
