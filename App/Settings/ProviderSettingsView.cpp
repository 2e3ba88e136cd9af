/*
 * Edits the settings of the active AI provider: its authentication mode, model, base URL, API key,
 * account sign-in and consent. Handlers change member state and the stored settings, then call
 * render(), which redraws the controls from that state. Keyring work goes through keyringCall,
 * which runs it off the main thread and brings the answer back to a second callback. A browser
 * sign-in has a thread of its own and posts its outcome to finishSignIn. Settings are stored
 * before postProviderChanged announces them, so listeners read the new values.
 */
#include "App/Settings/ProviderSettingsView.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "App/Settings/SettingsStyle.hpp"
#include "App/Settings/SettingsText.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/Format.hpp"
#include "App/Support/VizKeyringQueue.hpp"
#include "Platform/Keyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"

namespace tw {

// One browser sign-in in flight. Its address is its identity: startSignIn hands the pointer to the
// thread and finishSignIn looks the entry up by it, so an entry must not move while its thread
// runs. The thread must be joined before the entry is destroyed, since destroying a joinable
// std::thread ends the program.
struct ProviderSettingsView::SignInTask {
  std::stop_source stop;
  std::thread thread;
};

// What one read of the keyring found for the provider on show.
struct ProviderSettingsView::KeyringState {
  // True only when the key was read successfully. The key itself is not carried along, just this
  // flag.
  bool hasKey = false;
  // Tells a key that can't be reached for now from one that isn't there: with both key flags
  // false, no key was read and no lock was reported.
  bool keyLocked = false;
  // Carried whole, unlike the Grok tokens, because the signed-in line shows the plan they name.
  std::optional<OpenAIOAuthTokens> oauthTokens;
  bool oauthLocked = false;
  // Presence is all the tab shows for Grok, so its tokens stay inside the keyring work.
  bool xaiSignedIn = false;
  bool xaiLocked = false;
  // The keyring's own words, when something was locked.
  std::optional<std::string> lockedWords;
};

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Built once from the constant, as the store functions are handed a std::string. Keyring work
// calls this from another thread; that is fine because a local static is initialised under a lock
// and nothing changes it later.
const std::string& service() {
  static const std::string name(KeychainStore::defaultService);
  return name;
}

QWidget* bare(QWidget* parent) {
  auto* widget = new QWidget(parent);
  return widget;
}

QVBoxLayout* stack(QWidget* section) {
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  return column;
}

// Two segments side by side, one of them chosen; ids 0 and 1.
QWidget* segments(const QString& first, const QString& second, QButtonGroup*& group, QWidget* parent) {
  // The row owns both the layout and the group; `group` is an out parameter through which the
  // caller's member receives the pointer. Ids follow the order of the titles, and segmentOf and
  // the idClicked handlers rely on 0 being the key and 1 the account.
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  group = new QButtonGroup(row);
  group->setExclusive(true);
  int id = 0;
  for (const QString& title : {first, second}) {
    auto* segment = new QPushButton(title, row);
    segment->setCheckable(true);
    group->addButton(segment, id++);
    line->addWidget(segment);
  }
  line->addStretch(1);
  return row;
}

// The segment's id for the raw mode: 0 for the key, 1 for the account.
template <class Mode>
int segmentOf(Mode mode) {
  // Any mode other than apiKey counts as the account, so both mode enums can share this template.
  return mode == Mode::apiKey ? 0 : 1;
}

}  // namespace

// Takes the kind and modes from the store before building, because render() needs them. The drafts
// and the keyring state are filled later, by the first showEvent, so making the tab doesn't touch
// the keyring.
ProviderSettingsView::ProviderSettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  const ProviderSettings stored = settings();
  selected_ = stored.activeKind();
  authMode_ = stored.openaiAuthMode();
  xaiAuthMode_ = stored.xaiAuthMode();
  buildControls();
  // A provider change announced from anywhere refreshes just the consent and the display. The
  // drafts are not reloaded, so text being typed survives the notification its own edit causes.
  connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name, const QVariant&) {
    if (name != QLatin1StringView(AppNotifications::twProviderChanged)) return;
    hasConsent_ = settings().hasAIConsentForActiveProvider();
    render();
  });
  render();
}

// Asks every flow to stop before joining the first, so they wind down side by side and not one
// after another. The joins can't be left out: the threads hold `this` and post to it.
ProviderSettingsView::~ProviderSettingsView() {
  cancelSignIn();
  for (SignInTask& task : signIns_) {
    if (task.thread.joinable()) task.thread.join();
  }
}

// The switch names each kind and has no default, so a compiler can warn about a new one; the empty
// string after it covers values outside the enum.
QString ProviderSettingsView::label(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return QStringLiteral("Anthropic");
    case ProviderKind::openai:
      return QStringLiteral("OpenAI");
    case ProviderKind::gemini:
      return QStringLiteral("Gemini");
    case ProviderKind::grok:
      return QStringLiteral("Grok");
    case ProviderKind::custom:
      return QStringLiteral("OpenAI-compatible");
  }
  return {};
}

// Made anew on each call over the shared preferences and keyring, so a caller sees what is stored
// at that moment.
ProviderSettings ProviderSettingsView::settings() const {
  return ProviderSettings(environment_.preferences, environment_.keyring);
}

void ProviderSettingsView::buildControls() {
  QVBoxLayout* column = settingsColumn(*this);

  column->addWidget(settingsHeading(QStringLiteral("Provider"), this));
  providerPicker_ = new QComboBox(this);
  providerPicker_->setAccessibleName(QStringLiteral("Provider"));
  // Filled before the signal is connected: adding the first item moves the current index from -1
  // to 0, which would otherwise switch the active provider to the first in the list.
  for (ProviderKind kind : allProviderKinds) providerPicker_->addItem(label(kind));
  // The row number is the position in allProviderKinds, while render() selects a row by the enum's
  // numeric value. The two orders must agree when a provider is added. The range test drops -1,
  // which a combo box reports when nothing is selected.
  connect(providerPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(allProviderKinds.size())) {
      providerChanged(allProviderKinds[static_cast<size_t>(index)]);
    }
  });
  column->addWidget(providerPicker_, 0, Qt::AlignLeft);
  activeLine_ = new SettingsSymbolLine(QStringLiteral("checkmark.circle"), SettingsTone::secondary,
                                       SettingsSymbolLine::Size::caption, this);
  column->addWidget(activeLine_);

  authSection_ = bare(this);
  QVBoxLayout* auth = stack(authSection_);
  auth->addWidget(settingsHeading(QStringLiteral("Authentication"), authSection_));
  openaiAuthRow_ = segments(QStringLiteral("API key"), QStringLiteral("Sign in with ChatGPT"), openaiAuth_, authSection_);
  grokAuthRow_ = segments(QStringLiteral("API key"), QStringLiteral("Sign in with Grok"), grokAuth_, authSection_);
  auth->addWidget(openaiAuthRow_);
  auth->addWidget(grokAuthRow_);
  // idClicked comes from clicks alone and not from setChecked, so render() can set the segment
  // without landing here. A click on the segment already chosen does arrive and is dropped by the
  // comparison.
  connect(openaiAuth_, &QButtonGroup::idClicked, this, [this](int id) {
    const OpenAIAuthMode mode = id == 1 ? OpenAIAuthMode::chatgpt : OpenAIAuthMode::apiKey;
    if (mode != authMode_) openaiAuthChanged(mode);
  });
  connect(grokAuth_, &QButtonGroup::idClicked, this, [this](int id) {
    const XAIAuthMode mode = id == 1 ? XAIAuthMode::oauth : XAIAuthMode::apiKey;
    if (mode != xaiAuthMode_) xaiAuthChanged(mode);
  });
  column->addWidget(authSection_);

  column->addWidget(settingsHeading(QStringLiteral("Model"), this));
  modelField_ = new QLineEdit(this);
  // textChanged also fires on setText, so code that fills the field must block its signals, as
  // render() does.
  connect(modelField_, &QLineEdit::textChanged, this, [this](const QString& text) { modelChanged(text); });
  column->addWidget(modelField_);
  modelPicker_ = new QComboBox(this);
  modelPicker_->setAccessibleName(QStringLiteral("Model"));
  // The picker counts only in a sign-in mode; otherwise the text field owns the model and a change
  // here must not overwrite it.
  connect(modelPicker_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (isOAuthMode()) modelChanged(text);
  });
  column->addWidget(modelPicker_, 0, Qt::AlignLeft);

  baseURLSection_ = bare(this);
  QVBoxLayout* base = stack(baseURLSection_);
  base->addWidget(settingsHeading(QStringLiteral("Base URL"), baseURLSection_));
  baseURLField_ = new QLineEdit(baseURLSection_);
  baseURLField_->setPlaceholderText(QStringLiteral("https://\u2026/v1"));
  connect(baseURLField_, &QLineEdit::textChanged, this, [this](const QString& text) { baseURLChanged(text); });
  base->addWidget(baseURLField_);
  column->addWidget(baseURLSection_);
  baseURLLine_ = settingsCaption(QString(), SettingsTone::secondary, this);
  column->addWidget(baseURLLine_);

  keySection_ = bare(this);
  QVBoxLayout* key = stack(keySection_);
  key->addWidget(settingsHeading(QStringLiteral("API key"), keySection_));
  key->addWidget(settingsCaption(QStringLiteral("Stored only in your keyring. Used for cleanup analysis; only file "
                                                "names, paths, sizes and ages are ever sent."),
                                 SettingsTone::secondary, keySection_));
  auto* keyRow = new QHBoxLayout();
  keyField_ = new QLineEdit(keySection_);
  keyField_->setEchoMode(QLineEdit::Password);
  // Asks input methods not to store or predict what is typed, which the password echo alone
  // doesn't cover.
  keyField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // Unlike the model and base URL, the key is held only in the draft while it is typed and reaches
  // the keyring on Save.
  connect(keyField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    keyDraft_ = text;
    render();
  });
  deleteKey_ = new QPushButton(QStringLiteral("Delete"), keySection_);
  connect(deleteKey_, &QPushButton::clicked, this, &ProviderSettingsView::deleteKey);
  keyRow->addWidget(keyField_, 1);
  keyRow->addWidget(deleteKey_);
  key->addLayout(keyRow);
  column->addWidget(keySection_);

  accountSection_ = bare(this);
  QVBoxLayout* account = stack(accountSection_);
  accountHeading_ = settingsHeading(QString(), accountSection_);
  account->addWidget(accountHeading_);
  // The account's state is one row of the section: the signed-in line over
  // "Sign out", or the sign-in button over its caption.
  auto* state = new QVBoxLayout();
  state->setSpacing(4);
  signedIn_ = new SettingsSymbolLine(QStringLiteral("checkmark.circle"), SettingsTone::green,
                                     SettingsSymbolLine::Size::callout, accountSection_);
  state->addWidget(signedIn_);
  signOut_ = new QPushButton(QStringLiteral("Sign out"), accountSection_);
  connect(signOut_, &QPushButton::clicked, this, &ProviderSettingsView::signOut);
  state->addWidget(signOut_, 0, Qt::AlignLeft);
  signIn_ = new QPushButton(accountSection_);
  connect(signIn_, &QPushButton::clicked, this, &ProviderSettingsView::startSignIn);
  state->addWidget(signIn_, 0, Qt::AlignLeft);
  signInCaption_ = settingsCaption(QString(), SettingsTone::secondary, accountSection_);
  state->addWidget(signInCaption_);
  account->addLayout(state);
  signInErrorLine_ = settingsCaption(QString(), SettingsTone::orange, accountSection_);
  account->addWidget(signInErrorLine_);
  accountNote_ = settingsCaption(QString(), SettingsTone::secondary, accountSection_);
  account->addWidget(accountNote_);
  column->addWidget(accountSection_);

  lockRow_ = bare(this);
  auto* lock = new QHBoxLayout(lockRow_);
  lock->setContentsMargins(0, 0, 0, 0);
  lock->setSpacing(12);
  lockLine_ = settingsCaption(QString(), SettingsTone::orange, lockRow_);
  unlock_ = new QPushButton(QStringLiteral("Unlock Keyring"), lockRow_);
  connect(unlock_, &QPushButton::clicked, this, &ProviderSettingsView::unlockKeyring);
  lock->addWidget(lockLine_, 1, Qt::AlignVCenter);
  lock->addWidget(unlock_, 0, Qt::AlignVCenter);
  column->addWidget(lockRow_);

  auto* saveRow = new QHBoxLayout();
  saveRow->setSpacing(12);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  connect(save_, &QPushButton::clicked, this, &ProviderSettingsView::save);
  savedLine_ = new SettingsSymbolLine(QStringLiteral("checkmark.circle"), SettingsTone::green,
                                      SettingsSymbolLine::Size::caption, this);
  saveErrorLine_ = settingsCaption(QString(), SettingsTone::orange, this);
  keyringWaitLine_ = settingsCaption(QStringLiteral("Waiting for the keyring\u2026"), SettingsTone::secondary, this);
  keyringWaitLine_->setWordWrap(false);
  keyringWaitLine_->hide();
  keyringWaitGrace_ = new QTimer(this);
  // Runs once per wait. Its timeout has to redraw, because render() shows the waiting line only
  // after the timer has run out and nothing else need happen at that moment.
  keyringWaitGrace_->setSingleShot(true);
  keyringWaitGrace_->setInterval(kKeyringWaitGraceMs);
  connect(keyringWaitGrace_, &QTimer::timeout, this, [this] { render(); });
  saveRow->addWidget(save_, 0, Qt::AlignVCenter);
  saveRow->addWidget(savedLine_, 0, Qt::AlignVCenter);
  saveRow->addWidget(keyringWaitLine_, 0, Qt::AlignVCenter);
  saveRow->addWidget(saveErrorLine_, 1, Qt::AlignVCenter);
  saveRow->addStretch(0);
  column->addLayout(saveRow);

  consentRow_ = bare(this);
  auto* consent = new QHBoxLayout(consentRow_);
  consent->setContentsMargins(0, 0, 0, 0);
  consent->setSpacing(12);
  consentCaption_ = settingsCaption(QString(), SettingsTone::secondary, consentRow_);
  forgetConsent_ = new QPushButton(QStringLiteral("Forget Consent"), consentRow_);
  forgetConsent_->setToolTip(QStringLiteral("Quillmoor will ask again before the next AI analysis."));
  connect(forgetConsent_, &QPushButton::clicked, this, &ProviderSettingsView::forgetConsent);
  consent->addWidget(consentCaption_, 1, Qt::AlignVCenter);
  consent->addWidget(forgetConsent_, 0, Qt::AlignVCenter);
  column->addWidget(consentRow_);

  column->addStretch(1);
}

// Looks only at the mode belonging to the provider on show. With Gemini selected the answer is
// false even if the stored OpenAI mode is chatgpt.
bool ProviderSettingsView::isOAuthMode() const {
  return (selected_ == ProviderKind::openai && authMode_ == OpenAIAuthMode::chatgpt) ||
         (selected_ == ProviderKind::grok && xaiAuthMode_ == XAIAuthMode::oauth);
}

// Compares with the values of the last load or Save, not with the store, which may already hold
// the typed model. A key of nothing but blanks doesn't count.
bool ProviderSettingsView::isDirty() const {
  return modelDraft_ != lastLoadedModel_ || baseURLDraft_ != lastLoadedBaseURL_ || !settingsTrimmed(keyDraft_).isEmpty();
}

// Spontaneous events come from the window system, for example when a minimised window returns.
// Reloading then would throw away a half-typed key, so only shows made by the application reload.
void ProviderSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) loadFieldsForSelected();
}

// Starts the selected provider afresh: drafts and baselines from the store, key draft and messages
// cleared, then a new keyring read. Drafts and baselines are set equal, so Save begins disabled.
void ProviderSettingsView::loadFieldsForSelected() {
  const ProviderSettings stored = settings();
  authMode_ = stored.openaiAuthMode();
  xaiAuthMode_ = stored.xaiAuthMode();
  std::string model = stored.model(selected_);
  // The sign-in modes offer a fixed list of models, so the stored name passes through the
  // factory's check before it is shown. The result goes to the draft, not back to the store.
  if (isOAuthMode()) model = ProviderFactory::validatedModel(model, selected_);
  modelDraft_ = qt(model);
  lastLoadedModel_ = modelDraft_;
  // Only the custom provider has an editable address; the others get an empty draft and baseline,
  // which can't make the tab dirty.
  baseURLDraft_ = selected_ == ProviderKind::custom ? qt(stored.customBaseURL().value_or(std::string())) : QString();
  lastLoadedBaseURL_ = baseURLDraft_;
  // Unknown until the keyring answers; nothing to delete meanwhile.
  hasKey_ = false;
  // The lock flags are cleared with the key, so the previous provider's lock row doesn't linger.
  // The account state may stay until the answer comes, since each read covers both accounts
  // whichever provider is selected.
  keyLocked_ = oauthLocked_ = xaiLocked_ = false;
  keyDraft_.clear();
  savedMessage_.reset();
  saveError_.reset();
  signInError_.reset();
  signInInProgress_ = false;
  refreshSignInStatus();
  hasConsent_ = stored.hasAIConsentForActiveProvider();
  render();
}

// The kind is stored before the fields load because the consent read there is the one of the
// active provider in the store. Listeners are told last.
void ProviderSettingsView::providerChanged(ProviderKind kind) {
  selected_ = kind;
  settings().setActiveKind(kind);
  loadFieldsForSelected();
  postProviderChanged();
}

void ProviderSettingsView::openaiAuthChanged(OpenAIAuthMode mode) {
  authMode_ = mode;
  settings().setOpenAIAuthMode(mode);
  authChanged(ProviderKind::openai);
}

void ProviderSettingsView::xaiAuthChanged(XAIAuthMode mode) {
  xaiAuthMode_ = mode;
  settings().setXAIAuthMode(mode);
  authChanged(ProviderKind::grok);
}

// Lighter than a full reload: the model is shown again under the new mode's rules and the keyring
// is read anew, but a typed key and the base URL draft stay. Baseline and draft move together, so
// switching the mode alone doesn't enable Save.
void ProviderSettingsView::authChanged(ProviderKind kind) {
  std::string model = settings().model(kind);
  const bool signIn = kind == ProviderKind::openai ? authMode_ == OpenAIAuthMode::chatgpt
                                                   : xaiAuthMode_ == XAIAuthMode::oauth;
  if (signIn) model = ProviderFactory::validatedModel(model, kind);
  modelDraft_ = qt(model);
  lastLoadedModel_ = modelDraft_;
  refreshSignInStatus();
  render();
  postProviderChanged();
}

// Takes edits from both the text field and the picker. Blank text is not stored, so the last
// stored model stays in force while the field is empty, and finishSave can put it back.
void ProviderSettingsView::modelChanged(const QString& value) {
  modelDraft_ = value;
  if (value != lastLoadedModel_) {
    const QString trimmed = settingsTrimmed(value);
    if (!trimmed.isEmpty()) {
      // The store gets the trimmed name while the draft keeps the text as typed; otherwise
      // render() would remove a space under the user's cursor.
      settings().setModel(trimmed.toStdString(), selected_);
      postProviderChanged();
    }
  }
  render();
}

void ProviderSettingsView::baseURLChanged(const QString& value) {
  baseURLDraft_ = value;
  if (value != lastLoadedBaseURL_) {
    const QString trimmed = settingsTrimmed(value);
    ProviderSettings stored = settings();
    // A blank address removes the setting instead of storing an empty string.
    stored.setCustomBaseURL(trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString()));
    // Read after the write, so the consent row answers for the settings as they now stand.
    hasConsent_ = stored.hasAIConsentForActiveProvider();
    postProviderChanged();
  }
  render();
}

// Runs `work` on the keyring thread and `done` with its answer back in the tab. `work` must carry
// copies of what it needs and not touch the view; `done` may use members freely. Pass `write` as
// true for work that should disable the key field and the buttons until it ends.
template <typename Work, typename Done>
void ProviderSettingsView::keyringCall(bool write, Work work, Done done) {
  ++keyringCalls_;
  if (write) ++keyringWrites_;
  // Only the call that finds none outstanding starts the grace period. If a second begins while
  // the first is pending, the count is 2 and the timer is left alone, so the wait is measured from
  // the first and a line already showing doesn't vanish.
  if (!keyringWaitGrace_->isActive() && keyringCalls_ == 1) keyringWaitGrace_->start();
  // A void result can't be passed on as an argument, so work without an answer needs a callback
  // without a parameter.
  if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
    vizKeyringCall(this, std::move(work), [this, write, done = std::move(done)]() mutable {
      // The counts drop before `done` runs, so a render() inside it already sees the write as
      // finished and enables the controls.
      keyringCallEnded(write);
      done();
    });
  } else {
    vizKeyringCall(this, std::move(work), [this, write, done = std::move(done)](auto answer) mutable {
      keyringCallEnded(write);
      done(std::move(answer));
    });
  }
  // Shows the new counts at once: for a write, the controls go grey before control returns to the
  // event loop.
  render();
}

// Doesn't redraw; that is left to `done`, so a new callback must end in render() or in a call that
// reaches it. Stopping the timer with the last call keeps a quick answer from ever showing the
// waiting line.
void ProviderSettingsView::keyringCallEnded(bool write) {
  --keyringCalls_;
  if (write) --keyringWrites_;
  if (keyringCalls_ == 0) keyringWaitGrace_->stop();
}

void ProviderSettingsView::deleteKey() {
  // Fixed at the click, because the user may pick another provider before the keyring answers. The
  // deletion then still hits the right key, and the comparison below keeps the new provider's
  // flags untouched.
  const ProviderKind kind = selected_;
  keyringCall(
      /*write=*/true,
      [kind, keyring = environment_.keyring] { KeychainStore::deleteAPIKey(kind, service(), *keyring); },
      [this, kind] {
        if (kind == selected_) {
          hasKey_ = false;
          savedMessage_.reset();
        }
        render();
        postProviderChanged();
      });
}

void ProviderSettingsView::save() {
  saveError_.reset();
  const QString key = settingsTrimmed(keyDraft_);
  // With no key typed there is nothing for the keyring, as the model and address are stored while
  // they are edited; Save then just settles the baselines.
  if (key.isEmpty()) {
    finishSave(false);
    return;
  }
  const ProviderKind kind = selected_;
  // Nothing but the failure's reason comes back: the key stays on the
  // keyring thread.
  keyringCall(
      /*write=*/true,
      [kind, key = key.toStdString(), keyring = environment_.keyring]() -> std::optional<std::string> {
        if (KeychainStore::setAPIKey(key, kind, service(), *keyring)) return std::nullopt;
        // Say why when the keyring knows: on a desktop without one running,
        // the key simply has nowhere safe to go.
        std::string why = kKeyStoreFailed;
        // The keyring's own reason, if it gives one, is appended to the general sentence as a
        // second one.
        if (const auto problem = KeychainStore::keyringProblem(*keyring)) why += " " + Format::sentence(*problem);
        return why;
      },
      [this, kind](std::optional<std::string> failure) {
        if (kind != selected_) {
          // Stored for the provider that was shown; this one's state is read anew.
          if (!failure) postProviderChanged();
          render();
          return;
        }
        // The typed key stays in the field after a failure, so Save can be pressed again without
        // retyping it.
        if (failure) {
          saveError_ = qt(*failure);
          render();
          return;
        }
        // Emptying the draft before finishSave is what lets its redraw show the key as set and
        // Save as disabled.
        keyDraft_.clear();
        hasKey_ = true;
        finishSave(true);
      });
}

// Closes both ways of saving; `entered` tells whether a key went to the keyring and picks the
// message. Taking the drafts as the new baselines makes isDirty() false.
void ProviderSettingsView::finishSave(bool entered) {
  // A model field left blank goes back to the stored name: after "m1" was stored and the field
  // cleared, Save brings "m1" back.
  if (settingsTrimmed(modelDraft_).isEmpty()) modelDraft_ = qt(settings().model(selected_));
  lastLoadedModel_ = modelDraft_;
  lastLoadedBaseURL_ = baseURLDraft_;
  savedMessage_ = entered ? QStringLiteral("Saved to keyring") : QStringLiteral("Saved");
  render();
  postProviderChanged();
}

void ProviderSettingsView::forgetConsent() {
  ProviderSettings stored = settings();
  stored.setAIConsentForActiveProvider(false);
  // Asks the store again instead of assuming false, so the row shows what was really stored.
  hasConsent_ = stored.hasAIConsentForActiveProvider();
  render();
}

// Reads the key of the selected provider and both accounts in one piece of keyring work. Each read
// takes the next number, and only the newest may change the state.
void ProviderSettingsView::refreshSignInStatus() {
  const uint64_t read = ++keyringReads_;
  keyringCall(
      /*write=*/false,
      [kind = selected_, keyring = environment_.keyring] {
        constexpr platform::KeyringStatus locked = platform::KeyringStatus::locked;
        KeyringState state;
        std::string key;
        const platform::KeyringStatus keyRead = KeychainStore::readAPIKey(kind, service(), *keyring, key);
        // Three outcomes matter: success sets hasKey, locked sets keyLocked, and any other status
        // leaves both false, which shows as no key.
        state.hasKey = keyRead == platform::KeyringStatus::success;
        state.keyLocked = keyRead == locked;
        state.oauthLocked = OpenAIOAuthStore(service(), keyring).read(state.oauthTokens) == locked;
        std::optional<XAIOAuthTokens> xaiTokens;
        state.xaiLocked = XAIOAuthStore(service(), keyring).read(xaiTokens) == locked;
        state.xaiSignedIn = xaiTokens.has_value();
        if (state.keyLocked || state.oauthLocked || state.xaiLocked) {
          // The keyring is asked for its explanation only when one of the three reads met a lock.
          state.lockedWords = KeychainStore::keyringProblem(*keyring);
        }
        return state;
      },
      [this, read](KeyringState state) {
        // Drops answers that were overtaken: if read 4 was for OpenAI and a switch to Grok started
        // read 5, answer 4 finds the counter at 5 and changes nothing. The redraw below still
        // runs, since the outstanding count has changed.
        if (read == keyringReads_) {
          hasKey_ = state.hasKey;
          keyLocked_ = state.keyLocked;
          oauthTokens_ = std::move(state.oauthTokens);
          oauthLocked_ = state.oauthLocked;
          xaiSignedIn_ = state.xaiSignedIn;
          xaiLocked_ = state.xaiLocked;
          // The item may lie in a collection the keyring's words do not
          // speak of.
          lockedWords_ = qt(Format::sentence(state.lockedWords.value_or("your keyring is locked")));
        }
        render();
      });
}

// Picks the lock that matters for the credential in use. With OpenAI in API key mode, locked
// ChatGPT tokens are ignored and only the key's lock counts.
bool ProviderSettingsView::credentialLocked() const {
  if (selected_ == ProviderKind::openai && authMode_ == OpenAIAuthMode::chatgpt) return oauthLocked_;
  if (selected_ == ProviderKind::grok && xaiAuthMode_ == XAIAuthMode::oauth) return xaiLocked_;
  return keyLocked_;
}

void ProviderSettingsView::unlockKeyring() {
  // The settings of the provider shown: the tab stores its kind and modes
  // the moment they change.
  keyringCall(
      /*write=*/true, [stored = settings()] { return stored.unlockActiveCredential(); },
      [this](bool unlocked) {
        // Read again whether or not the unlock worked, so the flags come from the keyring and not
        // from this answer. Listeners hear of it only on success.
        refreshSignInStatus();
        if (unlocked) postProviderChanged();
      });
}

void ProviderSettingsView::startSignIn() {
  signInInProgress_ = true;
  signInError_.reset();
  render();
  // Fixed for the whole flow: the user may switch providers while the browser is open, and the
  // messages must still fit the account being signed in.
  const bool grok = selected_ == ProviderKind::grok;
  SignInTask& task = signIns_.emplace_back();
  SignInTask* handle = &task;
  // The browser opens from the main thread; the flow asks from its own.
  AccountSignIn::OpenURL openURL = [open = environment_.openUrl](const std::string& url) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [open, url] { open(QUrl(QString::fromStdString(url))); }, Qt::QueuedConnection);
  };
  // Once the tab is gone its destructor has stopped and joined the flow,
  // and Qt drops the outcome posted to it.
  task.thread = std::thread([this, handle, grok, signIn = environment_.accounts.signIn, stop = task.stop.get_token(),
                             openURL = std::move(openURL)] {
    std::optional<QString> error;
    try {
      signIn(grok ? ProviderKind::grok : ProviderKind::openai, kSignInTimeout, stop, openURL);
    } catch (const AccountLoginError& failure) {
      // The busy-port messages name the port numbers of one provider's own login, so they are used
      // only if the error is of that provider's type. Any other failure shows its own text.
      const bool ownPorts = failure.kind() == AccountLoginError::Kind::portUnavailable &&
                            (grok ? dynamic_cast<const XAILoginError*>(&failure) != nullptr
                                  : dynamic_cast<const OpenAILoginError*>(&failure) != nullptr);
      if (ownPorts) {
        error = grok ? QStringLiteral("Couldn't start the sign-in listener \u2014 ports 56121/56123 are busy. Close "
                                      "whatever's using them and try again.")
                     : QStringLiteral("Couldn't start the sign-in listener \u2014 ports 1455/1457 are busy. Close "
                                      "whatever's using them and try again.");
      } else {
        error = QStringLiteral("Sign-in failed: ") + QString::fromUtf8(failure.what());
      }
    } catch (const std::exception& failure) {
      error = QStringLiteral("Sign-in failed: ") + QString::fromUtf8(failure.what());
    } catch (...) {
      // An exception leaving a thread's function would end the program, so whatever is thrown
      // becomes a message.
      error = QStringLiteral("Sign-in failed: unknown error");
    }
    // Queued, so it runs only after the main thread is back in its event loop; by then task.thread
    // has been assigned, even if the flow failed at once.
    QMetaObject::invokeMethod(
        this, [this, handle, grok, error] { finishSignIn(handle, grok, error); }, Qt::QueuedConnection);
  });
}

// Runs on the main thread as the outcome of one flow. Posting was the thread's last act, so the
// join is short; it must come before the erase. The loop stops right there because erasing
// invalidates the iterator.
void ProviderSettingsView::finishSignIn(SignInTask* task, bool, std::optional<QString> error) {
  for (auto it = signIns_.begin(); it != signIns_.end(); ++it) {
    if (&*it != task) continue;
    if (it->thread.joinable()) it->thread.join();
    signIns_.erase(it);
    break;
  }
  // A failure only sets the message and leaves the account state as it was. Success doesn't assume
  // the tokens are there but reads them back from the keyring.
  if (error) {
    signInError_ = std::move(error);
  } else {
    refreshSignInStatus();
    postProviderChanged();
  }
  signInInProgress_ = false;
  render();
}

// Only requests the stop and returns; the threads are joined by finishSignIn or the destructor.
void ProviderSettingsView::cancelSignIn() {
  for (SignInTask& task : signIns_) task.stop.request_stop();
}

// Any provider but Grok signs out of the OpenAI account. The account state isn't cleared here but
// read again afterwards, so the signed-in line stays if tokens are still found.
void ProviderSettingsView::signOut() {
  keyringCall(
      /*write=*/true,
      [signOut = environment_.accounts.signOut,
       kind = selected_ == ProviderKind::grok ? ProviderKind::grok : ProviderKind::openai] { signOut(kind); },
      [this] {
        refreshSignInStatus();
        postProviderChanged();
      });
}

void ProviderSettingsView::postProviderChanged() {
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twProviderChanged));
}

// Sets the controls from the members and the stored settings and changes neither, so it can be
// called after any change and as often as needed. Fields whose signals lead back to a handler are
// filled with those signals blocked; otherwise a redraw would count as an edit and call render()
// again.
void ProviderSettingsView::render() {
  const ProviderSettings stored = settings();
  {
    // Unblocked, moving the index would run providerChanged, which reloads the fields and discards
    // the drafts.
    const QSignalBlocker quiet(providerPicker_);
    providerPicker_->setCurrentIndex(static_cast<int>(selected_));
  }
  activeLine_->setText(QStringLiteral("Active provider: ") + label(selected_));

  const bool openai = selected_ == ProviderKind::openai;
  const bool grok = selected_ == ProviderKind::grok;
  authSection_->setVisible(openai || grok);
  openaiAuthRow_->setVisible(openai);
  grokAuthRow_->setVisible(grok);
  openaiAuth_->button(segmentOf(authMode_))->setChecked(true);
  grokAuth_->button(segmentOf(xaiAuthMode_))->setChecked(true);

  const bool oauth = isOAuthMode();
  modelField_->setVisible(!oauth);
  modelPicker_->setVisible(oauth);
  if (oauth) {
    const QSignalBlocker quiet(modelPicker_);
    // Refilled on each redraw, as the list depends on the provider. If the draft isn't in the
    // list, findText gives -1 and the picker shows no choice while the draft stays as it is.
    modelPicker_->clear();
    for (const std::string& id : ProviderFactory::models(selected_)) modelPicker_->addItem(qt(id));
    modelPicker_->setCurrentIndex(modelPicker_->findText(modelDraft_));
  } else {
    const QSignalBlocker quiet(modelField_);
    modelField_->setPlaceholderText(qt(ProviderFactory::defaultModel(selected_)));
    // Set only when the text differs, because setText moves the cursor to the end and would
    // disturb typing in the middle of the name.
    if (modelField_->text() != modelDraft_) modelField_->setText(modelDraft_);
  }

  baseURLSection_->setVisible(selected_ == ProviderKind::custom);
  {
    const QSignalBlocker quiet(baseURLField_);
    if (baseURLField_->text() != baseURLDraft_) baseURLField_->setText(baseURLDraft_);
  }
  // Only OpenAI and Grok show their fixed address as a line of text; the custom provider has the
  // field above instead, and the others show neither.
  const std::optional<std::string> defaultBase =
      openai || grok ? ProviderFactory::defaultBaseURL(selected_, stored.endpoints) : std::nullopt;
  baseURLLine_->setVisible(defaultBase.has_value());
  baseURLLine_->setText(defaultBase ? QStringLiteral("Base URL: ") + qt(*defaultBase) : QString());

  keySection_->setVisible(!oauth);
  // Reads leave the controls usable; only outstanding writes disable them.
  const bool writing = keyringWrites_ > 0;
  const QString dots = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  // A key that was read wins over the lock flag. The dots are always eight and say nothing about
  // the real key's length.
  keyField_->setPlaceholderText(hasKey_      ? dots + QStringLiteral(" (key set)")
                                : keyLocked_ ? dots + QStringLiteral(" (keyring locked)")
                                             : QStringLiteral("key\u2026"));
  // Closed during a write because a finished save clears the draft, and anything typed meanwhile
  // would be lost with it.
  keyField_->setEnabled(!writing);
  if (keyField_->text() != keyDraft_) {
    const QSignalBlocker quiet(keyField_);
    keyField_->setText(keyDraft_);
  }
  deleteKey_->setEnabled(hasKey_ && !writing);

  accountSection_->setVisible(oauth);
  // The ChatGPT answer is also computed for providers without an account, which does no harm since
  // the whole section is hidden for them.
  const bool signedIn = grok ? xaiSignedIn_ : oauthTokens_.has_value();
  accountHeading_->setText(grok ? QStringLiteral("Grok sign-in") : QStringLiteral("ChatGPT sign-in"));
  if (grok) {
    signedIn_->setText(QStringLiteral("Signed in to Grok"));
  } else if (oauthTokens_) {
    // Tokens without a plan read "plan: unknown". With no tokens the old text stays, but the line
    // is hidden just below.
    signedIn_->setText(QStringLiteral("Signed in to ChatGPT (plan: ") +
                       qt(oauthTokens_->planType.value_or("unknown")) + QStringLiteral(")"));
  }
  signedIn_->setVisible(signedIn);
  signOut_->setVisible(signedIn);
  signOut_->setEnabled(!writing);
  // A sign-in behind the keyring's lock is unlocked, not made again.
  const bool locked = credentialLocked();
  signIn_->setVisible(!signedIn && !locked);
  signInCaption_->setVisible(!signedIn && !locked);
  signIn_->setText(signInInProgress_ ? QStringLiteral("Waiting for browser\u2026")
                                     : (grok ? QStringLiteral("Sign in with Grok") : QStringLiteral("Sign in with ChatGPT")));
  signIn_->setEnabled(!signInInProgress_);
  signInCaption_->setText(grok ? QStringLiteral("Uses your SuperGrok / X Premium+ subscription. Opens your browser to "
                                                "sign in.")
                               : QStringLiteral("Uses your ChatGPT subscription. Opens your browser to sign in."));
  signInErrorLine_->setVisible(signInError_.has_value());
  signInErrorLine_->setText(signInError_.value_or(QString()));
  accountNote_->setText(grok ? QStringLiteral("Uses xAI's Grok backend via OAuth. Unofficial; xAI may gate API access "
                                              "to higher tiers (SuperGrok Heavy) and return 403 otherwise.")
                             : QStringLiteral("Uses OpenAI's ChatGPT backend (as the Codex CLI does); this is "
                                              "unofficial and may change."));

  // Shown for a locked API key as well as a locked account, since credentialLocked() covers both
  // modes.
  lockRow_->setVisible(locked);
  lockLine_->setText(lockedWords_);
  unlock_->setEnabled(!writing);

  // Disabled during any keyring write, so two saves can't overlap.
  save_->setEnabled(isDirty() && !writing);
  // Needs a call outstanding and the grace period over. A call that ends within it stops the timer
  // with the count at 0, so the line doesn't flash up for quick answers.
  keyringWaitLine_->setVisible(keyringCalls_ > 0 && !keyringWaitGrace_->isActive());
  // Hidden while a write runs, so an earlier "Saved" isn't taken for the outcome of the new one.
  savedLine_->setVisible(savedMessage_.has_value() && !writing);
  savedLine_->setText(savedMessage_.value_or(QString()));
  saveErrorLine_->setVisible(saveError_.has_value());
  saveErrorLine_->setText(saveError_.value_or(QString()));

  // Offered only while consent is stored, as there is nothing to forget otherwise.
  consentRow_->setVisible(hasConsent_);
  consentCaption_->setText(QStringLiteral("You allowed sending scan details to ") + qt(stored.activeRecipientName()) +
                           QStringLiteral("."));
}

QString ProviderSettingsView::activeProviderText() const { return activeLine_->text(); }
// isVisibleTo(this) asks whether the line would show if the tab did, so these readers answer
// correctly even while the tab or its window is hidden. A hidden line reads as empty, whatever
// text it still holds.
QString ProviderSettingsView::baseURLLineText() const { return baseURLLine_->isVisibleTo(this) ? baseURLLine_->text() : QString(); }
QString ProviderSettingsView::signedInText() const { return signedIn_->isVisibleTo(this) ? signedIn_->text() : QString(); }
QString ProviderSettingsView::consentText() const { return consentRow_->isVisibleTo(this) ? consentCaption_->text() : QString(); }
QString ProviderSettingsView::lockedText() const { return lockRow_->isVisibleTo(this) ? lockLine_->text() : QString(); }
QString ProviderSettingsView::keyringWaitText() const {
  return keyringWaitLine_->isVisibleTo(this) ? keyringWaitLine_->text() : QString();
}
// These four report the section's own state relative to the tab, not whether it is on screen right
// now.
bool ProviderSettingsView::authenticationShown() const { return authSection_->isVisibleTo(this); }
bool ProviderSettingsView::apiKeySectionShown() const { return keySection_->isVisibleTo(this); }
bool ProviderSettingsView::accountSectionShown() const { return accountSection_->isVisibleTo(this); }
bool ProviderSettingsView::consentRowShown() const { return consentRow_->isVisibleTo(this); }

}  // namespace tw
