// ProviderSettingsView: the Provider tab of the settings window. It picks
// the provider the AI analysis uses and configures it: the active kind,
// for OpenAI and Grok whether a key or an account sign-in is used, the
// model, the custom endpoint's base URL, the API key in the keyring, and
// the withdrawal of the consent to send scan details.
//
// The settings belong to the core (ProviderSettings over the preferences,
// KeychainStore over the keyring); the tab keeps drafts, their baselines
// and messages. The kind, the authentication modes, the model and the base
// URL are stored the moment they change; only the API key waits for Save.
// After each change that reaches the stored settings the tab posts
// twProviderChanged; it posts nothing after "Forget Consent", a failed Save
// or a failed sign-in. On every twProviderChanged it re-reads the consent.
//
// The key never leaves the password field except into the keyring: it is
// not logged, not shown, and dropped from the field once stored. Without a
// keyring that can keep it, Save says why, next to "Couldn't store the key
// in the keyring.", and nothing is written anywhere else.
//
// Every keyring call (the key's state and the account tokens read at each
// load, Save, Delete, Sign out) runs on the keyring thread
// (VizKeyringQueue.hpp), since a locked keyring may ask for its password
// first; the tab stays usable meanwhile. While a call is out the tab says
// "Waiting for the keyring…" (after kKeyringWaitGraceMs, so that a keyring
// that answers at once shows nothing), and while a write is out Save,
// Delete, Sign out and the key field are disabled. A read answered after a
// newer one was asked is dropped; an answer that comes after the provider
// was changed touches only what the stored settings now hold.
//
// No read unlocks the keyring. When the credential the tab shows (the key,
// or the account's sign-in) is saved behind the keyring's lock, the tab
// says so in the keyring's words ("The default keyring is locked; unlock
// it and try again."), the key field reads "(keyring locked)" and "Unlock
// Keyring" asks the keyring to unlock it through its own password prompt,
// on the keyring thread like every call (a write: Save and Delete wait
// meanwhile). Then the state is read again and, once unlocked,
// twProviderChanged posted; a dismissed prompt leaves the words up.
//
// In sign-in mode (openai with chatgpt, grok with oauth) the credential
// section is the account sign-in: startSignIn() runs the core's browser
// flow on a worker thread with a 300-second wait for the browser, so the
// window stays live; its outcome comes back to the main thread, where the
// status is re-read and twProviderChanged posted, or the failure shown.
// A reload (showing the tab, picking another provider) clears the waiting
// state and the error without ending the flow, whose outcome still
// applies when it comes. cancelSignIn() ends every wait early; destroying
// the tab does so too and drops the outcome.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "App/Settings/SettingsEnvironment.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tw {

class SettingsSymbolLine;

class ProviderSettingsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kSignInTimeout = 300;
  static constexpr const char* kKeyStoreFailed = "Couldn't store the key in the keyring.";
  static constexpr int kKeyringWaitGraceMs = 250;

  // `environment` must be resolved.
  explicit ProviderSettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);
  ~ProviderSettingsView() override;

  static QString label(ProviderKind kind);

  // The state the tab shows.
  ProviderKind selected() const { return selected_; }
  const QString& modelDraft() const { return modelDraft_; }
  const QString& baseURLDraft() const { return baseURLDraft_; }
  bool hasKey() const { return hasKey_; }
  // The credential of the shown provider and mode is saved behind the
  // keyring's lock.
  bool credentialLocked() const;
  const std::optional<QString>& savedMessage() const { return savedMessage_; }
  const std::optional<QString>& saveError() const { return saveError_; }
  const std::optional<OpenAIOAuthTokens>& oauthTokens() const { return oauthTokens_; }
  bool xaiSignedIn() const { return xaiSignedIn_; }
  bool signInInProgress() const { return signInInProgress_; }
  const std::optional<QString>& signInError() const { return signInError_; }
  bool hasConsent() const { return hasConsent_; }
  // Whether a keyring call is out; whether a write is.
  bool keyringBusy() const { return keyringCalls_ > 0; }
  bool keyringWriting() const { return keyringWrites_ > 0; }
  bool isOAuthMode() const;
  bool isDirty() const;

  void loadFieldsForSelected();
  void save();
  void refreshSignInStatus();
  void startSignIn();
  void signOut();
  void cancelSignIn();
  void unlockKeyring();

  // The controls, for the window's tests.
  QComboBox& providerPicker() const { return *providerPicker_; }
  QButtonGroup& openaiAuthPicker() const { return *openaiAuth_; }
  QButtonGroup& grokAuthPicker() const { return *grokAuth_; }
  QLineEdit& modelField() const { return *modelField_; }
  QComboBox& modelPicker() const { return *modelPicker_; }
  QLineEdit& baseURLField() const { return *baseURLField_; }
  QLineEdit& keyField() const { return *keyField_; }
  QPushButton& deleteButton() const { return *deleteKey_; }
  QPushButton& saveButton() const { return *save_; }
  QPushButton& forgetConsentButton() const { return *forgetConsent_; }
  QPushButton& signInButton() const { return *signIn_; }
  QPushButton& signOutButton() const { return *signOut_; }
  QPushButton& unlockButton() const { return *unlock_; }
  // The texts shown, empty while hidden.
  QString activeProviderText() const;
  QString baseURLLineText() const;
  QString signedInText() const;
  QString consentText() const;
  // The keyring's words while the credential is locked, else empty.
  QString lockedText() const;
  // "Waiting for the keyring…" while shown, else empty.
  QString keyringWaitText() const;
  // Whether a part is shown (for a tab that is itself shown).
  bool authenticationShown() const;
  bool apiKeySectionShown() const;
  bool accountSectionShown() const;
  bool consentRowShown() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct SignInTask;
  struct KeyringState;

  void buildControls();
  void render();
  void providerChanged(ProviderKind kind);
  void openaiAuthChanged(OpenAIAuthMode mode);
  void xaiAuthChanged(XAIAuthMode mode);
  void authChanged(ProviderKind kind);
  void modelChanged(const QString& value);
  void baseURLChanged(const QString& value);
  void deleteKey();
  void forgetConsent();
  void finishSignIn(SignInTask* task, bool grok, std::optional<QString> error);
  void finishSave(bool entered);
  // Runs `work` on the keyring thread and `done` here afterwards, counting
  // the call as out meanwhile (and as a write when `write`).
  template <typename Work, typename Done>
  void keyringCall(bool write, Work work, Done done);
  void keyringCallEnded(bool write);
  ProviderSettings settings() const;
  void postProviderChanged();

  SettingsEnvironment environment_;

  ProviderKind selected_;
  QString modelDraft_;
  QString baseURLDraft_;
  QString keyDraft_;
  bool hasKey_ = false;
  bool keyLocked_ = false;
  bool oauthLocked_ = false;
  bool xaiLocked_ = false;
  QString lockedWords_;
  std::optional<QString> savedMessage_;
  std::optional<QString> saveError_;
  QString lastLoadedModel_;
  QString lastLoadedBaseURL_;
  OpenAIAuthMode authMode_;
  std::optional<OpenAIOAuthTokens> oauthTokens_;
  bool signInInProgress_ = false;
  std::optional<QString> signInError_;
  XAIAuthMode xaiAuthMode_;
  bool xaiSignedIn_ = false;
  bool hasConsent_ = false;
  int keyringCalls_ = 0;
  int keyringWrites_ = 0;
  uint64_t keyringReads_ = 0;

  std::list<SignInTask> signIns_;

  QComboBox* providerPicker_ = nullptr;
  SettingsSymbolLine* activeLine_ = nullptr;
  QWidget* authSection_ = nullptr;
  QButtonGroup* openaiAuth_ = nullptr;
  QButtonGroup* grokAuth_ = nullptr;
  QWidget* openaiAuthRow_ = nullptr;
  QWidget* grokAuthRow_ = nullptr;
  QLineEdit* modelField_ = nullptr;
  QComboBox* modelPicker_ = nullptr;
  QWidget* baseURLSection_ = nullptr;
  QLineEdit* baseURLField_ = nullptr;
  QLabel* baseURLLine_ = nullptr;
  QWidget* keySection_ = nullptr;
  QLineEdit* keyField_ = nullptr;
  QPushButton* deleteKey_ = nullptr;
  QWidget* accountSection_ = nullptr;
  QLabel* accountHeading_ = nullptr;
  SettingsSymbolLine* signedIn_ = nullptr;
  QPushButton* signOut_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QLabel* signInCaption_ = nullptr;
  QLabel* signInErrorLine_ = nullptr;
  QLabel* accountNote_ = nullptr;
  QWidget* lockRow_ = nullptr;
  QLabel* lockLine_ = nullptr;
  QPushButton* unlock_ = nullptr;
  QPushButton* save_ = nullptr;
  SettingsSymbolLine* savedLine_ = nullptr;
  QLabel* saveErrorLine_ = nullptr;
  QLabel* keyringWaitLine_ = nullptr;
  QTimer* keyringWaitGrace_ = nullptr;
  QWidget* consentRow_ = nullptr;
  QLabel* consentCaption_ = nullptr;
  QPushButton* forgetConsent_ = nullptr;
};

}  // namespace tw
