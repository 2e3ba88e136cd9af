/*
 * Stacks a folder chooser and a text readout and shows one of them by the model's phase. A pick in
 * the chooser becomes a scan on the model, whose phase and progress signals come back here to
 * switch the page and rewrite the text. No scan state is kept here: each refresh reads the model
 * again.
 */
#include "App/Shell/VizFolderPage.hpp"

#include <QLabel>
#include <QLocale>
#include <QStackedLayout>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Shell/VizFolderChooser.hpp"

namespace tw {
namespace {

QString scanReadout(const VizFlowModel& model) {
  const ScanProgress& p = model.progress();
  QLocale locale(QLocale::English);
  QString text = QStringLiteral("%1 files \u00B7 %2 folders \u00B7 %3")
                     .arg(locale.toString(qlonglong(p.files)), locale.toString(qlonglong(p.dirs)),
                          locale.formattedDataSize(p.bytes, 1, QLocale::DataSizeSIFormat));
  if (model.postWalkPhase()) text += QStringLiteral("\n") + QString::fromStdString(*model.postWalkPhase());
  return text;
}

}  // namespace

VizFolderPage::VizFolderPage(VizFlowModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  pages_ = new QStackedLayout(this);
  chooser_ = new VizFolderChooser(this);
  readout_ = new QLabel(this);
  readout_->setAlignment(Qt::AlignCenter);
  QFont font = readout_->font();
  font.setPixelSize(15);
  readout_->setFont(font);
  pages_->addWidget(chooser_);
  pages_->addWidget(readout_);

  connect(chooser_, &VizFolderChooser::scanRequested, this, [this](const QString& path, const QString& name) {
    // A pick that arrives after the model has left the choosing phase is dropped, so it cannot
    // start another scan.
    if (model_.phase().kind() != VizPhase::Kind::choose) return;
    model_.startScan(path.toStdString(), name.toStdString(), std::nullopt, /*lean=*/false, /*silent=*/false);
  });
  connect(&model_, &VizFlowModel::phaseChanged, this, &VizFolderPage::showPhase);
  connect(&model_, &VizFlowModel::progressChanged, this, &VizFolderPage::refreshReadout);
  connect(&model_, &VizFlowModel::postWalkPhaseChanged, this, &VizFolderPage::refreshReadout);
  // The signals report only later changes, so the phase the model is already in is applied by
  // hand.
  showPhase();
}

void VizFolderPage::showPhase() {
  const bool scanning = model_.phase().kind() == VizPhase::Kind::scanning;
  // The text is set before the readout comes to the front, so it does not appear with an earlier
  // scan's counts.
  refreshReadout();
  pages_->setCurrentWidget(scanning ? static_cast<QWidget*>(readout_) : chooser_);
}

void VizFolderPage::refreshReadout() {
  if (model_.phase().kind() == VizPhase::Kind::scanning) readout_->setText(scanReadout(model_));
}

}  // namespace tw
