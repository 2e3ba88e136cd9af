/*
 * Shows one volume at rest or being scanned: a disk picture on the left and, beside it, a column
 * whose middle part is swapped as the flow model's phase changes. The picture comes from the
 * model's finished trees or else from the stored snapshot, and the caption's date and counts are
 * read after it. Stored data is read through a background runner that answers on the main thread,
 * and a generation counter drops answers that a newer load has overtaken. The column's height sets
 * the disk's size; its width decides whether the buttons stand side by side.
 */
#include "App/Start/VizChooserHero.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Start/ScanStatsStore.hpp"
#include "App/Start/VizCancelScanRow.hpp"
#include "App/Start/VizHeroDisk.hpp"
#include "App/Start/VizHeroNode.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Support/Format.hpp"
#include "App/Support/VizMainThread.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

// One line of text that gives up its middle, not its end, when short of
// room: volume and folder names differ most at their ends.
class MiddleElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // A width of 1 lets the layout squeeze the label below its text's width; with QLabel's own
  // minimum there would be nothing to elide.
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

 protected:
  // Replaces QLabel's painting, so an alignment or a rich text format set on the label has no
  // effect here.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
};

template <typename Label = QLabel>
Label* textLine(const QString& text, double points, QFont::Weight weight, double opacity, QWidget* parent) {
  auto* label = new Label(text, parent);
  label->setFont(vizFont(*label, points, weight));
  QPalette palette = label->palette();
  // The opacity travels in the WindowText role, which MiddleElidedLabel also reads when it paints.
  palette.setColor(QPalette::WindowText, vizWhite(opacity));
  label->setPalette(palette);
  return label;
}

std::string detailLine(const VolumeChoice& volume) {
  return volume.kind + " \u00B7 " + Format::bytesPair(volume.available, volume.total) + " available";
}

// Nothing waits for the detached thread. Work given to it must own copies of what it reads and
// return to the main thread before it touches a widget.
void runOffMainThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// The newest finished tree `model` holds of a folder on the volume at
// `volume`, the volume itself included.
const VizFlowModel::CompletedTree* newestFolderMap(const VizFlowModel& model, const std::string& volume) {
  // Searched from the back, where the newest entry is. The pointer returned leads into the model's
  // own list, so use it at once and do not keep it across a change of that list.
  const std::vector<VizFlowModel::CompletedTree>& completed = model.completed();
  for (auto entry = completed.rbegin(); entry != completed.rend(); ++entry) {
    if (entry->root && VizHeroNode::covers(volume, entry->path)) return &*entry;
  }
  return nullptr;
}

}  // namespace

// A picture and the path whose map it belongs to. mapRoot equals the volume's path for a whole map
// and names a folder when only part of the volume was mapped; placeTree() tells the two apart by
// that comparison.
struct VizChooserHero::TreeAnswer {
  VizHeroNode node;
  std::string mapRoot;
};

VizChooserHero::VizChooserHero(VizFlowModel& model, VolumeChoice volume, std::function<void()> scan,
                               QWidget* destinations, QWidget* footer, Options options, QWidget* parent)
    : QWidget(parent),
      model_(&model),
      volume_(std::move(volume)),
      scan_(std::move(scan)),
      options_(std::move(options)),
      scanFraction_(std::make_shared<VizScanFractionTap>()) {
  // The defaults are filled in before anything is built, because later code calls these functions
  // without testing them.
  if (!options_.background) options_.background = runOffMainThread;
  if (options_.home.empty()) options_.home = UserHome::path();
  if (!options_.reduceMotion) options_.reduceMotion = [] { return ReduceMotion::current(); };
  if (!options_.now) options_.now = [] { return QDateTime::currentDateTime(); };

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kGap);

  // The disk and the readout of a running scan hold the same tap, and showPhase() sets it back to
  // 0 when a scan begins.
  disk_ = new VizHeroDisk(scanFraction_, this);
  disk_->setReduceMotion(options_.reduceMotion);
  // Looks scan_ up at the click, so setVolume() can replace it without connecting the disk again.
  disk_->setAction([this] {
    if (scan_) scan_();
  });
  disk_->setToolTip(QStringLiteral("Scan this disk"));
  row->addWidget(disk_, 0, Qt::AlignTop);

  column_ = new QWidget(this);
  column_->setMinimumHeight(kMinimumDisk);
  // The column takes the width the disk leaves, whatever its buttons
  // would like: a row that does not fit is stacked instead (fitButtons),
  // so nothing is pushed over the disk.
  column_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* wordmark = new QWidget(column_);
  auto* wordmarkLines = new QVBoxLayout(wordmark);
  wordmarkLines->setContentsMargins(0, 0, 0, 0);
  wordmarkLines->setSpacing(1);
  wordmarkLines->addWidget(textLine(QStringLiteral("Quillmoor"), 17, QFont::DemiBold, 0.92, wordmark));
  wordmarkLines->addWidget(textLine(QStringLiteral("See what's using your disk, then drag it to the can."), 12,
                                    QFont::Normal, 0.45, wordmark));
  column->addWidget(wordmark);
  column->addSpacing(22);
  // This stretch and the equal one below the slot share the spare height, which centres the state
  // between wordmark and footer.
  column->addStretch(1);
  stateSlot_ = new QVBoxLayout();
  stateSlot_->setSpacing(0);
  column->addLayout(stateSlot_);
  column->addSpacing(22);
  column->addStretch(1);
  if (footer) column->addWidget(footer);
  row->addWidget(column_, 1, Qt::AlignTop);

  // The resting column; hidden, not destroyed, while a scan runs.
  resting_ = new QWidget(column_);
  auto* rest = new QVBoxLayout(resting_);
  rest->setContentsMargins(0, 0, 0, 0);
  rest->setSpacing(0);
  title_ = textLine<MiddleElidedLabel>(QString(), 28, QFont::DemiBold, 1.0, resting_);
  detail_ = textLine(QString(), 13.5, QFont::Normal, 0.52, resting_);
  rest->addWidget(title_);
  rest->addSpacing(5);
  rest->addWidget(detail_);
  rest->addSpacing(18);
  auto* buttons = new QVBoxLayout();
  buttons->setSpacing(8);
  buttonRow_ = new QWidget(resting_);
  auto* buttonLine = new QHBoxLayout(buttonRow_);
  buttonLine->setContentsMargins(0, 0, 0, 0);
  buttonLine->setSpacing(8);
  // The buttons are inserted at 0 and 1, ahead of this stretch, so it stays last and pushes them
  // to the left.
  buttonLine->addStretch(1);
  buttons->addWidget(buttonRow_);
  if (destinations) {
    // As a child of the resting column, the destinations are hidden with it during a scan.
    destinations->setParent(resting_);
    buttons->addWidget(destinations, 0, Qt::AlignLeft);
  }
  rest->addLayout(buttons);
  caption_ = textLine(QString(), 12, QFont::Normal, 0.4, resting_);
  // The column's width is what the disk leaves; a long name and its
  // counts go on to a second line rather than past the card's edge.
  caption_->setWordWrap(true);
  rest->addSpacing(11);
  rest->addWidget(caption_);
  captionClock_ = new QTimer(this);
  // Single shot, since the wait depends on the caption's age and is worked out again each time the
  // caption is shown.
  captionClock_->setSingleShot(true);
  connect(captionClock_, &QTimer::timeout, this, &VizChooserHero::showCaption);
  stateSlot_->addWidget(resting_);

  diskGrowth_ = new QVariantAnimation(this);
  diskGrowth_->setDuration(250);
  diskGrowth_->setEasingCurve(QEasingCurve::OutQuad);
  // The widget's size and the size the disk draws at change together at every step.
  connect(diskGrowth_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const int side = value.toInt();
    disk_->setFixedSize(side, side);
    disk_->setDiskSize(side);
  });
  // The hero watches the column from outside: a layout request may change the disk's size, a
  // resize the direction of the buttons.
  column_->installEventFilter(this);

  connect(&model, &VizFlowModel::phaseChanged, this, &VizChooserHero::showPhase);
  connect(&model, &VizFlowModel::completedChanged, this, [this] {
    // A tree taken back (a scan stopped before its map was shown) changes
    // the newest folder map as much as a new one does.
    if (cachedID() == shownCachedID_ && heldFolderTree() == shownFolderTree_) return;
    // The two calls also record what is now shown: refreshResting() the volume's tree, load() the
    // folder's. Without both, the comparison above would go on seeing a change.
    refreshResting();
    load();
  });
  connect(&model, &VizFlowModel::finishingScanChanged, this, [this] {
    // Loads again while the scan is finishing, which is when placeTree() marks the disk as landed.
    if (model_ && model_->finishingScan()) load();
  });

  // The texts and buttons come first, so that the first measurement, which sizes the disk without
  // animation, sees a filled column.
  refreshResting();
  showPhase();
  measureColumn();
  load();
}

VizChooserHero::~VizChooserHero() = default;

void VizChooserHero::setVolume(VolumeChoice volume, std::function<void()> scan) {
  volume_ = std::move(volume);
  scan_ = std::move(scan);
  // Everything learnt about the former volume goes before the refresh, which would otherwise offer
  // its map under the new name. Answers still on their way are dropped, because load() raises the
  // generation.
  wedges_.clear();
  disk_->setWedges({});
  mappedAt_.reset();
  lastScan_.reset();
  partialName_.reset();
  shownMapRoot_.reset();
  refreshResting();
  load();
}

// Null when the model is gone, when the phase carries no session, or when the session it carries
// is null.
VizScanSessionPtr VizChooserHero::session() const {
  if (!model_) return nullptr;
  const VizScanSessionPtr* session = model_->phase().session();
  return session ? *session : nullptr;
}

// Serves as an identity: the pointer is compared with the one last shown and not followed, so
// holding it does not keep the tree alive.
const VizNode* VizChooserHero::cachedID() const {
  return model_ ? model_->cachedRoot(volume_.id).get() : nullptr;
}

const VizNode* VizChooserHero::heldFolderTree() const {
  const VizFlowModel::CompletedTree* entry = model_ ? newestFolderMap(*model_, volume_.id) : nullptr;
  return entry ? entry->root.get() : nullptr;
}

double VizChooserHero::fraction() const {
  // A volume of unknown size counts as empty and avoids a division by zero. 125 used of 500 gives
  // 0.25, and the clamp holds odd counts within 0 to 1.
  if (volume_.total <= 0) return 0;
  return std::clamp(static_cast<double>(volume_.usedBytes()) / static_cast<double>(volume_.total), 0.0, 1.0);
}

QString VizChooserHero::titleText() const { return title_->text(); }
QString VizChooserHero::detailText() const { return detail_->text(); }
// isHidden() asks whether the label itself was hidden, so the text can be read even before the
// window is on screen.
QString VizChooserHero::captionText() const { return caption_->isHidden() ? QString() : caption_->text(); }

void VizChooserHero::showPhase() {
  const VizScanSessionPtr running = session();
  // Only the step from no scan to a scan resets the disk; a session that directly replaces another
  // keeps the progress shown.
  if (running && !shownSession_) {
    landed_ = false;
    disk_->setLanded(false);
    scanFraction_->value = 0;
  }
  if (running) {
    // Built when a scan appears and dropped when it ends. Further phase changes within the scan
    // reuse it and at most hand the readout a new session.
    if (!scanning_) {
      scanning_ = new QWidget(column_);
      scanning_->setMaximumWidth(std::max(372, VizScanReadout::kGaugeWidth));
      auto* stack = new QVBoxLayout(scanning_);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(0);
      scanTitle_ = textLine<MiddleElidedLabel>(QString(), 28, QFont::DemiBold, 1.0, scanning_);
      scanTitle_->setMaximumWidth(372);
      stack->addWidget(scanTitle_);
      stack->addSpacing(12);
      readout_ = new VizScanReadout(*model_, running, scanFraction_, scanning_);
      readout_->setReduceMotion(options_.reduceMotion);
      stack->addWidget(readout_);
      stack->addSpacing(14);
      cancelRow_ = new VizCancelScanRow(*model_, scanning_);
      stack->addWidget(cancelRow_);
      stateSlot_->addWidget(scanning_);
    } else if (readout_->session() != running) {
      readout_->setSession(running);
    }
    scanTitle_->setText(QString::fromStdString(running->displayName));
    resting_->hide();
    scanning_->show();
  } else {
    if (scanning_) {
      // Deleted later because the phase may change inside the click of the Cancel button in this
      // very column. The pointers are cleared now, so a scan that starts before the deletion
      // builds a new column.
      scanning_->deleteLater();
      scanning_ = nullptr;
      scanTitle_ = nullptr;
      readout_ = nullptr;
      cancelRow_ = nullptr;
    }
    resting_->show();
    // The caption's clock does not run while the resting column is hidden, so it is started again
    // here.
    showCaption();
  }
  disk_->setScanning(running != nullptr);
  disk_->setToolTip(running ? QString() : QStringLiteral("Scan this disk"));
  // Stored last, since the test at the top needs the session shown before.
  shownSession_ = running;
}

void VizChooserHero::refreshResting() {
  title_->setText(QString::fromStdString(volume_.name));
  detail_->setText(QString::fromStdString(detailLine(volume_)));
  disk_->setFraction(fraction());
  disk_->setFreeBytes(volume_.available);
  auto* line = static_cast<QHBoxLayout*>(buttonRow_->layout());
  // Buttons are replaced, never deleted at once: the refresh may run inside
  // a button's own click.
  const auto retire = [line](QWidget* button) {
    if (!button) return;
    line->removeWidget(button);
    button->hide();
    button->deleteLater();
  };
  const QString scanTitle = QStringLiteral("Scan ") + QString::fromStdString(volume_.name);
  // A button whose title still fits is kept. It reads scan_ when clicked, so a new scan function
  // does not call for a new button.
  if (!scanButton_ || scanButton_->title() != scanTitle) {
    retire(scanButton_);
    scanButton_ = new VizHeroPrimaryButton(scanTitle, QStringLiteral("arrow.right"), /*isDefault=*/true,
                                           [this] {
                                             if (scan_) scan_();
                                           },
                                           buttonRow_);
    line->insertWidget(0, scanButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  }
  // The map the disk shows is the one offered: the volume's tree in
  // memory, else the newest map of it or of a folder on it, in memory or
  // stored; opening it never walks again.
  const VizNode* cached = cachedID();
  // A tree in memory wins over the root placeTree() recorded. With neither there is no button.
  const std::optional<std::string> offered = cached ? std::optional<std::string>(volume_.id) : shownMapRoot_;
  // Rebuilt when the tree, the path or the mere presence of the button no longer agrees. The path
  // matters because the button keeps its own copy of it.
  if (cached != shownCachedID_ || offered != offeredRoot_ || offered.has_value() != (openLast_ != nullptr)) {
    retire(openLast_);
    openLast_ = nullptr;
    shownCachedID_ = cached;
    offeredRoot_ = offered;
    if (offered) {
      openLast_ = new VizCapsuleButton(QStringLiteral("Open last map"), QStringLiteral("chart.pie"),
                                       /*prominent=*/false, /*large=*/true,
                                       [this, root = *offered] {
                                         if (model_) model_->openLastMap(root);
                                       },
                                       buttonRow_);
      line->insertWidget(1, openLast_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
  }
  fitButtons();
  showCaption();
}

void VizChooserHero::showCaption() {
  const std::optional<QString> text = lastMapCaption();
  // Setting the text only when it differs spares the column a new layout at each tick.
  if (caption_->text() != text.value_or(QString())) caption_->setText(text.value_or(QString()));
  caption_->setVisible(text.has_value());
  captionClock_->stop();
  // Without a date there is nothing that ages, and out of sight nobody reads it: the clock then
  // stays stopped until the next call.
  if (!mappedAt_ || !isVisible() || !resting_->isVisibleTo(this)) return;
  // A date in the future, as after a clock change, counts as age zero, so the remainder below
  // cannot be negative.
  const auto age = std::chrono::milliseconds(std::max<qint64>(0, mappedAt_->msecsTo(options_.now())));
  captionClock_->start(captionStaysFor(age));
}

std::chrono::milliseconds VizChooserHero::captionStaysFor(std::chrono::milliseconds age) {
  using std::chrono::milliseconds;
  // The step follows the unit the age is told in: seconds below a minute, minutes below an hour,
  // hours beyond.
  const milliseconds step = age < std::chrono::minutes(1) ? milliseconds(std::chrono::seconds(1))
                            : age < std::chrono::hours(1) ? milliseconds(std::chrono::minutes(1))
                                                         : milliseconds(std::chrono::hours(1));
  // The time left until the next whole step. At 75 seconds the step is 60, the remainder 15 and
  // the wait 45 seconds. An exact multiple waits a full step, so the result is above zero and the
  // timer cannot spin.
  return step - age % step;
}

void VizChooserHero::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showCaption();
}

void VizChooserHero::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  captionClock_->stop();
}

void VizChooserHero::fitButtons() {
  auto* line = static_cast<QBoxLayout*>(buttonRow_->layout());
  int wanted = 0;
  for (QWidget* button : {static_cast<QWidget*>(scanButton_), static_cast<QWidget*>(openLast_)}) {
    // The gap counts only between two buttons: widths of 180 and 150 with 8 between them want 338,
    // which a column of 320 stacks and one of 340 keeps in a line.
    if (button) wanted += button->sizeHint().width() + (wanted ? line->spacing() : 0);
  }
  const auto direction = wanted > column_->width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (line->direction() != direction) line->setDirection(direction);
}

bool VizChooserHero::eventFilter(QObject* watched, QEvent* event) {
  if (watched == column_ && event->type() == QEvent::LayoutRequest) measureColumn();
  if (watched == column_ && event->type() == QEvent::Resize) fitButtons();
  return QWidget::eventFilter(watched, event);
}

void VizChooserHero::measureColumn() {
  const int height = column_->sizeHint().height();
  // Most layout requests leave the height as it was; returning here keeps them from restarting the
  // animation.
  if (height == columnHeight_) return;
  // Zero stands for not yet measured.
  const bool first = columnHeight_ == 0;
  columnHeight_ = height;
  const int side = std::max(columnHeight_, kMinimumDisk);
  diskGrowth_->stop();
  if (first || options_.reduceMotion()) {
    disk_->setFixedSize(side, side);
    disk_->setDiskSize(side);
    return;
  }
  // Starts from the present width, so a growth interrupted halfway goes on from there without a
  // jump.
  diskGrowth_->setStartValue(disk_->width());
  diskGrowth_->setEndValue(side);
  diskGrowth_->start();
}

void VizChooserHero::load() {
  if (!model_) return;
  // Each load takes a new number, and its answers count only while that number is the latest.
  const uint64_t generation = ++generation_;
  const VizFlowModel::CompletedTree* heldFolder = newestFolderMap(*model_, volume_.id);
  // Recorded even when the volume's own tree is used below, because the completedChanged handler
  // compares against it.
  shownFolderTree_ = heldFolder ? heldFolder->root.get() : nullptr;
  const std::string volumePath = volume_.id;
  // 1. The finished tree of exactly this volume.
  if (VizNodePtr exact = model_->cachedRoot(volumePath)) {
    placeTree(generation, volumePath, TreeAnswer{VizHeroNode::from(*exact), volumePath});
    return;
  }
  const int64_t used = volume_.usedBytes();
  // 2. The newest finished tree of a folder on this volume, as one slice of
  // its used space.
  if (const VizFlowModel::CompletedTree* entry = heldFolder) {
    VizHeroNode folder = VizHeroNode::from(*entry->root);
    VizHeroNode root;
    // Keeps the folder's slice within the whole: a folder of 40 on a volume with 100 used gives a
    // root of 100, while a folder of 120 raises the root to 120. Must be read before the folder is
    // moved away on the next line.
    root.bytes = std::max(folder.bytes, used);
    root.children = VizHeroNode::withRemainder(root.bytes, {std::move(folder)});
    placeTree(generation, volumePath, TreeAnswer{std::move(root), entry->path});
    return;
  }
  // 3. The stored snapshot, off the main thread.
  const std::string snapshotPath = model_->environment().snapshotPath;
  QPointer<VizChooserHero> self(this);
  // The work captures values only and reads no member. `self` is tested on the main thread, where
  // the widget is destroyed.
  options_.background([self, generation, volumePath, used, snapshotPath] {
    std::optional<TreeAnswer> answer;
    if (std::optional<VizHeroNode> whole = VizHeroNode::fromSnapshot(volumePath, snapshotPath)) {
      answer = TreeAnswer{std::move(*whole), volumePath};
    } else if (std::optional<VizHeroNode::Partial> part =
                   VizHeroNode::fromSnapshotPartial(volumePath, used, snapshotPath)) {
      answer = TreeAnswer{std::move(part->node), part->scanRoot};
    }
    // An empty answer is delivered too, so that placeTree() clears the old wedges.
    vizOnMainThread([self, generation, volumePath, answer] {
      if (self) self->placeTree(generation, volumePath, answer);
    })();
  });
}

void VizChooserHero::placeTree(uint64_t generation, const std::string& volumePath, std::optional<TreeAnswer> answer) {
  // A newer load has begun (maybe of another volume): its answer counts.
  if (generation != generation_) return;
  wedges_ = answer ? VizHeroSunburst::wedges(answer->node) : std::vector<VizHeroWedge>{};
  disk_->setWedges(wedges_);
  // Marks the landing even when the answer is empty, so the disk does not wait for a picture that
  // will not come.
  if (model_ && model_->finishingScan()) {
    landed_ = true;
    disk_->setLanded(true);
  }
  // With no picture, the caption is still looked up under the volume's own path.
  const std::string mapRoot = answer ? answer->mapRoot : volumePath;
  // Only a map of a folder gets a name in the caption: for the volume /data and the map root
  // /data/photos it is "photos".
  partialName_ = mapRoot == volumePath ? std::nullopt : std::optional(mapName(mapRoot, options_.home));
  shownMapRoot_ = answer ? std::optional(answer->mapRoot) : std::nullopt;
  // The map can be opened at once, without waiting for its date and counts.
  refreshResting();
  readCaption(generation, mapRoot);
}

void VizChooserHero::readCaption(uint64_t generation, const std::string& mapRoot) {
  if (!model_) return;
  const std::string snapshotPath = model_->environment().snapshotPath;
  const ScanStatsStore::Source source{model_->environment().preferences, snapshotPath};
  QPointer<VizChooserHero> self(this);
  // A second trip off the main thread, under the load's own generation: an answer for a volume or
  // map since replaced is dropped.
  options_.background([self, generation, mapRoot, snapshotPath, source] {
    std::optional<QDateTime> date;
    if (auto at = VizHeroNode::snapshotDate(mapRoot, snapshotPath)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
      date = QDateTime::fromMSecsSinceEpoch(ms);
    }
    // Reads the stored record alone; counts are not derived from the snapshot for a caption.
    std::optional<ScanStats> stats = ScanStatsStore::load(mapRoot, source);
    vizOnMainThread([self, generation, date, stats] {
      if (!self || generation != self->generation_) return;
      self->mappedAt_ = date;
      self->lastScan_ = stats;
      self->refreshResting();
    })();
  });
}

std::optional<QString> VizChooserHero::lastMapCaption() const {
  return caption(mappedAt_, lastScan_, partialName_, options_.now());
}

std::string VizChooserHero::mapName(const std::string& path, const std::string& home) {
  // The comparison is exact, so a home path with a trailing slash would not match.
  if (path == home) return "Home";
  return lastPathComponent(path);
}

std::optional<QString> VizChooserHero::caption(const std::optional<QDateTime>& mappedAt,
                                               const std::optional<ScanStats>& lastScan,
                                               const std::optional<std::string>& partialName,
                                               const QDateTime& now) {
  QStringList parts;
  if (mappedAt) parts << QStringLiteral("last mapped ") + Format::relative().localizedString(*mappedAt, now);
  if (lastScan) {
    parts << QString::fromStdString(RankedRows::formatBytes(lastScan->bytes)) + QStringLiteral(" in ") +
                 QLocale().toString(qlonglong(lastScan->files)) + QStringLiteral(" ") +
                 QString::fromUtf8(countNoun(lastScan->files, "file", "files"));
  }
  // Without a date and a record there is no caption, even if a folder name is known, and
  // showCaption() then hides the label.
  if (parts.isEmpty()) return std::nullopt;
  const QString joined = parts.join(QStringLiteral(" \u00B7 "));
  if (partialName) return QString::fromStdString(*partialName) + QStringLiteral(" \u2014 ") + joined;
  return joined;
}

}  // namespace tw
