#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTabWidget>

#include <cstdlib>

#include "App/Settings/ExclusionsSettingsView.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Settings/SettingsView.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

// Whether `tab`'s layout has taken in every change of its children: no
// layout request is waiting, and each child shown directly in it is as tall
// as it asks to be at least and ends inside it.
bool laidOut(QWidget& tab) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QWidget* child : tab.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible()) continue;
    if (child->height() < child->minimumSizeHint().height() || child->geometry().bottom() > tab.height()) return false;
  }
  return true;
}

// Draws each tab of a filled-in window; with TW_SETTINGS_PNG_DIR set, also
// writes them there as PNG files for a person to look at.
TEST(SettingsRender, EveryTabDrawsItsContent) {
  testing::SettingsRig rig;
  ExclusionStore::save({{"lite", "node_modules cache"}, {"/home/me/Projects/very/long/path/that/needs/eliding/archive"}},
                       rig.home + "/.local/share/Tarnwick/snapshot.sqlite");
  ProviderSettings settings(rig.preferences, rig.keyring);
  settings.setActiveKind(ProviderKind::openai);
  settings.setAIConsentForActiveProvider(true);
  SettingsView view(rig.environment);
  view.show();
  const char* dir = std::getenv("TW_SETTINGS_PNG_DIR");
  const char* names[] = {"general", "rules", "provider"};
  for (int i = 0; i < 3; ++i) {
    view.tabs().setCurrentIndex(i);
    // The tab drawn is the one shown, laid out at the window's size.
    QWidget* tab = view.tabs().currentWidget();
    ASSERT_TRUE(testing::pumpUntil([&] { return tab->isVisible() && laidOut(*tab); })) << names[i];
    const QImage image = testing::grabImage(view);
    EXPECT_EQ(image.size(), QSize(SettingsView::kWidth, SettingsView::kHeight) * image.devicePixelRatio());
    // Something beyond the background: at least a few distinct colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8) << names[i];
    if (dir) image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(names[i]) + ".png"));
  }

  // The tallest state of the provider tab: the ChatGPT sign-in with its
  // error and the consent row; everything must still fit the window.
  settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt);
  rig.signIn = [](ProviderKind, double, std::stop_token, AccountSignIn::OpenURL) {
    throw OpenAILoginError::timeout();
  };
  view.provider().loadFieldsForSelected();
  view.provider().startSignIn();
  ASSERT_TRUE(testing::pumpUntil([&] { return !view.provider().signInInProgress(); }));
  // The error and the consent row reach the tab's layout after the sign-in
  // ends, on a busy machine some turns of the event loop later.
  EXPECT_TRUE(testing::pumpUntil([&] { return laidOut(view.provider()); }));
  for (QWidget* child : view.provider().findChildren<QWidget*>()) {
    if (!child->isVisible() || child->parentWidget() != &view.provider()) continue;
    EXPECT_GE(child->height(), child->minimumSizeHint().height()) << child->metaObject()->className();
    EXPECT_LE(child->geometry().bottom(), view.provider().height()) << child->metaObject()->className();
  }
  if (dir) testing::grabImage(view).save(QDir(QString::fromLocal8Bit(dir)).filePath("provider-signin.png"));
}

}  // namespace
}  // namespace tw
