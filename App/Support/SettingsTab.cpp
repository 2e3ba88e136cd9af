/*
 * Maps tabs to raw values and back; the reverse lookup compares against the forward mapping, so
 * the strings are spelled once.
 */
#include "App/Support/SettingsTab.hpp"

namespace tw {

std::string_view settingsTabRawValue(SettingsTab tab) noexcept {
  switch (tab) {
    case SettingsTab::general:
      return "general";
    case SettingsTab::rules:
      return "rules";
    case SettingsTab::provider:
      return "provider";
  }
  return "general";
}

std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw) noexcept {
  // A new tab must join this list, or its raw value is not recognised.
  for (SettingsTab tab : {SettingsTab::general, SettingsTab::rules, SettingsTab::provider}) {
    if (settingsTabRawValue(tab) == raw) return tab;
  }
  return std::nullopt;
}

}  // namespace tw
