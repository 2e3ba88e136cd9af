/*
 * Checks what the provider tab shows and posts while an account sign-in runs, fails, is cancelled
 * or is undone. Tests put a scripted flow into the rig; clicking the button runs it on a worker
 * thread, and the flow reports by saving tokens in the in-memory keyring or by throwing. The view
 * takes up the outcome later, so a test has to pump the event loop until the view has settled
 * before it reads the result. Flows that block are held by a promise or a stop token, which lets a
 * test look at the waiting state.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QPushButton>

#include <atomic>
#include <future>
#include <memory>

#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"

namespace tw {
namespace {

using testing::NotificationLog;
using testing::pumpUntil;
using testing::SettingsRig;

const std::string kSignInService(KeychainStore::defaultService);

// A token set that expires after it was obtained. Only the plan varies: "plus" is shown as "plan:
// plus", while an absent one is shown as "plan: unknown".
OpenAIOAuthTokens chatgptTokens(std::optional<std::string> plan) {
  OpenAIOAuthTokens tokens;
  tokens.accessToken = "access";
  tokens.refreshToken = "refresh";
  tokens.idToken = "id";
  tokens.accountId = "acct";
  tokens.planType = std::move(plan);
  tokens.expiresAt = 2e9;
  tokens.obtainedAt = 1e9;
  return tokens;
}

XAIOAuthTokens grokTokens() {
  XAIOAuthTokens tokens;
  tokens.accessToken = "a";
  tokens.refreshToken = "r";
  tokens.expiresAt = 2e9;
  tokens.obtainedAt = 1e9;
  return tokens;
}

// The rig with the stored provider in sign-in mode and the tab shown.
struct SignInRig : SettingsRig {
  // Writes the settings before any view exists, since open() builds one that loads them. Both
  // providers are put in sign-in mode, so the kind alone decides which account section appears.
  explicit SignInRig(ProviderKind kind) {
    ProviderSettings settings(preferences, keyring);
    settings.setActiveKind(kind);
    settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt);
    settings.setXAIAuthMode(XAIAuthMode::oauth);
  }
  std::unique_ptr<ProviderSettingsView> open() {
    auto view = std::make_unique<ProviderSettingsView>(environment.resolved());
    view->resize(560, 440);
    view->show();
    QCoreApplication::processEvents();
    // The keyring answers asynchronously, so the signed-in text is only reliable after this wait.
    // An ASSERT would not compile here, as it returns void from a function that returns a pointer.
    EXPECT_TRUE(pumpUntil([&] { return !view->keyringBusy(); })) << "the keyring never answered";
    return view;
  }
};

// No sign-in waits for the browser and the keyring has answered.
bool settled(const ProviderSettingsView& view) { return !view.signInInProgress() && !view.keyringBusy(); }

TEST(ProviderSignIn, ASuccessfulChatGPTSignInWaitsOffTheMainThreadThenShowsThePlanAndPosts) {
  SignInRig rig(ProviderKind::openai);
  std::promise<void> release;
  // std::function needs a copyable callable, which a plain future captured by value would not
  // allow; each copy of the shared future waits for the same release.
  std::shared_future<void> released = release.get_future().share();
  // Written by the worker and read by the test, hence atomic. Both start at values that the checks
  // at the end reject, so a flow that never ran can't pass.
  std::atomic<double> timeout = 0;
  std::atomic<bool> onMain = true;
  const std::thread::id main = std::this_thread::get_id();
  rig.signIn = [&, released](ProviderKind kind, double wait, std::stop_token, AccountSignIn::OpenURL openURL) {
    timeout = wait;
    onMain = std::this_thread::get_id() == main;
    EXPECT_EQ(kind, ProviderKind::openai);
    openURL("https://auth.example.com/authorize?x=1");
    released.wait();
    // The flow returns nothing; what the view later shows about the account has to come from these
    // stored tokens. Without a plan they lead to the "unknown" text below.
    OpenAIOAuthStore(kSignInService, rig.keyring).save(chatgptTokens(std::nullopt));
  };
  auto view = rig.open();
  EXPECT_EQ(view->signInButton().text(), "Sign in with ChatGPT");
  EXPECT_TRUE(view->signedInText().isEmpty());
  NotificationLog log;
  view->signInButton().click();

  // The window stays live while the browser is awaited.
  EXPECT_EQ(view->signInButton().text(), "Waiting for browser\u2026");
  EXPECT_FALSE(view->signInButton().isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !rig.opened.empty(); }));
  EXPECT_EQ(rig.opened[0], QUrl("https://auth.example.com/authorize?x=1"));
  EXPECT_TRUE(view->signInInProgress());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);

  release.set_value();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_EQ(timeout.load(), 300);
  EXPECT_FALSE(onMain.load());
  EXPECT_EQ(view->signedInText(), "Signed in to ChatGPT (plan: unknown)");
  EXPECT_FALSE(view->signInError());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);
  EXPECT_TRUE(view->signOutButton().isVisibleTo(view.get()));
  EXPECT_FALSE(view->signInButton().isVisibleTo(view.get()));
}

TEST(ProviderSignIn, FailuresShowTheirTextsPostNothingAndLeaveTheSectionSignedOut) {
  struct Case {
    ProviderKind kind;
    std::function<void()> fail;
    QString text;
    QString button;
  };
  // Covers the ways a message is built: a busy port gets a sentence with that provider's own port
  // pair, while other sign-in errors follow "Sign-in failed: " with the case name and its
  // arguments, so userDenied("access_denied") keeps its quotes. A plain std::runtime_error
  // contributes its what() text.
  const Case cases[] = {
      {ProviderKind::openai, [] { throw OpenAILoginError::portUnavailable(); },
       "Couldn't start the sign-in listener \u2014 ports 1455/1457 are busy. Close whatever's using them and try again.",
       "Sign in with ChatGPT"},
      {ProviderKind::grok, [] { throw XAILoginError::portUnavailable(); },
       "Couldn't start the sign-in listener \u2014 ports 56121/56123 are busy. Close whatever's using them and try "
       "again.",
       "Sign in with Grok"},
      {ProviderKind::openai, [] { throw OpenAILoginError::timeout(); }, "Sign-in failed: timeout",
       "Sign in with ChatGPT"},
      {ProviderKind::grok, [] { throw XAILoginError::userDenied("access_denied"); },
       "Sign-in failed: userDenied(\"access_denied\")", "Sign in with Grok"},
      {ProviderKind::openai,
       [] { throw OpenAILoginError::exchangeFailed(0, "failed to persist tokens to the keyring"); },
       "Sign-in failed: exchangeFailed(0, \"failed to persist tokens to the keyring\")", "Sign in with ChatGPT"},
      {ProviderKind::openai, [] { throw std::runtime_error("connection refused"); },
       "Sign-in failed: connection refused", "Sign in with ChatGPT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    SignInRig rig(c.kind);
    rig.signIn = [&c](ProviderKind, double, std::stop_token, AccountSignIn::OpenURL) { c.fail(); };
    auto view = rig.open();
    NotificationLog log;
    view->signInButton().click();
    ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
    EXPECT_EQ(view->signInError(), c.text);
    EXPECT_EQ(view->signInButton().text(), c.button);
    EXPECT_TRUE(view->signInButton().isEnabled());
    EXPECT_TRUE(view->signedInText().isEmpty());
    EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);

    // The next attempt clears the text at once.
    rig.signIn = [](ProviderKind, double, std::stop_token, AccountSignIn::OpenURL) {};
    // The flow can be replaced because the last one has settled. The check follows the click
    // without pumping events, so the old error has to be gone before click() returns.
    view->signInButton().click();
    EXPECT_FALSE(view->signInError());
    ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  }
}

TEST(ProviderSignIn, GrokSignInAndSignOutFollowTheStoredTokens) {
  SignInRig rig(ProviderKind::grok);
  rig.signIn = [&](ProviderKind kind, double, std::stop_token, AccountSignIn::OpenURL) {
    EXPECT_EQ(kind, ProviderKind::grok);
    XAIOAuthStore(kSignInService, rig.keyring).save(grokTokens());
  };
  rig.signOut = [&](ProviderKind kind) {
    if (kind == ProviderKind::grok) XAIOAuthStore(kSignInService, rig.keyring).clear();
  };
  auto view = rig.open();
  EXPECT_EQ(view->signInButton().text(), "Sign in with Grok");
  view->signInButton().click();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_TRUE(view->xaiSignedIn());
  EXPECT_EQ(view->signedInText(), "Signed in to Grok");

  // Starts counting after the sign-in, whose own notification would otherwise make the first total
  // 2.
  NotificationLog log;
  view->signOutButton().click();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_EQ(rig.signOuts, std::vector<ProviderKind>{ProviderKind::grok});
  EXPECT_FALSE(view->xaiSignedIn());
  EXPECT_EQ(view->signInButton().text(), "Sign in with Grok");
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);

  // Signing out with nothing stored still posts.
  view->signOutButton().click();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 2);
}

TEST(ProviderSignIn, TokensSurviveASwitchToTheKeyAndBack) {
  SignInRig rig(ProviderKind::openai);
  OpenAIOAuthStore(kSignInService, rig.keyring).save(chatgptTokens("plus"));
  auto view = rig.open();
  EXPECT_EQ(view->signedInText(), "Signed in to ChatGPT (plan: plus)");
  // Id 0 is the API key choice and id 1 the ChatGPT sign-in. The section swap is checked without
  // pumping events, so it must happen within the click.
  view->openaiAuthPicker().button(0)->click();
  EXPECT_TRUE(view->apiKeySectionShown());
  EXPECT_FALSE(view->accountSectionShown());
  view->openaiAuthPicker().button(1)->click();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_EQ(view->signedInText(), "Signed in to ChatGPT (plan: plus)");
  EXPECT_TRUE(OpenAIOAuthStore(kSignInService, rig.keyring).hasTokens());
}

TEST(ProviderSignIn, AReloadClearsTheWaitWhileTheFlowStillAppliesItsOutcome) {
  SignInRig rig(ProviderKind::openai);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  rig.signIn = [&, released](ProviderKind, double, std::stop_token, AccountSignIn::OpenURL) {
    started = true;
    released.wait();
    throw OpenAILoginError::stateMismatch();
  };
  auto view = rig.open();
  view->signInButton().click();
  // The reload has to come while the flow is running, so the test first waits for the worker to
  // enter it.
  ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
  view->loadFieldsForSelected();
  EXPECT_FALSE(view->signInInProgress());
  EXPECT_EQ(view->signInButton().text(), "Sign in with ChatGPT");
  release.set_value();
  // settled() can't be used here: the reload has already cleared the in-progress state, so it
  // could return true before the error arrives.
  ASSERT_TRUE(pumpUntil([&] { return view->signInError().has_value(); }));
  EXPECT_EQ(view->signInError(), "Sign-in failed: stateMismatch");
}

TEST(ProviderSignIn, TheWaitEndsEarlyWhenCancelledOrWhenTheTabGoes) {
  SignInRig rig(ProviderKind::openai);
  // Counts the flows entered, so the test can tell the second wait (2) from the first (1) before
  // it acts on either.
  std::atomic<int> waiting = 0;
  // Waits as the core does: until the stop is asked for, then fails the
  // way a cancelled wait fails.
  rig.signIn = [&](ProviderKind, double, std::stop_token stop, AccountSignIn::OpenURL) {
    ++waiting;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    throw OpenAILoginError::malformedCallback();
  };
  auto view = rig.open();
  view->signInButton().click();
  ASSERT_TRUE(pumpUntil([&] { return waiting.load() == 1; }));
  // The stop request ends the flow at its next poll, about 2 ms apart; its exception then reaches
  // the tab like that of any failed sign-in.
  view->cancelSignIn();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  EXPECT_EQ(view->signInError(), "Sign-in failed: malformedCallback");

  view->signInButton().click();
  ASSERT_TRUE(pumpUntil([&] { return waiting.load() == 2; }));
  view.reset();  // must not hang on the 300-second wait
  // Runs what the ended flow may have left in the event queue, while the rig is alive and the view
  // already gone.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tw
