/*
 * Builds the tab's whole column in the constructor and afterwards acts only through the signal
 * handlers connected there. Each switch and the slider get their stored value first and their
 * handler second, which is why filling the tab writes nothing back. The handlers keep no state of
 * their own: they go straight to the preferences, the provider settings or a callback in
 * environment_, so that member must live as long as the widgets.
 */
#include "App/Settings/GeneralSettingsView.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Settings/SettingsStyle.hpp"
#include "App/Support/AppLinks.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

// Returns a sunken horizontal rule owned by the given parent; the caller still has to add it to a
// layout.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

GeneralSettingsView::GeneralSettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
  // Serves only for the first fill. It ends with the constructor, so the handlers below build
  // their own ProviderSettings over the same preferences and keyring.
  const ProviderSettings settings(environment_.preferences, environment_.keyring);
  QVBoxLayout* column = settingsColumn(*this);

  column->addWidget(settingsHeading(QStringLiteral("After a scan"), this));
  offer_ = new QCheckBox(QStringLiteral("Offer to set up an AI provider"), this);
  // The key holds the refusal and the box shows the offer, hence the negation: a missing key reads
  // as false and ticks the box, a stored true clears it.
  offer_->setChecked(!environment_.preferences->boolean(kDoNotOfferKey).value_or(false));
  connect(offer_, &QCheckBox::toggled, this,
          [this](bool on) { environment_.preferences->setBoolean(kDoNotOfferKey, !on); });
  column->addWidget(offer_);
  column->addWidget(settingsCaption(
      QStringLiteral("Shown at the bottom of the map when a scan finishes and no provider is configured. Turning this "
                     "off is the same as ticking \"Do not offer to use AI\" on the offer itself."),
      SettingsTone::secondary, this));
  column->addWidget(divider(this));

  column->addWidget(settingsHeading(QStringLiteral("AI analysis"), this));
  effort_ = new AIReasoningEffortSlider(settings.aiReasoningEffort(), this);
  connect(effort_, &AIReasoningEffortSlider::effortChanged, this, [this](AIReasoningEffort effort) {
    ProviderSettings(environment_.preferences, environment_.keyring).setAIReasoningEffort(effort);
  });
  column->addWidget(effort_);
  always_ = new QCheckBox(QStringLiteral("Always use this effort"), this);
  always_->setChecked(settings.alwaysUseAIReasoningEffort());
  connect(always_, &QCheckBox::toggled, this, [this](bool on) {
    ProviderSettings(environment_.preferences, environment_.keyring).setAlwaysUseAIReasoningEffort(on);
  });
  column->addWidget(always_);
  column->addWidget(settingsCaption(
      QStringLiteral("Used by ChatGPT/OpenAI analysis. When this is off, Quillmoor asks before each supported run."),
      SettingsTone::secondary, this));
  column->addWidget(divider(this));

  column->addWidget(settingsHeading(QStringLiteral("Folders a scan can't read"), this));
  column->addWidget(settingsCaption(
      QStringLiteral("A scan reads what your account may read. Folders that only the administrator or other "
                     "accounts may open, such as other people's homes and parts of /root and /var, can't be "
                     "measured and are counted as unreadable instead."),
      SettingsTone::secondary, this));
  administrator_ = new QPushButton(QStringLiteral("Scan as Administrator\u2026"), this);
  // An empty callback leaves the button greyed out. The handler tests it again because calling an
  // empty std::function throws.
  administrator_->setEnabled(static_cast<bool>(environment_.scanAsAdministrator));
  connect(administrator_, &QPushButton::clicked, this, [this] {
    if (environment_.scanAsAdministrator) environment_.scanAsAdministrator();
  });
  column->addWidget(administrator_, 0, Qt::AlignLeft);

  column->addStretch(1);
  privacy_ = new QLabel(this);
  privacy_->setTextFormat(Qt::RichText);
  privacy_->setText(QStringLiteral("<a href=\"%1\">Privacy Policy</a>").arg(AppLinks::privacyPolicy().toString()));
  privacy_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With external links on, QLabel would open the address itself and not emit linkActivated, and
  // the environment's openUrl would be bypassed.
  privacy_->setOpenExternalLinks(false);
  QFont caption = privacy_->font();
  // Scales the label's own font, so the caption follows the desktop's size: 10 points become 8.5.
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  privacy_->setFont(caption);
  connect(privacy_, &QLabel::linkActivated, this,
          [this](const QString&) { environment_.openUrl(AppLinks::privacyPolicy()); });
  column->addWidget(privacy_);
}

}  // namespace tw
