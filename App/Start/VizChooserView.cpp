/*
 * Builds the start screen from the mounted volumes: the first in sorted order becomes the hero,
 * the others become chips in the footer, and a button with a context menu scans a folder instead.
 * loadVolumes() fills volumes_ and hands over to rebuild(), which either updates the standing hero
 * or makes a new body, then runs rebuildChips(), refreshNote() and refreshPhase(). Those three
 * also answer the model's signals, so they return early while the widgets they fill do not exist.
 * Scans leave through scanVolume() for volumes and pickFolder() for folders, and both end in calls
 * on the flow model.
 */
#include "App/Start/VizChooserView.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <set>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VolumeIdentity.hpp"
#include "App/Platform/ScanRootCheck.hpp"
#include "App/Start/VizChooserChip.hpp"
#include "App/Start/VizChooserChipRow.hpp"
#include "App/Start/VizScanTipsRow.hpp"
#include "App/Support/Format.hpp"
#include "App/Support/MenuText.hpp"
#include "App/Tree/VizInfoSize.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

constexpr const char* kChooseFolder = "Choose a Folder & Scan\u2026";
constexpr const char* kChooseFolderAsAdministrator = "Choose a Folder & Scan as Administrator\u2026";

// The line starts hidden, and its gap of 10 sits inside the label's own margins. As the footer's
// layout has no spacing, a hidden line leaves no hole.
QLabel* amberLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(vizFont(*label, 11.5, QFont::Normal));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setContentsMargins(0, 10, 0, 0);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.96f, 0.78f, 0.42f));
  label->setPalette(palette);
  label->hide();
  return label;
}

// Decides whether the hero must be given its volume again. Free space counts, so a volume that
// went from 12 to 11 GB available differs; url and icon are not compared.
bool sameChoice(const VolumeChoice& a, const VolumeChoice& b) {
  return a.id == b.id && a.name == b.name && a.total == b.total && a.available == b.available && a.kind == b.kind;
}

}  // namespace

VizChooserView::VizChooserView(VizFlowModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(&model), options_(std::move(options)) {
  if (options_.home.empty()) options_.home = UserHome::path();
  // Runs after the line above, so that the hero gets the filled-in home and both name the same
  // folder "Home".
  if (options_.hero.home.empty()) options_.hero.home = options_.home;
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(36, 32, 36, 36);
  content_->setSpacing(0);

  connect(&model, &VizFlowModel::installingHelperChanged, this, &VizChooserView::refreshNote);
  connect(&model, &VizFlowModel::helperNoteChanged, this, &VizChooserView::refreshNote);
  connect(&model, &VizFlowModel::phaseChanged, this, &VizChooserView::refreshPhase);
  connect(&model, &VizFlowModel::completedChanged, this, &VizChooserView::rebuildChips);

  // The first load shows the screen without waiting for the probe; the reload below then goes
  // through rebuild() again, which keeps a hero that already stands.
  loadVolumes();
  // The kind of an encrypted startup disk is known only after the probe.
  QPointer<VizChooserView> self(this);
  // The guarded pointer turns null when the view is destroyed, so a late answer from the probe
  // does nothing.
  const auto reload = [self] {
    if (self) self->loadVolumes();
  };
  if (options_.primeFileVault) {
    options_.primeFileVault(model.mainExecutor(), reload);
  } else {
    VolumeIdentity::primeFileVault(model.mainExecutor(), reload);
  }
}

VizChooserView::~VizChooserView() = default;

void VizChooserView::loadVolumes() {
  const std::vector<VolumeInfo> mounted = options_.volumes ? options_.volumes() : VolumeProvider().volumes();
  std::vector<VolumeChoice> choices;
  for (const VolumeInfo& volume : mounted) {
    // A mounted volume that yields no choice appears neither as hero nor as chip.
    std::optional<VolumeChoice> choice = VolumeChoice::from(volume);
    if (!choice) continue;
    // The system's list leaves the description to the volume identity.
    if (choice->kind.empty()) choice->kind = VolumeIdentity::kind(choice->id);
    choices.push_back(std::move(*choice));
  }
  // The order matters beyond looks: the front entry becomes the hero and is the one prescanned,
  // and the chips start at the second.
  volumes_ = VolumeChoice::sorted(std::move(choices));
  rebuild();
  if (volumes_.empty() || !model_) return;
  const VolumeChoice& first = volumes_.front();
  // Reached on every load that finds a volume, so a reload after the probe asks for the prescan
  // again.
  if (options_.prescan) {
    options_.prescan(first);
  } else {
    model_->prescanIfNeeded(first.url.toLocalFile().toStdString(), first.name, first.usedBytes());
  }
}

// Takes one of two ways. With volumes and a standing hero, the widgets stay and are refreshed in
// place. Otherwise, at the first build or when the list is or was empty, the old body goes and a
// new one is made around fresh destinations and a fresh footer.
void VizChooserView::rebuild() {
  if (!model_) return;
  if (!volumes_.empty() && hero_) {
    // The hero stays; it follows the new first volume.
    const VolumeChoice first = volumes_.front();
    // setVolume() starts a new load of the last map, so it is skipped for an unchanged volume. The
    // scan action holds its own copy of the choice, because volumes_ is replaced on the next load.
    if (!sameChoice(first, hero_->volume())) hero_->setVolume(first, [this, first] { scanVolume(first); });
    rebuildChips();
    refreshNote();
    refreshPhase();
    return;
  }
  // The old body leaves the layout and is hidden at once, so two bodies never show together; its
  // deletion waits for the event loop, which lets a handler still running inside it finish.
  if (body_) {
    content_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  hero_ = nullptr;
  QWidget* destinations = makeDestinations();
  QWidget* footer = makeFooter();
  if (!volumes_.empty()) {
    const VolumeChoice first = volumes_.front();
    hero_ = new VizChooserHero(*model_, first, [this, first] { scanVolume(first); }, destinations, footer,
                               options_.hero, this);
    body_ = hero_;
  } else {
    body_ = new QWidget(this);
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    auto* inner = new QVBoxLayout();
    inner->setSpacing(8);
    inner->addWidget(destinations, 0, Qt::AlignLeft);
    stack->addLayout(inner);
    stack->addWidget(footer);
  }
  content_->addWidget(body_);
  // These come last because they fill the widgets that makeFooter() has just created.
  rebuildChips();
  refreshNote();
  refreshPhase();
}

QWidget* VizChooserView::makeDestinations() {
  auto* holder = new QWidget(this);
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  folderButton_ = new VizHeroPrimaryButton(QStringLiteral("Scan a Folder\u2026"), QStringLiteral("folder"),
                                           /*isDefault=*/false, [this] { pickFolder(false); }, holder);
  folderButton_->setToolTip(QStringLiteral("Map any directory \u2014 starts at your home folder"));
  folderButton_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is built at the moment it is asked for, so its entry for the last folder map is up to
  // date.
  connect(folderButton_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { present(makeFolderMenu(), folderButton_->mapToGlobal(at)); });
  line->addWidget(folderButton_);
  line->addStretch(1);
  return holder;
}

// Points chipScroll_, note_, problem_ and tips_ at new widgets. The caller must then run
// rebuildChips(), refreshNote() and refreshPhase(), since chips, note and tips are not set to the
// current state here.
QWidget* VizChooserView::makeFooter() {
  auto* footer = new QWidget(this);
  auto* stack = new QVBoxLayout(footer);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  chipScroll_ = new VizChooserChipRow(footer);
  // The former row belongs to the footer being replaced; until rebuildChips() sets a new one,
  // chips() returns an empty list.
  chipRow_ = nullptr;
  stack->addWidget(chipScroll_);
  note_ = amberLine(footer);
  stack->addWidget(note_);
  problem_ = amberLine(footer);
  // The text lives in problemLine_, not in the label, so a problem shown before a rebuild is still
  // shown after it.
  problem_->setText(problemLine_);
  problem_->setVisible(!problemLine_.isEmpty());
  stack->addWidget(problem_);
  tips_ = new VizScanTipsRow(footer);
  tips_->setContentsMargins(0, 16, 0, 0);
  stack->addWidget(tips_);
  return footer;
}

// Makes the whole row anew from volumes_, skipping index 0, which the hero shows: three volumes
// give two chips. It also runs when the model's completed maps change, because a chip's results
// action is bound to a tree found here.
void VizChooserView::rebuildChips() {
  if (!model_ || !chipScroll_) return;
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);
  for (size_t i = 1; i < volumes_.size(); ++i) {
    const VolumeChoice& v = volumes_[i];
    VizChooserChip::Properties p;
    p.icon = v.icon;
    if (v.icon.isNull()) p.systemIcon = QStringLiteral("externaldrive");
    p.title = QString::fromStdString(v.name);
    p.detail = QString::fromStdString(v.kind + " \u00B7 " + Format::bytesPair(v.available, v.total) + " available");
    // Matches the volume's id exactly, so the path of a folder on the volume does not count as the
    // chip's own.
    p.owns = [id = v.id](const std::string& path) { return path == id; };
    p.menuURL = v.url;
    // What the volume's map measured, as Get Info on that map shows it;
    // without a map, the space in use that the volume itself reports,
    // which is what a map of it comes to (the walk and what it could not
    // reach).
    p.infoBytes = [model = model_, path = v.url.toLocalFile().toStdString(),
                   used = v.usedBytes()]() -> std::optional<int64_t> {
      if (VizNodePtr tree = model ? model->cachedRoot(path) : nullptr) return vizMeasuredFolderBytes(*tree);
      return used;
    };
    // The tree is looked up now and kept by the action, while infoBytes looks it up at each call.
    // Without a map, results stays unset.
    if (VizNodePtr tree = model_->cachedRoot(v.url.toLocalFile().toStdString())) {
      p.results = [model = model_, tree] {
        if (model) model->flipToViz(tree);
      };
    }
    p.scanTitle = QStringLiteral("Scan");
    p.scanAsAdminTitle = QString::fromUtf8(kScanAsAdministrator);
    // The model picks the road (the daemon, or the tool run as root).
    p.scanAsAdmin = [model = model_, v] {
      if (model) model->requestLegacyElevatedScan(v.url.toLocalFile().toStdString(), v.name, v.usedBytes());
    };
    p.action = [this, v] { scanVolume(v); };
    auto* chip = new VizChooserChip(*model_, std::move(p), row);
    // Chip menus take the same way as the folder menu, so options_.presentMenu receives both.
    chip->setMenuPresenter([this](std::unique_ptr<QMenu> menu, QPoint global) { present(std::move(menu), global); });
    chip->setReduceMotion(options_.hero.reduceMotion);
    line->addWidget(chip, 0, Qt::AlignVCenter);
  }
  chipRow_ = row;
  chipScroll_->setRow(row);
  // Two volumes are the least that give a chip; with fewer the row is empty and hidden.
  chipScroll_->setVisible(volumes_.size() >= 2);
}

std::vector<VizChooserChip*> VizChooserView::chips() const {
  std::vector<VizChooserChip*> out;
  if (!chipRow_) return out;
  QLayout* line = chipRow_->layout();
  for (int i = 0; i < line->count(); ++i) {
    // A layout item without a widget gives null here, which the cast passes on, so it is skipped.
    if (auto* chip = qobject_cast<VizChooserChip*>(line->itemAt(i)->widget())) out.push_back(chip);
  }
  return out;
}

// A running helper installation wins over the model's note; with neither, the text is empty and
// the line hides.
void VizChooserView::refreshNote() {
  if (!model_ || !note_) return;
  QString text;
  if (model_->installingHelper()) {
    text = QString::fromUtf8(kInstallingHelper);
  } else if (model_->helperNote()) {
    text = QString::fromStdString(*model_->helperNote());
  }
  note_->setText(text);
  note_->setVisible(!text.isEmpty());
}

void VizChooserView::refreshPhase() {
  if (!model_ || !tips_) return;
  tips_->setVisible(model_->phase().kind() == VizPhase::Kind::scanning);
}

// Asks isHidden() rather than isVisible(), so the answer holds even while the window itself is not
// on screen.
QString VizChooserView::noteText() const { return note_ && !note_->isHidden() ? note_->text() : QString(); }
QString VizChooserView::problemText() const {
  return problem_ && !problem_->isHidden() ? problem_->text() : QString();
}
bool VizChooserView::tipsShown() const { return tips_ && !tips_->isHidden(); }

// Walks the completed maps from the back and returns the first whose path is no listed volume's
// id. With volume "/" and completed maps "/home/u/Pictures" then "/", it passes over "/" and
// returns Pictures.
std::optional<std::pair<std::string, VizNodePtr>> VizChooserView::folderResult() const {
  if (!model_) return std::nullopt;
  std::set<std::string> volumeIDs;
  for (const VolumeChoice& v : volumes_) volumeIDs.insert(v.id);
  const auto& completed = model_->completed();
  for (auto entry = completed.rbegin(); entry != completed.rend(); ++entry) {
    if (!volumeIDs.count(entry->path)) return std::make_pair(entry->path, entry->root);
  }
  return std::nullopt;
}

std::vector<VizChooserView::MenuItem> VizChooserView::folderMenuItems() const {
  // The const_cast is needed because the entries call pickFolder(), which changes the view; the
  // guarded pointer covers entries that outlive it.
  QPointer<VizChooserView> self(const_cast<VizChooserView*>(this));
  std::vector<MenuItem> items;
  items.push_back({QString::fromUtf8(kChooseFolder), true, [self] {
                     if (self) self->pickFolder(false);
                   }});
  items.push_back({QString::fromUtf8(kChooseFolderAsAdministrator), true, [self] {
                     if (self) self->pickFolder(true);
                   }});
  if (const auto result = folderResult()) {
    const QString name = QString::fromStdString(lastPathComponent(result->first));
    items.push_back({QStringLiteral("Open ") + name + QStringLiteral(" Map"), true, [model = model_, root = result->second] {
                       if (model) model->flipToViz(root);
                     }});
  }
  return items;
}

std::unique_ptr<QMenu> VizChooserView::makeFolderMenu() const {
  auto menu = std::make_unique<QMenu>();
  for (const MenuItem& item : folderMenuItems()) {
    QAction* action = menu->addAction(vizMenuText(item.title));
    action->setEnabled(item.enabled);
    // Copies the action out of the item, since the list of items is gone once this method returns
    // while the menu lives on.
    QObject::connect(action, &QAction::triggered, menu.get(), [run = item.run] { run(); });
  }
  return menu;
}

// Takes over the menu: it passes either to options_.presentMenu or to itself, being deleted when
// it closes. popup() returns at once, so a menu still held by the unique_ptr would be destroyed
// while opening.
void VizChooserView::present(std::unique_ptr<QMenu> menu, QPoint global) const {
  if (options_.presentMenu) {
    options_.presentMenu(std::move(menu), global);
    return;
  }
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(global);
}

// A cancelled panel ends here without effect. The plain road goes on to request(), with its folder
// check; the elevated one goes straight to the model.
void VizChooserView::pickFolder(bool elevated) {
  const std::optional<std::string> chosen = options_.folderPanel ? options_.folderPanel(this, options_.home)
                                                                 : runSystemFolderPanel(this, options_.home);
  if (!chosen) return;
  if (!elevated) {
    request(*chosen);
    return;
  }
  // Root reads what this user cannot: the folder is not checked here. The
  // model picks the road (the daemon, or the tool run as root).
  if (!model_) return;
  const std::string name = *chosen == options_.home ? std::string("Home") : lastPathComponent(*chosen);
  // A volume passes its used bytes here; for a folder no such figure is known beforehand, hence
  // nullopt.
  model_->requestLegacyElevatedScan(*chosen, name, std::nullopt);
}

// Ignored unless the model is in its choose phase. A folder with a problem puts the message in the
// amber line and starts nothing; a good one clears an earlier message before its scan starts.
void VizChooserView::request(const std::string& path) {
  if (!model_ || model_->phase().kind() != VizPhase::Kind::choose) return;
  if (const std::optional<std::string> problem = ScanRootCheck::problem(path)) {
    problemLine_ = QString::fromStdString(ScanRootCheck::message(path, *problem));
  } else {
    problemLine_.clear();
  }
  if (problem_) {
    problem_->setText(problemLine_);
    problem_->setVisible(!problemLine_.isEmpty());
  }
  if (!problemLine_.isEmpty()) return;
  const std::string name = path == options_.home ? std::string("Home") : lastPathComponent(path);
  model_->startScan(path, name, std::nullopt, /*lean=*/false, /*silent=*/false);
}

void VizChooserView::scanVolume(const VolumeChoice& volume) {
  if (!model_) return;
  model_->pickVolume(volume.url.toLocalFile().toStdString(), volume.name, volume.usedBytes(), /*silent=*/false);
}

// The width is constant and the height follows the layout; with the fixed size policy the view is
// laid out at just this size.
QSize VizChooserView::sizeHint() const { return {kWidth, QWidget::sizeHint().height()}; }

// Tints two opposite corners behind the children. Each gradient ends in its own colour at zero
// alpha, and past its radius that last colour carries on, so filling the whole rectangle leaves no
// visible edge.
void VizChooserView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  const QColor blue = vizAccentBlue(0.1);
  QRadialGradient topLeading(QPointF(0, 0), 480);
  topLeading.setColorAt(0, blue);
  topLeading.setColorAt(1, QColor(blue.red(), blue.green(), blue.blue(), 0));
  painter.fillRect(rect(), topLeading);
  const QColor amber = QColor::fromRgbF(0.89f, 0.66f, 0.35f, 0.055f);
  QRadialGradient bottomTrailing(QPointF(width(), height()), 420);
  bottomTrailing.setColorAt(0, amber);
  bottomTrailing.setColorAt(1, QColor(amber.red(), amber.green(), amber.blue(), 0));
  painter.fillRect(rect(), bottomTrailing);
}

}  // namespace tw
