/*
 * Drives the exclusions tab in a scratch home and compares the list the view holds, the rows it
 * shows and the file on disk. A test makes its SettingsRig first, plants a file where it needs
 * one, and only then builds and shows the view. Edits are answered later by a writer, so a test
 * pumps the event loop until the view's list has the expected size before it reads the file back.
 * Counting change notifications tells a stored edit from one that changed nothing.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <filesystem>
#include <set>
#include <string>

#include "App/Settings/ExclusionsSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Settings/SettingsStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::NotificationLog;
using testing::pumpFor;
using testing::pumpUntil;
using testing::SettingsRig;

using Words = std::vector<std::string>;

// Plants a list through the store and not through the view, so the view learns of it only by
// reading again. The default path must lie in the rig's scratch home, so the rig has to exist
// before this is called.
void writeList(const SettingsRig& rig, const ExclusionList& list) {
  ExclusionStore::save(list, SnapshotStore::defaultPath());
  ASSERT_EQ(ExclusionStore::url(SnapshotStore::defaultPath()), rig.exclusionsPath()) << "the scratch home's snapshot";
}

// Reads the file afresh, so a match shows that an edit reached the disk and not only the view's
// memory.
ExclusionList stored() { return ExclusionStore::load(SnapshotStore::defaultPath()); }

// Takes the entry kept under Qt::UserRole and not the item's text, since each row is drawn by a
// widget of its own.
std::vector<QString> rows(const QListWidget& list) {
  std::vector<QString> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->data(Qt::UserRole).toString());
  return out;
}

// Waits until the writer has answered the tab's last edit: the list shown
// or the error line changes.
template <typename Done>
void settle(Done done) {
  // The condition can hold before all events of the edit are served. The short pump afterwards
  // lets a late or doubled notification arrive before the test counts them.
  ASSERT_TRUE(pumpUntil(done));
  pumpFor(20);
}

TEST(ExclusionsSettingsView, ShowsTheSeededListWithoutAFileAndAddsTrimmedLowerCasedWordsOnce) {
  SettingsRig rig;
  NotificationLog log;
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  // With no file on disk the view falls back to the seeded word, and that is not a load failure.
  EXPECT_EQ(view.list().nameWords, Words{"lite"});
  EXPECT_FALSE(view.loadFailed());
  EXPECT_FALSE(view.errorLine().isVisibleTo(&view));
  EXPECT_EQ(rows(view.wordsList()), std::vector<QString>{"lite"});

  // Lite, already listed: the field empties, nothing is written or posted.
  view.wordField().setText(QStringLiteral("  Lite\t"));
  // Emitting the signal runs the Return handler without needing keyboard focus.
  emit view.wordField().returnPressed();
  EXPECT_TRUE(view.wordField().text().isEmpty());
  // No change is expected, so there is no condition to wait for; a fixed pump gives an unwanted
  // write time to show up.
  pumpFor(150);
  EXPECT_FALSE(std::filesystem::exists(rig.exclusionsPath()));
  EXPECT_EQ(log.count(AppNotifications::twExclusionsChanged), 0);

  // A new word, with inner spaces kept, lower-cased.
  view.wordField().setText(QString::fromUtf8("\u00a0Build Cache "));
  // The field starts with a no-break space and ends with a plain one. Both are trimmed and the
  // inner space stays, so the stored word is "build cache".
  view.addWordButton().click();
  EXPECT_TRUE(view.wordField().text().isEmpty());
  settle([&] { return view.list().nameWords.size() == 2; });
  EXPECT_EQ(view.list().nameWords, (Words{"lite", "build cache"}));
  EXPECT_EQ(stored().nameWords, (Words{"lite", "build cache"}));
  // One post for the one stored edit; the duplicate before it added none.
  EXPECT_EQ(log.count(AppNotifications::twExclusionsChanged), 1);
  EXPECT_EQ(rows(view.wordsList()), (std::vector<QString>{"lite", "build cache"}));
}

TEST(ExclusionsSettingsView, ABlankFieldKeepsAddDisabledAndReturnDoesNothing) {
  SettingsRig rig;
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  EXPECT_FALSE(view.addWordButton().isEnabled());
  view.wordField().setText(QStringLiteral(" \t "));
  EXPECT_FALSE(view.addWordButton().isEnabled());
  emit view.wordField().returnPressed();
  // A duplicate word empties the field, but blank input is not taken at all, so the field is left
  // alone.
  EXPECT_EQ(view.wordField().text(), " \t ") << "the field keeps its content";
  pumpFor(150);
  EXPECT_FALSE(std::filesystem::exists(rig.exclusionsPath()));
  view.wordField().setText(QStringLiteral("x"));
  EXPECT_TRUE(view.addWordButton().isEnabled());
}

TEST(ExclusionsSettingsView, MinusButtonsRemoveEveryEqualEntryAndKeepTheOrder) {
  SettingsRig rig;
  // The first braces hold the name words, the second the pinned paths. The repeated "lite" gets a
  // row of its own, which gives four rows.
  writeList(rig, {{"lite", "tmp", "lite", "cache"}, {"/a", "/b"}});
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  ASSERT_EQ(view.wordsList().count(), 4);
  // The first row's minus button: "lite", listed twice.
  auto* minus = view.wordsList().itemWidget(view.wordsList().item(0))->findChild<QToolButton*>();
  ASSERT_NE(minus, nullptr);
  minus->click();
  // Removal goes by value and not by row: lite, tmp, lite, cache loses its first and third
  // entries, so the size to wait for is 2 and not 3.
  settle([&] { return view.list().nameWords.size() == 2; });
  EXPECT_EQ(stored().nameWords, (Words{"tmp", "cache"}));

  view.pathsList().itemWidget(view.pathsList().item(0))->findChild<QToolButton*>()->click();
  settle([&] { return view.list().pinnedPaths.size() == 1; });
  EXPECT_EQ(stored().pinnedPaths, Words{"/b"});
}

TEST(ExclusionsSettingsView, ChosenPathsArePinnedOnceInOrderAndACancelledChooserChangesNothing) {
  SettingsRig rig;
  writeList(rig, {{"lite"}, {"/srv/b"}});
  NotificationLog log;
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();

  // An empty choice stands for a chooser the user cancelled.
  rig.chosen = {};
  view.addPathsButton().click();
  EXPECT_EQ(rig.chooserRuns, 1);
  pumpFor(150);
  EXPECT_EQ(log.count(AppNotifications::twExclusionsChanged), 0);

  rig.chosen = {"/srv/a", "/srv/b", "/srv/a", "/srv/c"};
  view.addPathsButton().click();
  // "/srv/b" is already pinned and "/srv/a" is chosen twice, so four chosen paths add two entries
  // to the one there: three in all, with the new ones at the end in the order chosen.
  settle([&] { return view.list().pinnedPaths.size() == 3; });
  EXPECT_EQ(stored().pinnedPaths, (Words{"/srv/b", "/srv/a", "/srv/c"}));
  EXPECT_EQ(rows(view.pathsList()), (std::vector<QString>{"/srv/b", "/srv/a", "/srv/c"}));
  // Paths chosen together are one edit and so one post.
  EXPECT_EQ(log.count(AppNotifications::twExclusionsChanged), 1);
}

TEST(ExclusionsSettingsView, AMalformedFileIsShownAsAnErrorAndNeverOverwritten) {
  SettingsRig rig;
  testing::writeText(rig.exclusionsPath(), "{ not json");
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  EXPECT_EQ(view.list().nameWords, Words{"lite"}) << "the seeded list stays on screen";
  // Must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(view.loadFailed());
  EXPECT_TRUE(view.loadFailed()->startsWith("corrupt(\"")) << view.loadFailed()->toStdString();
  EXPECT_TRUE(view.errorLine().isVisibleTo(&view));
  EXPECT_TRUE(view.errorLine().text().startsWith("Couldn't read your rules: corrupt(\""));

  // An edit fails the same way and leaves the file as it was.
  view.wordField().setText(QStringLiteral("tmp"));
  view.addWordButton().click();
  // The edit is expected to fail, so the list never changes and settle() would have nothing to
  // wait for.
  pumpFor(150);
  EXPECT_EQ(testing::readText(rig.exclusionsPath()), "{ not json");
  EXPECT_EQ(view.list().nameWords, Words{"lite"});
  EXPECT_TRUE(view.errorLine().text().startsWith("Couldn't read your rules: corrupt(\""));

  // Once the file is sound again, the next read clears the line.
  writeList(rig, {{"tmp"}, {}});
  // The expectations follow without pumping, so the view has to reload inside post().
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twExclusionsChanged));
  EXPECT_FALSE(view.loadFailed());
  EXPECT_FALSE(view.errorLine().isVisibleTo(&view));
  EXPECT_EQ(view.list().nameWords, Words{"tmp"});
}

TEST(ExclusionsSettingsView, ReloadsOnEveryChangeNotificationAndEachTimeItIsShown) {
  SettingsRig rig;
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  writeList(rig, {{"one"}, {"/x"}});
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twExclusionsChanged));
  EXPECT_EQ(view.list(), (ExclusionList{{"one"}, {"/x"}}));

  // No notification is posted for this second list, so only showing the view again can bring it
  // in.
  view.hide();
  writeList(rig, {{"two"}, {}});
  view.show();
  EXPECT_EQ(view.list().nameWords, Words{"two"});
}

// The tab's example of a name word holds on this system: the word
// protects a file of the kind a user here downloads (a Linux package or
// installer, as the shared MIME database names its kind) and not the
// longer word it only appears in.
TEST(ExclusionsSettingsView, TheNameWordExampleIsALinuxFileTheWordProtects) {
  SettingsRig rig;
  ExclusionsSettingsView view(rig.environment.resolved());
  view.show();
  QString caption;
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    // The caption is found by its wording, so rewording it without " protects " leaves the caption
    // empty and fails the match below.
    if (label->text().contains(QStringLiteral(" protects "))) caption = label->text();
  }
  // Group 1 is the word, group 2 the file name it protects and group 3 the longer name it must
  // leave alone.
  const QRegularExpressionMatch example =
      QRegularExpression(QStringLiteral("\"(\\w+)\" protects \"([^\"]+)\" but not \"([^\"]+)\"")).match(caption);
  ASSERT_TRUE(example.hasMatch()) << caption.toStdString();
  const std::set<std::string> word{example.captured(1).toStdString()};
  EXPECT_TRUE(ExclusionMatcher::nameMatchesWord(example.captured(2).toStdString(), word));
  EXPECT_FALSE(ExclusionMatcher::nameMatchesWord(example.captured(3).toStdString(), word));

  // MatchExtension judges by the name alone, so the example file need not exist.
  const QMimeType kind = QMimeDatabase().mimeTypeForFile(example.captured(2), QMimeDatabase::MatchExtension);
  const QStringList linuxPackages{"application/vnd.appimage", "application/vnd.debian.binary-package",
                                  "application/x-rpm", "application/vnd.flatpak", "application/vnd.snap"};
  EXPECT_TRUE(linuxPackages.contains(kind.name()))
      << example.captured(2).toStdString() << " is a " << kind.name().toStdString();
}

}  // namespace
}  // namespace tw
