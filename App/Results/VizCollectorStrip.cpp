#include "App/Results/VizCollectorStrip.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizCapsuleControl.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

using Kind = VizResultsSession::CleanState::Kind;

// A plain button on a filled capsule, without a hover look of its own.
class StripCapsule final : public VizCapsuleControl {
 public:
  StripCapsule(const QString& title, Look look, std::function<void()> action, QWidget* parent)
      : VizCapsuleControl(title, QString(), std::move(action), parent, VizFrameTimeline::systemClock()),
        look_(std::move(look)) {}

  void setFill(const QColor& fill) {
    if (fill == look_.fill) return;
    look_.fill = fill;
    update();
  }

 protected:
  Look look(double) const override { return look_; }

 private:
  Look look_;
};

VizCapsuleControl::Look capsuleLook(double points, QFont::Weight weight, QColor ink, double padX, double padY,
                                    QColor fill) {
  VizCapsuleControl::Look look;
  look.titlePoints = points;
  look.titleWeight = weight;
  look.foreground = std::move(ink);
  look.padX = padX;
  look.padY = padY;
  look.fill = std::move(fill);
  look.border = Qt::transparent;
  look.shadow = Qt::transparent;
  return look;
}

// A small indeterminate progress wheel, turning while shown.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = std::fmod(angle_ + 12, 360);
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(vizWhite(0.18), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(vizWhite(0.85), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, static_cast<int>(-angle_ * 16), 100 * 16);
  }

 private:
  QTimer timer_;
  double angle_ = 0;
};

QWidget* column(QWidget* parent, std::initializer_list<QWidget*> parts) {
  auto* box = new QWidget(parent);
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(1);
  for (QWidget* part : parts) {
    part->setParent(box);
    stack->addWidget(part);
  }
  return box;
}

}  // namespace

QColor VizCollectorStrip::red() { return VizResultsInk::cleanRed(); }

QString VizCollectorStrip::trashTooltip() {
  return QStringLiteral(
      "Deletes only what the analysis rated safe to remove \u2014 caches, logs and other data your computer makes "
      "again by itself. Anything it flagged as worth checking first is left alone unless you tick it yourself in the "
      "plan. Items go to the Trash wherever the system allows, so you can put them back; a handful of system-owned "
      "ones are removed for good and ask for your administrator password. You see the full list and a 5-second "
      "countdown before anything is touched.");
}

QString VizCollectorStrip::recloneTooltip() {
  return QStringLiteral(
      "Deletes nothing. Each staged copy is verified byte-for-byte against the kept one and then replaced by a "
      "copy-on-write clone of it \u2014 every file keeps its name, dates and permissions, but the identical bytes are "
      "stored on disk only once. Editing a file later takes only the space of what changed. You see the full list "
      "and a 5-second countdown before anything is touched.");
}

QString VizCollectorStrip::failureSummary(const std::vector<VizResultsSession::CleanFailure>& failures) {
  QStringList lines;
  const size_t listed = std::min(failures.size(), kListedFailures);
  for (size_t i = 0; i < listed; ++i) {
    lines << QString::fromStdString(vizLastComponent(failures[i].path)) + QStringLiteral(" \u2014 ") +
                 QString::fromStdString(failures[i].reason);
  }
  if (failures.size() > kListedFailures) {
    lines << QStringLiteral("\u2026and ") + QString::number(failures.size() - kListedFailures) + QStringLiteral(" more.");
  }
  lines << QStringLiteral("Failed groups stay in the plan.");
  return lines.join(QLatin1Char('\n'));
}

QString VizCollectorStrip::doneHeadline(const VizResultsSession::CleanState& state) {
  const QString freed = vizBytesText(state.freed) + QStringLiteral(" freed");
  const QString trashed = vizBytesText(state.trashed) + QStringLiteral(" moved to Trash");
  if (state.trashed <= 0) return freed;
  if (state.freed <= 0) return trashed;
  return freed + QStringLiteral(" \u00B7 ") + trashed;
}

QString VizCollectorStrip::refusalText(const VizResultsSession::CleanReport& report) {
  if (!report.refusal) return {};
  return QString::fromStdString(report.refusal->sentence() + " \u2014 " +
                                countText(report.refusedItems, "protected item was", "protected items were") +
                                " not removed");
}

QString VizCollectorStrip::failedText(size_t failures) {
  return QString::fromStdString(countText(static_cast<int64_t>(failures), "item", "items")) +
         QStringLiteral(" failed \u2014 groups kept");
}

QString VizCollectorStrip::declinedText(int64_t items) {
  return QString::fromStdString(countText(items, "protected item", "protected items")) +
         QStringLiteral(" left in place");
}

QString VizCollectorStrip::rescanText(int64_t items) {
  return QString::fromStdString(countText(items, "protected item", "protected items")) +
         (items == 1 ? QStringLiteral(" left in place \u2014 it can be removed after a fresh scan")
                     : QStringLiteral(" left in place \u2014 they can be removed after a fresh scan"));
}

QString VizCollectorStrip::logText(const std::string& why) {
  return QStringLiteral("The deletion log couldn't be written: ") + QString::fromStdString(why);
}

bool VizCollectorStrip::warns() const {
  if (!session_) return false;
  const VizResultsSession::CleanReport& report = session_->cleanReport();
  return !session_->cleanFailures().empty() || report.refusal || report.logUnwritten || report.rescanItems > 0;
}

QString VizCollectorStrip::countdownText(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "cleaning in %.1f s", std::max(0.0, seconds));
  return QString::fromLatin1(text);
}

VizCollectorStrip::VizCollectorStrip(VizResultsSession& session, QWidget* parent)
    : QWidget(parent), session_(&session), vm_(*session.vm()), lastState_(session.cleanState()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // Idle.
  idle_ = new QWidget(this);
  auto* idleRow = new QHBoxLayout(idle_);
  idleRow->setContentsMargins(0, 0, 0, 0);
  idleRow->setSpacing(12);
  total_ = new RollingNumberText(QString(), 0);
  total_->setFont(vizFont(*total_, 16, QFont::Bold, total_->font()));
  QPalette white = total_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  total_->setPalette(white);
  stagedLine_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::mutedGrey());
  idleRow->addWidget(column(idle_, {total_, stagedLine_}), 0, Qt::AlignVCenter);
  cleanButton_ = new StripCapsule(QString(), capsuleLook(12.5, QFont::Bold, Qt::white, 14, 7, red()), [this] { clean(); },
                                  idle_);
  idleRow->addWidget(cleanButton_, 0, Qt::AlignVCenter);
  idleRow->addStretch(1);
  row->addWidget(idle_);

  // Countdown.
  countdownBox_ = new QWidget(this);
  auto* countdownRow = new QHBoxLayout(countdownBox_);
  countdownRow->setContentsMargins(0, 0, 0, 0);
  countdownRow->setSpacing(12);
  countdown_ = vizResultsLabel(countdownText(0), 15, QFont::Bold, red(), false, countdownBox_);
  countdownRow->addWidget(countdown_, 0, Qt::AlignVCenter);
  cancelButton_ = new StripCapsule(QStringLiteral("Cancel"),
                                   capsuleLook(12.5, QFont::DemiBold, Qt::white, 14, 6, vizWhite(0.12)),
                                   [this] {
                                     if (session_) session_->cancelClean();
                                   },
                                   countdownBox_);
  cancelButton_->setToolTip(QStringLiteral("Stop before anything is touched (Esc)"));
  countdownRow->addWidget(cancelButton_, 0, Qt::AlignVCenter);
  countdownRow->addStretch(1);
  row->addWidget(countdownBox_);
  ticker_.setInterval(kCountdownRedrawMs);
  connect(&ticker_, &QTimer::timeout, this, &VizCollectorStrip::tick);

  // Running.
  runningBox_ = new QWidget(this);
  auto* runningRow = new QHBoxLayout(runningBox_);
  runningRow->setContentsMargins(0, 0, 0, 0);
  runningRow->setSpacing(12);
  runningRow->addWidget(new Spinner(runningBox_), 0, Qt::AlignVCenter);
  running_ = vizResultsLabel(QString(), 12.5, QFont::DemiBold, Qt::white);
  runningRow->addWidget(
      column(runningBox_, {running_, vizResultsLabel(QStringLiteral("approve any administrator prompt that appears"),
                                                     10.5, QFont::Normal, VizResultsInk::mutedGrey())}),
      0, Qt::AlignVCenter);
  runningRow->addStretch(1);
  row->addWidget(runningBox_);

  // Done.
  doneBox_ = new QWidget(this);
  auto* doneRow = new QHBoxLayout(doneBox_);
  doneRow->setContentsMargins(0, 0, 0, 0);
  doneRow->setSpacing(12);
  check_ = new VizSymbolView(QStringLiteral("checkmark.circle.fill"), 15, QFont::Normal, VizResultsInk::successGreen(),
                             doneBox_);
  warning_ = new VizSymbolView(QStringLiteral("exclamationmark.triangle"), 15, QFont::Normal,
                               VizResultsInk::warningAmber(), doneBox_);
  doneRow->addWidget(check_, 0, Qt::AlignVCenter);
  doneRow->addWidget(warning_, 0, Qt::AlignVCenter);
  freed_ = vizResultsLabel(QString(), 14, QFont::Bold, Qt::white);
  trashHint_ = vizResultsLabel(QStringLiteral("empty the Trash to reclaim the space"), 10.5, QFont::Normal,
                               VizResultsInk::mutedGrey());
  refusal_ = vizResultsLabel(QString(), 10.5, QFont::DemiBold, VizResultsInk::warningAmber(), /*wraps=*/true);
  failed_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber());
  declined_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::mutedGrey());
  rescan_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(), /*wraps=*/true);
  log_ = vizResultsLabel(QString(), 10.5, QFont::Normal, VizResultsInk::warningAmber(), /*wraps=*/true);
  doneRow->addWidget(column(doneBox_, {freed_, trashHint_, refusal_, failed_, declined_, rescan_, log_}), 1,
                     Qt::AlignVCenter);
  rescanButton_ = new StripCapsule(QStringLiteral("Rescan"),
                                   capsuleLook(12, QFont::DemiBold, Qt::white, 12, 6, vizWhite(0.16)),
                                   [this] {
                                     if (session_ && session_->onRescan) session_->onRescan();
                                   },
                                   doneBox_);
  rescanButton_->setToolTip(QStringLiteral("Scan this folder again"));
  doneRow->addWidget(rescanButton_, 0, Qt::AlignVCenter);
  doneButton_ = new StripCapsule(QStringLiteral("done"),
                                 capsuleLook(12, QFont::Normal, VizResultsInk::softLavenderGrey(), 12, 6, vizWhite(0.10)),
                                 [this] {
                                   if (session_) session_->dismissDone();
                                 },
                                 doneBox_);
  doneRow->addWidget(doneButton_, 0, Qt::AlignVCenter);
  doneRow->addStretch(1);
  row->addWidget(doneBox_);

  connect(&session, &VizResultsSession::cleanStateChanged, this, &VizCollectorStrip::cleanStateChanged);
  const auto redo = [this] { refresh(); };
  connect(&session, &VizResultsSession::cleanFailuresChanged, this, redo);
  connect(&session, &VizResultsSession::cleanReportChanged, this, redo);
  connect(&session, &VizResultsSession::stagedGroupsChanged, this, redo);
  connect(&session, &VizResultsSession::countdownEndChanged, this, redo);
  connect(&vm_, &CleanupViewModel::groupsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::resolutionsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::excludedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::approvedChanged, this, redo);

  refresh();
}

VizCollectorStrip::~VizCollectorStrip() = default;

std::vector<CleanupGroup> VizCollectorStrip::stagedVisibleGroups() const {
  std::vector<CleanupGroup> groups = vm_.visibleGroups();
  if (!session_) return {};
  const std::set<std::string>& staged = session_->stagedGroups();
  std::erase_if(groups, [&](const CleanupGroup& group) { return staged.count(group.id()) == 0; });
  return groups;
}

bool VizCollectorStrip::recloneOnly() const {
  const std::vector<CleanupGroup> staged = stagedVisibleGroups();
  return !staged.empty() && std::all_of(staged.begin(), staged.end(), [](const CleanupGroup& group) {
    return group.dedupe && group.dedupe->reclone;
  });
}

void VizCollectorStrip::cleanStateChanged() {
  if (!session_) return;
  const VizResultsSession::CleanState state = session_->cleanState();
  // An undo lowers the total of a done run; that is no new end of a run.
  const bool becameDone = state.kind == Kind::done && lastState_.kind != Kind::done;
  lastState_ = state;
  refresh();
  if (becameDone && !session_->cleanFailures().empty()) showFailures();
}

void VizCollectorStrip::showFailures() {
  failuresShown_ = true;
  if (alert_) {
    alert_->setInformativeText(failureSummary(session_->cleanFailures()));
    return;
  }
  QPointer<VizCollectorStrip> self(this);
  alert_ = vizOpenAlert(this, QStringLiteral("Some items couldn't be cleaned"),
                        failureSummary(session_->cleanFailures()), [self] {
                          if (!self) return;
                          self->alert_ = nullptr;
                          self->failuresShown_ = false;
                        });
}

void VizCollectorStrip::clean() {
  if (!session_ || stagedVisibleGroups().empty()) return;
  // From idle or done only; the session refuses every other state.
  session_->beginConfirming();
}

void VizCollectorStrip::refresh() {
  if (!session_) return;
  const VizResultsSession::CleanState& state = session_->cleanState();
  switch (state.kind) {
    case Kind::idle:
    case Kind::confirming:
      content_ = Content::idle;
      break;
    case Kind::countdown:
      content_ = Content::countdown;
      break;
    case Kind::running:
      content_ = Content::running;
      break;
    case Kind::done:
      content_ = Content::done;
      break;
  }

  // Idle.
  const bool anyStaged = !stagedVisibleGroups().empty();
  const int64_t stagedBytes = session_->stagedBytes();
  vizShowNumber(*total_, vizBytesText(stagedBytes), static_cast<double>(stagedBytes), !shown_);
  shown_ = true;
  stagedLine_->setText(anyStaged ? QString::fromStdString(countText(session_->stagedItemCount(), "item", "items")) +
                                       QStringLiteral(" staged")
                                 : QStringLiteral("nothing staged \u2014 tick groups in the plan"));
  const bool reclone = recloneOnly();
  auto* button = static_cast<StripCapsule*>(cleanButton_);
  const QString title = reclone ? QStringLiteral("Reclaim \u2014 keep every file") : QStringLiteral("Delete only Safe files");
  if (button->title() != title) {
    // A capsule's title is fixed when it is made: a new title, a new button.
    auto* idleRow = static_cast<QHBoxLayout*>(idle_->layout());
    auto* fresh = new StripCapsule(title, capsuleLook(12.5, QFont::Bold, Qt::white, 14, 7, red()), [this] { clean(); }, idle_);
    delete idleRow->replaceWidget(cleanButton_, fresh);
    cleanButton_->hide();
    cleanButton_->deleteLater();
    cleanButton_ = fresh;
    button = fresh;
  }
  button->setFill(VizResultsInk::cleanRed(anyStaged ? 1.0 : 0.35));
  button->setEnabled(anyStaged);
  button->setToolTip(reclone ? recloneTooltip() : trashTooltip());

  // Countdown.
  if (content_ == Content::countdown) {
    tick();
    if (!ticker_.isActive()) ticker_.start();
  } else {
    ticker_.stop();
  }

  // Running.
  running_->setText(QStringLiteral("cleaning ") + QString::fromStdString(state.label) + QStringLiteral("\u2026"));

  // Done.
  const VizResultsSession::CleanReport& report = session_->cleanReport();
  const size_t failures = session_->cleanFailures().size();
  check_->setVisible(!warns());
  warning_->setVisible(warns());
  freed_->setText(doneHeadline(state));
  trashHint_->setVisible(state.trashed > 0);
  refusal_->setText(refusalText(report));
  refusal_->setVisible(report.refusal.has_value());
  failed_->setText(failedText(failures));
  failed_->setVisible(failures > 0);
  declined_->setText(declinedText(report.declinedItems));
  declined_->setVisible(report.declinedItems > 0);
  rescan_->setText(rescanText(report.rescanItems));
  rescan_->setVisible(report.rescanItems > 0);
  rescanButton_->setVisible(report.rescanItems > 0 && session_->onRescan);
  log_->setText(report.logUnwritten ? logText(*report.logUnwritten) : QString());
  log_->setVisible(report.logUnwritten.has_value());

  idle_->setVisible(content_ == Content::idle);
  countdownBox_->setVisible(content_ == Content::countdown);
  runningBox_->setVisible(content_ == Content::running);
  doneBox_->setVisible(content_ == Content::done);
}

void VizCollectorStrip::tick() {
  if (!session_) return;
  const double remaining = std::chrono::duration<double>(session_->countdownEnd() - session_->clock().now()).count();
  countdown_->setText(countdownText(remaining));
}

}  // namespace tw
