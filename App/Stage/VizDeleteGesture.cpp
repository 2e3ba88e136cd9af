/*
 * Announces a finished delete gesture through one process-wide Qt object, and stays silent once
 * the stored hint flag reads true.
 */
#include "App/Stage/VizDeleteGesture.hpp"

#include "Platform/Preferences.hpp"

namespace tw {

VizDeleteGestureNotifier& VizDeleteGestureNotifier::shared() {
  static VizDeleteGestureNotifier* notifier = new VizDeleteGestureNotifier();
  return *notifier;
}

void VizDeleteGesture::used() { used(*platform::Preferences::standard()); }

void VizDeleteGesture::used(const platform::Preferences& preferences) {
  // A preference that was never set counts as false, so the signal goes out.
  if (preferences.boolean(kHintShownKey).value_or(false)) return;
  emit VizDeleteGestureNotifier::shared().deleteGestureUsed();
}

}  // namespace tw
