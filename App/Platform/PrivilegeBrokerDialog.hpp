// The scope dialog of the privilege broker, and the host that shows it
// whenever the broker has a pending request.
//
// PrivilegeBrokerDialog: a small window-modal dialog whose title line is
// the request's reason, unchanged (before any request, and while one goes
// away, "Administrator Access Needed"), and whose three buttons, in this
// order, answer the broker:
//   "This Once"        -> resolve(once)
//   "All This Session" -> resolve(session)
//   "Not Now"          -> resolve(cancel); the cancel button: Escape and
//                         closing the window count as it.
// No button is the default one, so a stray Return never grants
// administrator rights. A dialog that closes after a button finds no
// pending request and changes nothing.
//
// PrivilegeBrokerDialogHost: attached to a window; follows the broker's
// pendingRequestChanged (queued, so a closing dialog finishes first) and
// shows the dialog over the window for each request, hiding it when the
// request is gone. Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include "App/Platform/PrivilegeBroker.hpp"

class QLabel;
class QPushButton;

namespace tw {

class PrivilegeBrokerDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kIdleTitle = "Administrator Access Needed";

  explicit PrivilegeBrokerDialog(PrivilegeBroker& broker, QWidget* parent = nullptr);

  // The title line shown now.
  QString title() const;
  // Re-reads the broker's pending request into the title line.
  void refresh();

  QPushButton* onceButton() const { return once_; }
  QPushButton* sessionButton() const { return session_; }
  QPushButton* notNowButton() const { return notNow_; }

 protected:
  void done(int result) override;

 private:
  void answer(PrivilegeScope scope);

  PrivilegeBroker& broker_;
  QUuid shown_;  // the request on screen
  QLabel* title_ = nullptr;
  QPushButton* once_ = nullptr;
  QPushButton* session_ = nullptr;
  QPushButton* notNow_ = nullptr;
};

class PrivilegeBrokerDialogHost final : public QObject {
  Q_OBJECT

 public:
  // `window` is the dialog's parent; the host lives as long as it.
  PrivilegeBrokerDialogHost(PrivilegeBroker& broker, QWidget* window);

  // The dialog while it is shown, else nullptr.
  PrivilegeBrokerDialog* dialog() const;

 private:
  void follow();

  PrivilegeBroker& broker_;
  QPointer<QWidget> window_;
  QPointer<PrivilegeBrokerDialog> dialog_;
};

}  // namespace tw
