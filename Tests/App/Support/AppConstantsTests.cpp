/*
 * Pins down the strings, names and link that other code looks up by exact value, and checks that
 * the app icon can be drawn from its compiled-in SVG. The icon is judged by a few sample pixels
 * rather than by a stored picture.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "App/QtTestApp.hpp"
#include "App/Support/AppIconImage.hpp"
#include "App/Support/AppLinks.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/SettingsTab.hpp"

namespace tw {
namespace {

TEST(AppConstants, SettingsTabsNotificationNamesAndThePolicyLink) {
  const std::pair<SettingsTab, const char*> tabs[] = {
      {SettingsTab::general, "general"}, {SettingsTab::rules, "rules"}, {SettingsTab::provider, "provider"}};
  for (const auto& [tab, raw] : tabs) {
    EXPECT_EQ(settingsTabRawValue(tab), raw);
    EXPECT_EQ(settingsTabFromRawValue(raw), tab);
  }
  // The lookup is exact: a capital, a trailing space, an empty or an unknown word gives no tab
  // instead of a default one.
  for (const char* odd : {"Rules", "", "general ", "settings"}) EXPECT_EQ(settingsTabFromRawValue(odd), std::nullopt);

  // These are C strings, so STREQ compares their text where EXPECT_EQ would compare pointers.
  EXPECT_STREQ(AppNotifications::twMenuCommand, "twMenuCommand");
  EXPECT_STREQ(AppNotifications::twShowSettingsTab, "twShowSettingsTab");
  EXPECT_STREQ(AppNotifications::twExclusionsChanged, "twExclusionsChanged");
  EXPECT_STREQ(AppNotifications::twProviderChanged, "twProviderChanged");

  const QUrl policy = AppLinks::privacyPolicy();
  EXPECT_TRUE(policy.isValid());
  EXPECT_EQ(policy.scheme(), "https");
  EXPECT_EQ(policy.path(), "/privacy");
  EXPECT_FALSE(policy.host().isEmpty());
}

TEST(AppIconImage, DrawsOurSandDiskFromTheCompiledInSvg) {
  testing::ensureQtApp();
  const QImage icon = AppIconImage::render(64);
  ASSERT_FALSE(icon.isNull()) << "the resource is compiled in and SVG can be drawn";
  EXPECT_EQ(icon.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the corner lies outside the disk";
  // A point on the disk away from the quill is sand: warm and opaque.
  const QRgb sand = icon.pixel(44, 44);
  EXPECT_EQ(qAlpha(sand), 255);
  // The margin of 40 rules out a gray pixel, which has equal red and blue.
  EXPECT_GT(qRed(sand), qBlue(sand) + 40);
  EXPECT_FALSE(AppIconImage::current().isNull());
  EXPECT_FALSE(AppIconImage::current().availableSizes().isEmpty());
}

}  // namespace
}  // namespace tw
