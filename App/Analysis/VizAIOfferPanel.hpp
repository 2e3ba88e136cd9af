// VizAIOfferPanel: the card the map screen shows after a scan while no AI
// provider is set up, offering to set one up.
//
//   (wand) "Let an AI agent read this scan?"             12.5 / 13 pt semibold
//   "It sees names, paths, sizes and ages — ..."         11.5 pt, white 66%
//   [Set Up AI…]  [Not Now]                              12 pt
//   [ ] "Do not offer to use AI"                         11.5 pt, white 60%
//
// The stack (spacing 9) is padded 16 x 13 on a 380-point card of corner
// radius 12, (0.08, 0.08, 0.10) at 96% with a 1-point inner line of white
// at 12% and a soft black shadow at 33%.
//
// "Set Up AI…" (the settings link's action on a plain button) asks the
// settings window for its provider tab (the pending tab, then
// twShowSettingsTab with "provider") and opens it; the card stays until a
// provider is configured. "Not Now" clears the pending tab and
// hides the offer until the next scan. The toggle is the user default
// "tw.ai.doNotOffer" (default off) in the flow model's preferences;
// switching it on also clears the pending tab and hides the offer, for
// this and every later scan; switching it off only writes the default.
// While the card is on screen the pending tab is the provider tab, so
// Settings opened any way lands there; when it leaves the screen the
// pending tab is cleared.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;

namespace tw {

class VizFlowModel;

class VizAIOfferPanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kDoNotOfferKey = "tw.ai.doNotOffer";
  static constexpr int kCardWidth = 380;
  static constexpr int kShadowRadius = 22;

  explicit VizAIOfferPanel(VizFlowModel& model, QWidget* parent = nullptr);
  ~VizAIOfferPanel() override;

  QAbstractButton* setUpLink() const noexcept { return setUp_; }
  QAbstractButton* notNowButton() const noexcept { return notNow_; }
  QCheckBox* doNotOfferToggle() const noexcept { return doNotOffer_; }
  // The card, inside the room left for its shadow.
  QRect cardRect() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void dismiss();
  void setDoNotOffer(bool on);

  QPointer<VizFlowModel> model_;
  QAbstractButton* setUp_ = nullptr;
  QAbstractButton* notNow_ = nullptr;
  QCheckBox* doNotOffer_ = nullptr;
  bool onScreen_ = false;
};

}  // namespace tw
