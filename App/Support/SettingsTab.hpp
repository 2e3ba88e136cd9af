// SettingsTab: the tabs of the settings window, in their order, named by
// the raw values that travel in twShowSettingsTab notifications.
#pragma once

#include <optional>
#include <string_view>

namespace tw {

enum class SettingsTab { general, rules, provider };

// "general", "rules", "provider".
std::string_view settingsTabRawValue(SettingsTab tab) noexcept;
// The tab with exactly that raw value (lower case), else nothing.
std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw) noexcept;

// A tab asked for before the settings window shows: whoever asks sets
// `pending` (then posts twShowSettingsTab and opens the window); the window
// takes it, and clears it, when it next appears or on the next
// twShowSettingsTab, whichever comes first. Main thread only.
struct SettingsTabRequest {
  static inline std::optional<SettingsTab> pending;
};

}  // namespace tw
