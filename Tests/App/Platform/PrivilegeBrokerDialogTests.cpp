/*
 * Drives the real dialog over a real broker, with a backend that grants without asking the system.
 * A request enters through authorize(), the host shows a dialog for it, and a click or key press
 * answers it; the broker's callback then fills a DialogAnswer. The tests run the event loop after
 * each request and each answer, before they look at the host or the result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/PrivilegeBrokerDialog.hpp"
#include "App/QtTestApp.hpp"

namespace tw {
namespace {

// Grants whatever scope it is given, cancel too. An empty authorization after Escape or Not Now
// therefore comes from the broker's side and not from a refusal here.
class GrantingBackend final : public AuthorizationBackend {
 public:
  Authorization createAuthorization(PrivilegeScope scope) override {
    return std::make_shared<const ElevatedAuthorization>(scope);
  }
  std::optional<ElevatedProcess> runElevated(const std::string&, const std::vector<std::string>&,
                                             const ElevatedAuthorization&) override {
    return std::nullopt;
  }
};

struct DialogAnswer {
  // Tells a declined request from one still waiting: both have an empty auth, but a declined one
  // has been called back.
  bool done = false;
  Authorization auth;
};

class PrivilegeBrokerDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(900, 600);
    window.show();
  }

  // The callback writes through a reference, so the answer must stay alive until its request is
  // completed.
  void ask(const QString& reason, DialogAnswer& answer) {
    broker.authorize(reason, [&answer](Authorization auth) {
      answer.done = true;
      answer.auth = std::move(auth);
    });
    QApplication::processEvents();
  }

  // The application comes before any widget.
  bool appReady = (testing::ensureQtApp(), true);
  // Members are destroyed in reverse order: the host goes first, while the broker and the window
  // it was given still exist.
  PrivilegeBroker broker{std::make_shared<GrantingBackend>()};
  QWidget window;
  PrivilegeBrokerDialogHost host{broker, &window};
};

TEST_F(PrivilegeBrokerDialogTest, ShowsTheReasonAboveTheThreeChoicesInOrder) {
  const QString reason =
      QStringLiteral("Quillmoor needs administrator access to permanently remove 3 protected items.");
  DialogAnswer answer;
  ask(reason, answer);
  PrivilegeBrokerDialog* dialog = host.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), reason);
  EXPECT_EQ(dialog->onceButton()->text(), QStringLiteral("This Once"));
  EXPECT_EQ(dialog->sessionButton()->text(), QStringLiteral("All This Session"));
  EXPECT_EQ(dialog->notNowButton()->text(), QStringLiteral("Not Now"));
  EXPECT_LT(dialog->onceButton()->x(), dialog->sessionButton()->x());
  EXPECT_LT(dialog->sessionButton()->x(), dialog->notNowButton()->x());
  for (QPushButton* button : {dialog->onceButton(), dialog->sessionButton(), dialog->notNowButton()}) {
    EXPECT_FALSE(button->isDefault()) << "Return must never grant administrator rights";
  }

  const QPixmap picture = dialog->grab();
  EXPECT_FALSE(picture.isNull());
  testing::keepTestFrame(picture, "broker-dialog.png");

  dialog->sessionButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(answer.done);
  ASSERT_TRUE(answer.auth);
  EXPECT_EQ(answer.auth->scope(), PrivilegeScope::session);
  // Shared pointers compare by address, so the broker must have kept the very authorization the
  // caller received, not an equal one.
  EXPECT_EQ(broker.grant(), answer.auth);
  EXPECT_EQ(host.dialog(), nullptr);
}

TEST_F(PrivilegeBrokerDialogTest, EscapeAndNotNowDecline) {
  // This dialog has no host and is gone at the end of the statement, before the first request is
  // made, so it can't answer one.
  EXPECT_EQ(PrivilegeBrokerDialog(broker).title(), QStringLiteral("Administrator Access Needed"))
      << "the title with no request pending";
  DialogAnswer escaped;
  ask(QStringLiteral("first"), escaped);
  ASSERT_NE(host.dialog(), nullptr);
  // The key goes straight to the dialog, so the test does not depend on which window has the
  // focus. sendEvent() takes no ownership, which lets the event live on the stack.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(host.dialog(), &escape);
  QApplication::processEvents();
  EXPECT_TRUE(escaped.done);
  EXPECT_FALSE(escaped.auth);
  EXPECT_EQ(host.dialog(), nullptr);

  DialogAnswer declined;
  ask(QStringLiteral("second"), declined);
  ASSERT_NE(host.dialog(), nullptr);
  host.dialog()->notNowButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(declined.done);
  EXPECT_FALSE(declined.auth);
  // Neither way of declining leaves a grant behind for later requests.
  EXPECT_FALSE(broker.grant());
}

TEST_F(PrivilegeBrokerDialogTest, AnsweringOneRequestNeverAnswersTheOneWaitingBehindIt) {
  DialogAnswer first, second;
  ask(QStringLiteral("first"), first);
  // Made while the first dialog is open, so it has to queue: the title checked below is still
  // "first".
  ask(QStringLiteral("second"), second);
  ASSERT_NE(host.dialog(), nullptr);
  EXPECT_EQ(host.dialog()->title(), QStringLiteral("first"));
  host.dialog()->onceButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(first.done);
  EXPECT_TRUE(first.auth);
  EXPECT_FALSE(second.done) << "closing the first dialog must not cancel the second request";
  // The host is asked again instead of keeping a pointer across the answer, as the earlier dialog
  // need not exist any more.
  ASSERT_NE(host.dialog(), nullptr);
  EXPECT_EQ(host.dialog()->title(), QStringLiteral("second"));
  host.dialog()->onceButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(second.done);
  EXPECT_TRUE(second.auth);
  EXPECT_FALSE(broker.grant()) << "This Once keeps nothing";
}

}  // namespace
}  // namespace tw
