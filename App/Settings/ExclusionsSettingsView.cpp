/*
 * Shows the user's exclusion rules as two lists, protected name words and pinned paths, and lets
 * them be edited. The rules are read from the store whenever the page is shown and whenever a
 * change is announced elsewhere in the app. Adding or removing an entry never touches the lists
 * directly: it becomes a small edit function handed to the rules file, and the outcome that comes
 * back either rebuilds both lists or raises the error line. The view's own copy of the rules
 * therefore follows what was last loaded or saved.
 */
#include "App/Settings/ExclusionsSettingsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

#include "App/Results/ExclusionsFile.hpp"
#include "App/Settings/SettingsStyle.hpp"
#include "App/Settings/SettingsText.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// One line of text, shortened in the middle when the row is too narrow, as
// long paths differ mostly at their ends.
class MiddleElidedLabel final : public QWidget {
 public:
  MiddleElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setToolTip(text);
    // Ignoring the width hint lets the layout squeeze the label below its text width; otherwise
    // one long path would force the row wide and nothing would be elided.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont callout = font();
    callout.setPointSizeF(callout.pointSizeF() * 0.95);
    setFont(callout);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The text is elided anew at each paint from the current width, so resizing needs no handling
    // of its own.
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
  }

 private:
  QString text_;
};

QListWidget* ruleList(int minimumHeight, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setMinimumHeight(minimumHeight);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  return list;
}

// A row: the entry, a flexible space, and a borderless minus button.
void addRow(QListWidget& list, const QString& entry, QWidget* text, std::function<void()> remove) {
  auto* row = new QWidget(&list);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(6, 2, 6, 2);
  line->addWidget(text, 1);
  auto* minus = new QToolButton(row);
  minus->setAutoRaise(true);
  minus->setIcon(VizSymbols::icon(u"minus.circle", row->palette().color(QPalette::WindowText), 14));
  minus->setToolTip(QStringLiteral("Remove"));
  minus->setAccessibleName(QStringLiteral("Remove ") + entry);
  // The row is the connection's context, so the handler goes away together with the row when the
  // list is rebuilt.
  QObject::connect(minus, &QToolButton::clicked, row, std::move(remove));
  line->addWidget(minus, 0, Qt::AlignVCenter);
  auto* item = new QListWidgetItem(&list);
  item->setData(Qt::UserRole, entry);
  // A list item does not take its height from the widget placed on it, so the row's size has to be
  // passed on by hand.
  item->setSizeHint(row->sizeHint());
  list.setItemWidget(item, row);
}

std::string lowercased(const QString& text) { return lowercasedText(text.toStdString()); }

}  // namespace

// Rethrows the stored exception to sort it by type. A store error becomes its kind with the text
// in quotes, such as corrupt("bad line"); another standard exception gives its own message; a null
// pointer or a foreign type gives the fallback.
QString describeExclusionsFailure(std::exception_ptr failure, const std::string& fallback) {
  if (!failure) return QString::fromStdString(fallback);
  try {
    std::rethrow_exception(failure);
  } catch (const ExclusionStoreError& error) {
    const char* kind = error.kind() == ExclusionStoreError::Kind::unreadable ? "unreadable" : "corrupt";
    return QStringLiteral("%1(\"%2\")").arg(QLatin1StringView(kind), QString::fromStdString(error.text()));
  } catch (const std::exception& error) {
    return QString::fromStdString(error.what());
  } catch (...) {
  }
  return QString::fromStdString(fallback);
}

ExclusionsSettingsView::ExclusionsSettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  QVBoxLayout* column = settingsColumn(*this);

  // The error line sits first in the column and stays hidden until a load or save fails.
  error_ = new SettingsSymbolLine(QStringLiteral("exclamationmark.triangle"), SettingsTone::orange,
                                  SettingsSymbolLine::Size::caption, this);
  error_->hide();
  column->addWidget(error_);

  column->addWidget(settingsHeading(QStringLiteral("Name words"), this));
  column->addWidget(settingsCaption(
      QStringLiteral("Files and folders whose name contains one of these words (as a whole word, any capitalization) "
                     "are never suggested for deletion. \"lite\" protects \"MyApp-Lite.AppImage\" but not \"sqlite\"."),
      SettingsTone::secondary, this));
  auto* entry = new QHBoxLayout();
  wordField_ = new QLineEdit(this);
  wordField_->setPlaceholderText(QStringLiteral("Add a word\u2026"));
  addWord_ = new QPushButton(QStringLiteral("Add"), this);
  entry->addWidget(wordField_, 1);
  entry->addWidget(addWord_);
  column->addLayout(entry);
  connect(wordField_, &QLineEdit::returnPressed, this, &ExclusionsSettingsView::addWord);
  connect(wordField_, &QLineEdit::textChanged, this, &ExclusionsSettingsView::refreshAddButton);
  connect(addWord_, &QPushButton::clicked, this, &ExclusionsSettingsView::addWord);
  words_ = ruleList(80, this);
  // Spare height is shared by stretch factors, three for the words against two for the paths
  // below.
  column->addWidget(words_, 3);

  column->addWidget(settingsHeading(QStringLiteral("Whitelisted folders (never proposed)"), this));
  column->addWidget(settingsCaption(QStringLiteral("Exact files or folders that are never suggested. Added here, or "
                                                   "with \"Exclude & Never Suggest Again\" in the menu of an item "
                                                   "of a cleanup plan on the map."),
                                    SettingsTone::secondary, this));
  paths_ = ruleList(60, this);
  column->addWidget(paths_, 2);

  auto* footer = new QHBoxLayout();
  addPaths_ = new QPushButton(QStringLiteral("Add\u2026"), this);
  connect(addPaths_, &QPushButton::clicked, this, &ExclusionsSettingsView::choosePinnedPaths);
  footer->addWidget(addPaths_);
  footer->addStretch(1);
  QLabel* applies = settingsCaption(QStringLiteral("Changes apply on the next analysis."), SettingsTone::tertiary, this);
  applies->setWordWrap(false);
  footer->addWidget(applies);
  column->addLayout(footer);

  // Rules can also change outside this page, for instance from an item's menu on the map, so an
  // announced change reloads the lists even while the page is open.
  connect(&AppNotifications::shared(), &AppNotifications::posted, this,
                     [this](const QString& name, const QVariant&) {
                       if (name == QLatin1StringView(AppNotifications::twExclusionsChanged)) load();
                     });
  // Nothing has been read from disk yet; the first show does that. The button needs an explicit
  // refresh because the field has not yet sent a text change.
  showList(list_);
  refreshAddButton();
}

void ExclusionsSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  load();
}

// If the store throws, the lists are not rebuilt, so the entries shown before stay visible under
// the error line.
void ExclusionsSettingsView::load() {
  try {
    showList(ExclusionStore::load(environment_.snapshotPathNow()));
    loadFailed_.reset();
    error_->hide();
  } catch (...) {
    fail(describeExclusionsFailure(std::current_exception(), "unknown error"));
  }
}

// Trims and lowercases the entry, so "  Lite " is stored as "lite" and typing "LITE" later adds
// nothing. The empty check is needed here because the return key reaches this method without going
// through the Add button.
void ExclusionsSettingsView::addWord() {
  const std::string word = lowercased(settingsTrimmed(wordField_->text()));
  if (word.empty()) return;
  save([word](ExclusionList& list) {
    // The duplicate check runs on the list handed to the edit, not on the view's own copy, which
    // may be older.
    if (std::find(list.nameWords.begin(), list.nameWords.end(), word) == list.nameWords.end()) {
      list.nameWords.push_back(word);
    }
  });
  // Clearing the field also sends a text change, which disables the Add button again.
  wordField_->clear();
}

void ExclusionsSettingsView::removeWord(const std::string& word) {
  // The edit holds its own copy of the word, because the reference points into the click handler
  // of a row that a rebuild destroys.
  save([word](ExclusionList& list) { std::erase(list.nameWords, word); });
}

void ExclusionsSettingsView::removePath(const std::string& path) {
  save([path](ExclusionList& list) { std::erase(list.pinnedPaths, path); });
}

void ExclusionsSettingsView::choosePinnedPaths() {
  const std::vector<std::string> chosen = environment_.choosePaths(this);
  // Choosing nothing leaves the file alone.
  if (chosen.empty()) return;
  save([chosen](ExclusionList& list) {
    for (const std::string& path : chosen) {
      // Paths are compared as exact strings. Each search also sees the paths just appended, so one
      // chosen twice is added once.
      if (std::find(list.pinnedPaths.begin(), list.pinnedPaths.end(), path) == list.pinnedPaths.end()) {
        list.pinnedPaths.push_back(path);
      }
    }
  });
}

void ExclusionsSettingsView::save(Edit edit) {
  // The outcome may arrive after the page has been destroyed; the guarded pointer is then null and
  // the result is dropped.
  QPointer<ExclusionsSettingsView> self(this);
  ExclusionsFile::mutate(environment_.snapshotPathNow(), std::move(edit), [self](ExclusionsFile::Outcome outcome) {
    if (!self) return;
    // The list that came back is shown rather than a locally edited one, so the page matches the
    // result of the edit.
    if (outcome.list) {
      self->showList(*outcome.list);
      self->loadFailed_.reset();
      self->error_->hide();
    } else {
      self->fail(describeExclusionsFailure(outcome.failure, outcome.error));
    }
  });
}

void ExclusionsSettingsView::showList(const ExclusionList& list) {
  // The constructor passes the member itself, so this can be a self-assignment. The loops below
  // read the member, not the argument.
  list_ = list;
  words_->clear();
  for (const std::string& word : list_.nameWords) {
    const QString text = QString::fromStdString(word);
    auto* label = new QLabel(text);
    // Without this the label would guess the format, and a word that looks like markup would be
    // rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    // Each handler captures the entry's text rather than its position, so it still removes the
    // right rule if the stored order has changed.
    addRow(*words_, text, label, [this, word] { removeWord(word); });
  }
  paths_->clear();
  for (const std::string& path : list_.pinnedPaths) {
    const QString text = QString::fromStdString(path);
    addRow(*paths_, text, new MiddleElidedLabel(text, nullptr), [this, path] { removePath(path); });
  }
}

void ExclusionsSettingsView::fail(const QString& description) {
  // The description is kept as long as the error line is visible; a successful load or save clears
  // both together.
  loadFailed_ = description;
  error_->setText(QStringLiteral("Couldn't read your rules: ") + description);
  error_->show();
}

// Uses the same trimming as adding a word does, so a field holding only spaces leaves the button
// disabled.
void ExclusionsSettingsView::refreshAddButton() { addWord_->setEnabled(!settingsTrimmed(wordField_->text()).isEmpty()); }

}  // namespace tw
