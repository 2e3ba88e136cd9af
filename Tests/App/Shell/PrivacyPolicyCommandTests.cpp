// Help ▸ Quillmoor Privacy Policy as the menu bar runs it, on a desktop
// without a browser: the user is told, and the address is on the
// clipboard.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <memory>
#include <vector>

#include "App/Flow/VizMenuState.hpp"
#include "App/Platform/DesktopOpen.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/TarnwickCommands.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/AppLinks.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

// No browser, no file manager, no application: every address is refused
// and recorded while the stand-in lives.
struct NothingOpens {
  NothingOpens() {
    testing::ensureQtApp();
    DesktopOpen::setOpener([this](const QUrl& url) {
      asked.push_back(url);
      return false;
    });
    QApplication::clipboard()->setText(QStringLiteral("something else"));
  }
  ~NothingOpens() {
    if (QMessageBox* message = testing::shownWindow<QMessageBox>(DesktopOpen::kMessageName)) message->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DesktopOpen::setOpener(nullptr);
  }
  std::vector<QUrl> asked;
};

TEST(DesktopOpen, HelpsPrivacyPolicyWithoutABrowserSaysSoAndCopiesTheAddress) {
  NothingOpens desktop;
  testing::ScratchDir scratch;
  VizMenuState state;
  VizUndoCenter undo;
  auto preferences = std::make_shared<platform::Preferences>(scratch / "defaults.json");
  QMenuBar bar;
  // The app's own hooks: nothing in place of the browser.
  new TarnwickCommands(bar, state, undo, preferences, TarnwickCommands::Hooks{});
  QAction* privacy = nullptr;
  for (QAction* top : bar.actions()) {
    if (top->text() != QStringLiteral("Help")) continue;
    for (QAction* item : top->menu()->actions()) {
      if (item->text() == QStringLiteral("Quillmoor Privacy Policy")) privacy = item;
    }
  }
  ASSERT_NE(privacy, nullptr);
  privacy->trigger();

  ASSERT_EQ(desktop.asked, std::vector<QUrl>{AppLinks::privacyPolicy()});
  QMessageBox* message = testing::shownWindow<QMessageBox>(DesktopOpen::kMessageName);
  ASSERT_NE(message, nullptr) << "nothing told the user";
  EXPECT_EQ(message->text(), QStringLiteral("No web browser opened the page."));
  EXPECT_EQ(message->informativeText(),
            QStringLiteral("Its address is copied to the clipboard: https://quillmoor.app/privacy"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://quillmoor.app/privacy"));
  EXPECT_FALSE(message->isModal()) << "the window stays usable";
}

}  // namespace
}  // namespace tw
