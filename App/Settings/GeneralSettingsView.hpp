// GeneralSettingsView: the General tab of the settings window, top to
// bottom:
//
//   "After a scan"  the switch "Offer to set up an AI provider", on unless
//                   "tw.ai.doNotOffer" is true; switching it stores the
//                   opposite of its new position there
//   "AI analysis"   the effort slider and the switch "Always use this
//                   effort", filled from the provider settings when the
//                   tab is made and written through at each change (never
//                   on the first display); a value changed elsewhere while
//                   the tab exists is not re-read
//   what a scan cannot read, and the administrator scan that reads it
//   the link "Privacy Policy" at the bottom
//
// Linux has no Full Disk Access to grant: a scan reads what the user's own
// account may read, so that section names what stays out of reach and
// offers the administrator scan in place of the onboarding panel.
//
// Every change is written at once; there is no Save. Main thread only.
#pragma once

#include <QWidget>

#include "App/Settings/SettingsEnvironment.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tw {

class AIReasoningEffortSlider;

class GeneralSettingsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kDoNotOfferKey = "tw.ai.doNotOffer";

  // `environment` must be resolved.
  explicit GeneralSettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);

  QCheckBox& offerToggle() const { return *offer_; }
  AIReasoningEffortSlider& effortSlider() const { return *effort_; }
  QCheckBox& alwaysUseToggle() const { return *always_; }
  QPushButton& administratorScanButton() const { return *administrator_; }
  QLabel& privacyLink() const { return *privacy_; }

 private:
  SettingsEnvironment environment_;
  QCheckBox* offer_;
  AIReasoningEffortSlider* effort_;
  QCheckBox* always_;
  QPushButton* administrator_;
  QLabel* privacy_;
};

}  // namespace tw
