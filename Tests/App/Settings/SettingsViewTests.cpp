/*
 * Checks the settings window as a whole: its tabs, the wording on them, and how a request to open
 * a certain tab reaches it. Such a request comes in two ways, as a pending value taken when the
 * window shows or as a notification that acts at once on a window already shown. The pending value
 * is shared by the whole process, so it must end up empty either way.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "App/Settings/SettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::SettingsRig;

void showTabs(SettingsView& view) {
  view.show();
  QCoreApplication::processEvents();
}

TEST(SettingsView, HasItsThreeTabsInOrderAtItsFixedSizeStartingOnGeneral) {
  SettingsRig rig;
  SettingsView view(rig.environment);
  ASSERT_EQ(view.tabs().count(), 3);
  EXPECT_EQ(view.tabs().tabText(0), "General");
  EXPECT_EQ(view.tabs().tabText(1), "Rules");
  EXPECT_EQ(view.tabs().tabText(2), "Provider");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(view.tabs().tabIcon(i).isNull()) << i;
  EXPECT_EQ(view.size(), QSize(SettingsView::kWidth, SettingsView::kHeight));
  EXPECT_EQ(view.tab(), SettingsTab::general);
}

// Every text of every tab speaks of this desktop and of places the app
// has: no other desktop's names, and the command the rules tab points to
// where it really is.
TEST(SettingsView, ItsTextsNameThisDesktopsPlacesOnly) {
  SettingsRig rig;
  SettingsView view(rig.environment);
  showTabs(view);
  QStringList texts;
  for (int i = 0; i < view.tabs().count(); ++i) {
    view.tabs().setCurrentIndex(i);
    QCoreApplication::processEvents();
    // The search is recursive and covers hidden tabs too, so texts repeat across passes; selecting
    // each tab first also catches those set only when it is shown.
    for (const QLabel* label : view.findChildren<QLabel*>()) texts << label->text();
    for (const QAbstractButton* button : view.findChildren<QAbstractButton*>()) texts << button->text() << button->toolTip();
    for (const QLineEdit* field : view.findChildren<QLineEdit*>()) texts << field->placeholderText();
  }
  for (const QString& text : texts) {
    // The match is by substring and case-sensitive: "Mac" also rejects "Machine", but not
    // "machine".
    for (const char* word : {"Finder", "Keychain", "Mac", "Cleanup tab"}) {
      EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
    }
  }
  EXPECT_TRUE(texts.contains(QStringLiteral("Exact files or folders that are never suggested. Added here, or with "
                                            "\"Exclude & Never Suggest Again\" in the menu of an item of a cleanup "
                                            "plan on the map.")));
}

TEST(SettingsView, APendingRequestIsTakenOnceWhenTheWindowShows) {
  SettingsRig rig;
  SettingsTabRequest::pending = SettingsTab::provider;
  SettingsView view(rig.environment);
  EXPECT_EQ(view.tab(), SettingsTab::general) << "taken when shown, not when made";
  showTabs(view);
  EXPECT_EQ(view.tab(), SettingsTab::provider);
  EXPECT_FALSE(SettingsTabRequest::pending.has_value());

  // The user picks Rules; closing and opening again keeps it.
  view.tabs().setCurrentIndex(1);
  view.hide();
  showTabs(view);
  // The request was used up by the first showing, so the second has nothing to move the tab away
  // from Rules.
  EXPECT_EQ(view.tab(), SettingsTab::rules);
}

TEST(SettingsView, ANotificationSelectsTheNamedTabAndAlwaysClearsThePendingRequest) {
  SettingsRig rig;
  SettingsView view(rig.environment);
  showTabs(view);
  struct Case {
    // Not limited to text: the cases include an empty variant and the number 2, which must not be
    // taken as the index of the Provider tab.
    QVariant object;
    SettingsTab expected;
  };
  // Start from General each time; only a text naming a tab moves it.
  const Case cases[] = {
      {QVariant(QStringLiteral("rules")), SettingsTab::rules},
      {QVariant(QStringLiteral("provider")), SettingsTab::provider},
      {QVariant(QStringLiteral("Rules")), SettingsTab::general},
      {QVariant(QStringLiteral("nothing")), SettingsTab::general},
      {QVariant(), SettingsTab::general},
      {QVariant(2), SettingsTab::general},
  };
  for (const Case& c : cases) {
    view.setTab(SettingsTab::general);
    // Differs from General, so in the cases that expect General a view that used the pending value
    // would show Rules and fail.
    SettingsTabRequest::pending = SettingsTab::rules;
    AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twShowSettingsTab), c.object);
    // Checked without pumping events, so the view has to react before post() returns.
    EXPECT_EQ(view.tab(), c.expected) << c.object.toString().toStdString();
    EXPECT_FALSE(SettingsTabRequest::pending.has_value()) << c.object.toString().toStdString();
  }
}

}  // namespace
}  // namespace tw
