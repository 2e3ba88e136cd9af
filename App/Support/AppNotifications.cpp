#include "App/Support/AppNotifications.hpp"

namespace tw {

AppNotifications& AppNotifications::shared() {
  // Never destroyed: receivers may disconnect from it during exit.
  static AppNotifications* centre = new AppNotifications();
  return *centre;
}

}  // namespace tw
