// SettingsView: the settings window's content, a tab view fixed at 560 x
// 480 points with, in this order, "General" (GeneralSettingsView), "Rules"
// (ExclusionsSettingsView) and "Provider" (ProviderSettingsView). It starts
// on General.
//
// Other screens ask for a tab in one of two ways. Before the window shows,
// they set SettingsTabRequest::pending: each time the view is shown it
// takes the request (and clears it) and selects that tab. While it exists
// it listens to twShowSettingsTab: each notification first clears the
// pending request, then selects the tab whose raw value the object is
// ("general", "rules", "provider"); any other object selects nothing.
// Otherwise the view keeps the tab the user chose last.
//
// Main thread only.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include "App/Settings/SettingsEnvironment.hpp"
#include "App/Support/SettingsTab.hpp"

namespace tw {

class ExclusionsSettingsView;
class GeneralSettingsView;
class ProviderSettingsView;

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 480;

  explicit SettingsView(SettingsEnvironment environment = {}, QWidget* parent = nullptr);

  SettingsTab tab() const;
  void setTab(SettingsTab tab);

  QTabWidget& tabs() const { return *tabs_; }
  GeneralSettingsView& general() const { return *general_; }
  ExclusionsSettingsView& rules() const { return *rules_; }
  ProviderSettingsView& provider() const { return *provider_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTabWidget* tabs_;
  GeneralSettingsView* general_;
  ExclusionsSettingsView* rules_;
  ProviderSettingsView* provider_;
};

}  // namespace tw
