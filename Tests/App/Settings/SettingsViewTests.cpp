#include <gtest/gtest.h>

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
  EXPECT_EQ(view.tab(), SettingsTab::rules);
}

TEST(SettingsView, ANotificationSelectsTheNamedTabAndAlwaysClearsThePendingRequest) {
  SettingsRig rig;
  SettingsView view(rig.environment);
  showTabs(view);
  struct Case {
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
    SettingsTabRequest::pending = SettingsTab::rules;
    AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twShowSettingsTab), c.object);
    EXPECT_EQ(view.tab(), c.expected) << c.object.toString().toStdString();
    EXPECT_FALSE(SettingsTabRequest::pending.has_value()) << c.object.toString().toStdString();
  }
}

}  // namespace
}  // namespace tw
