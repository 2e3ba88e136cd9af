#include "App/Platform/PrivilegeBrokerDialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

PrivilegeBrokerDialog::PrivilegeBrokerDialog(PrivilegeBroker& broker, QWidget* parent)
    : QDialog(parent), broker_(broker) {
  setWindowTitle(QStringLiteral("Quillmoor"));
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setWordWrap(true);
  title_->setAlignment(Qt::AlignHCenter);
  QFont font = title_->font();
  font.setBold(true);
  title_->setFont(font);

  const auto button = [this](const char* text, const char* name) {
    auto* made = new QPushButton(QString::fromUtf8(text), this);
    made->setObjectName(QString::fromUtf8(name));
    made->setAutoDefault(false);
    made->setDefault(false);
    return made;
  };
  once_ = button("This Once", "once");
  session_ = button("All This Session", "session");
  notNow_ = button("Not Now", "notNow");
  connect(once_, &QPushButton::clicked, this, [this] {
    answer(PrivilegeScope::once);
    accept();
  });
  connect(session_, &QPushButton::clicked, this, [this] {
    answer(PrivilegeScope::session);
    accept();
  });
  connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(once_);
  buttons->addWidget(session_);
  buttons->addWidget(notNow_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(14);
  layout->addWidget(title_);
  layout->addLayout(buttons);
  setMinimumWidth(420);
  refresh();
}

QString PrivilegeBrokerDialog::title() const { return title_->text(); }

void PrivilegeBrokerDialog::refresh() {
  const auto& request = broker_.pendingRequest();
  // Plain text: the reason is shown as given, never read as markup.
  title_->setTextFormat(Qt::PlainText);
  title_->setText(request ? request->reason : QString::fromUtf8(kIdleTitle));
  shown_ = request ? request->id : QUuid();
}

void PrivilegeBrokerDialog::answer(PrivilegeScope scope) {
  // Only the request on screen is answered: one that came up behind it
  // while this dialog closes waits for its own showing.
  const auto& request = broker_.pendingRequest();
  if (request && request->id == shown_) broker_.resolve(scope);
  shown_ = QUuid();
}

void PrivilegeBrokerDialog::done(int result) {
  // Every way the dialog closes ends up here; after a button the request
  // is already resolved and this finds nothing pending.
  answer(PrivilegeScope::cancel);
  QDialog::done(result);
}

PrivilegeBrokerDialogHost::PrivilegeBrokerDialogHost(PrivilegeBroker& broker, QWidget* window)
    : QObject(window), broker_(broker), window_(window) {
  // Queued: a button's answer finishes closing the dialog before the next
  // request, if one waited, is shown in it.
  connect(&broker_, &PrivilegeBroker::pendingRequestChanged, this, &PrivilegeBrokerDialogHost::follow,
          Qt::QueuedConnection);
  follow();
}

PrivilegeBrokerDialog* PrivilegeBrokerDialogHost::dialog() const {
  return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

void PrivilegeBrokerDialogHost::follow() {
  if (!broker_.pendingRequest()) {
    if (dialog_ && dialog_->isVisible()) dialog_->hide();
    return;
  }
  if (!dialog_) dialog_ = new PrivilegeBrokerDialog(broker_, window_);
  dialog_->refresh();
  if (!dialog_->isVisible()) dialog_->open();
}

}  // namespace tw
