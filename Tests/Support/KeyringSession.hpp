// Tests of the desktop keyring, run where they cannot touch the user's own.
//
// Each helper re-runs the current test (by its full name) in a child copy
// of the test program, with HOME and the XDG folders in a scratch folder,
// and runs `body` there; the parent reports the child's failures (with its
// output) as its own and skips when the child could not set up.
//   runWithPrivateKeyring  inside `dbus-run-session`, with
//                          gnome-keyring-daemon started unlocked (its
//                          password on standard input) and waited for
//                          with `gdbus wait`; skipped when these tools are
//                          missing or the keyring does not come up
//   runWithoutKeyring      with a session bus address that leads nowhere
//                          and no display: no keyring can be reached
//   runWithPrivateKeyringOnDisplay
//                          as runWithPrivateKeyring, on the X display (and
//                          its authority file) of the parent: for a test
//                          that opens the app's windows
//   runWithoutKeyringOnDisplay
//                          as runWithoutKeyring, on the parent's X display:
//                          for a window test that brings a keyring of its
//                          own onto a bus of its own
//   runWithKeyringLockedAfterLogin
//                          a login again whose keyring stays locked: `save`
//                          runs as a body does on a private keyring (the
//                          first login, in a child and a session bus of its
//                          own); then, in a new child and session bus with
//                          the same HOME, gnome-keyring-daemon starts from
//                          the file it wrote, without its password, and
//                          `body` runs on that locked keyring
//   runWithKeyringLockedAfterLoginOnDisplay
//                          the same, the body on the parent's X display
// Call it as the test's only statement. The parent reports each child's
// failures under the name of its step ("first-login", "locked").
#pragma once

#include <functional>

namespace tw::testing {

void runWithPrivateKeyring(const std::function<void()>& body);
void runWithoutKeyring(const std::function<void()>& body);
void runWithPrivateKeyringOnDisplay(const std::function<void()>& body);
void runWithoutKeyringOnDisplay(const std::function<void()>& body);
void runWithKeyringLockedAfterLogin(const std::function<void()>& save, const std::function<void()>& body);
void runWithKeyringLockedAfterLoginOnDisplay(const std::function<void()>& save, const std::function<void()>& body);

}  // namespace tw::testing
