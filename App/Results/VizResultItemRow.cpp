/*
 * Lays out one plan item as a line of tick box, name, hover buttons, age and size, and passes the
 * user's actions on. The tick is not stored here: a click goes to the view model's
 * toggleExclusion(), and refresh() later reads the exclusion set back through included() and sets
 * box, ink and strike from it. Two static helpers hold the text rules, one for the age and one for
 * names that must be told apart within a list. Desktop actions run through the functions in env_,
 * which completed() has filled, so they are called without a test for empty ones.
 */
#include "App/Results/VizResultItemRow.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizPlanCheckbox.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Support/MenuText.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// The button shows a symbol and no text, so the tooltip doubles as the accessible name; without it
// a screen reader would have nothing to read out.
VizResultsButton* hoverButton(const QString& symbol, const QString& tooltip, std::function<void()> action,
                              QWidget* parent) {
  VizResultsButton::Look look;
  look.symbol = symbol;
  look.symbolPoints = 10;
  look.symbolWeight = QFont::Normal;
  look.ink = VizResultsInk::mutedGrey();
  auto* button = new VizResultsButton(QString(), look, std::move(action), parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

}  // namespace

// Works on a copy and replaces only the empty functions, so a caller can override one action and
// keep the defaults for the rest. Calling an empty std::function throws, which is why the
// constructor stores the completed copy.
VizResultRowEnvironment VizResultRowEnvironment::completed() const {
  VizResultRowEnvironment out = *this;
  if (!out.now) {
    out.now = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  if (!out.open) {
    out.open = [](const std::string& path) { vizOpenUrl(QUrl::fromLocalFile(QString::fromStdString(path))); };
  }
  if (!out.showInFileManager) out.showInFileManager = [](const std::string& path) { vizShowInFileManager(path); };
  if (!out.getInfo) {
    out.getInfo = [](const std::string& path, std::optional<int64_t> measuredBytes) {
      FinderGetInfo::show(path, measuredBytes);
    };
  }
  return out;
}

VizResultItemRow::VizResultItemRow(ResolvedItem item, CleanupGroup group, CleanupViewModel& vm, VizStageBridge* bridge,
                                   VizResultRowEnvironment environment, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      group_(std::move(group)),
      vm_(&vm),
      bridge_(bridge),
      env_(environment.completed()) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(0);

  checkbox_ = new VizPlanCheckbox(true, VizResultsInk::linkBlue(), [this] {
    if (vm_) vm_->toggleExclusion(group_, item_.path);
  }, this);
  line->addWidget(checkbox_, 0, Qt::AlignVCenter);
  line->addSpacing(7);

  const std::string& shown = vizCondensedName(vizLastComponent(item_.path));
  name_ = new VizElidedText(QString::fromStdString(shown), 11.5, QFont::Normal, vizWhite(0.85), Qt::ElideMiddle, this);
  name_->setToolTip(QString::fromStdString(item_.path));
  line->addWidget(name_, 0, Qt::AlignVCenter);
  line->addSpacing(4);
  line->addStretch(1);

  // The box for the hover buttons starts empty and hidden. A layout gives a hidden widget no room,
  // so name, age and size close up until the pointer arrives.
  hoverButtons_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(hoverButtons_);
  buttons->setContentsMargins(0, 0, 7, 0);
  buttons->setSpacing(7);
  hoverButtons_->hide();
  line->addWidget(hoverButtons_, 0, Qt::AlignVCenter);

  // The clock is read once, at construction; refresh() leaves the age text as it is.
  const double now = env_.now();
  age_ = vizResultsLabel(QString(), 10, QFont::Normal, VizResultsInk::slate(), false, this);
  if (const std::optional<std::string> age = ageString(item_.mtimeSec, now)) {
    age_->setText(QString::fromStdString(*age));
  } else {
    age_->hide();
  }
  line->addWidget(age_, 0, Qt::AlignVCenter);
  line->addSpacing(7);
  size_ = vizResultsLabel(vizBytesText(item_.bytes), 11, QFont::Normal,
                          VizResultsInk::paleGrey(), false, this);
  line->addWidget(size_, 0, Qt::AlignVCenter);

  // Sets the first tick, ink and strike-through, so it has to follow the creation of checkbox_ and
  // name_.
  refresh(group_);
}

VizResultItemRow::~VizResultItemRow() = default;

// Works in two passes: the first splits each path into components, last one first, and indexes the
// items by that last component; the second compares each item with its namesakes. For "/a/x/cache"
// and "/b/x/cache" the lists are {cache, x, a} and {cache, x, b}: two components are shared, so
// three are shown, "a/x/cache" and "b/x/cache". The views point into the paths of `items`, which
// must stay unchanged during the call.
std::vector<std::string> VizResultItemRow::shownNames(const std::vector<ResolvedItem>& items) {
  std::vector<std::vector<std::string_view>> parts;
  parts.reserve(items.size());
  std::unordered_map<std::string_view, std::vector<size_t>> byName;
  for (size_t i = 0; i < items.size(); ++i) {
    std::vector<std::string_view> components;
    std::string_view rest = items[i].path;
    while (!rest.empty()) {
      const size_t slash = rest.rfind('/');
      const std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      // Leading, doubled and trailing slashes yield empty components, which are dropped: "/a//b/"
      // gives {b, a}.
      if (!component.empty()) components.push_back(component);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
    parts.push_back(std::move(components));  // last component first
    if (!parts.back().empty()) byName[parts.back().front()].push_back(i);
  }
  std::vector<std::string> names(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<std::string_view>& mine = parts[i];
    // A path without components, such as "/" or an empty one, has no last name to show and stands
    // as it is. It was not entered in byName either.
    if (mine.empty()) {
      names[i] = items[i].path;
      continue;
    }
    // How many trailing components tell this item from its namesakes.
    size_t depth = 1;
    for (const size_t other : byName[mine.front()]) {
      if (other == i) continue;
      const std::vector<std::string_view>& theirs = parts[other];
      size_t shared = 0;
      while (shared < mine.size() && shared < theirs.size() && mine[shared] == theirs[shared]) ++shared;
      // One component beyond the shared ones tells the two apart, but no more can be shown than
      // the path has. With "/x/cache" beside "/a/x/cache" two are shared, so the shorter path
      // stops at min(3, 2) = 2 and shows "x/cache", while the longer one shows "a/x/cache".
      depth = std::max(depth, std::min(shared + 1, mine.size()));
    }
    // Only the last component is condensed; the folders put before it keep their full names.
    std::string shown = vizCondensedName(mine.front());
    for (size_t level = 1; level < depth; ++level) shown = std::string(mine[level]) + "/" + shown;
    names[i] = std::move(shown);
  }
  return names;
}

void VizResultItemRow::setShownName(const std::string& name) { name_->setText(QString::fromStdString(name)); }

// Each unit is cut by whole-number division and the limits are the last second of a range.
// 5,183,999 s is 59 full days, "59 d"; one second more is 60 days, "2 mo". 364 days give 364 / 30
// = "12 mo", and 400 days give 400 / 365, "1.1 y". A time in the future makes the difference
// negative, which falls under the first limit.
std::optional<std::string> VizResultItemRow::ageString(std::optional<int64_t> mtimeSec, double now) {
  if (!mtimeSec || *mtimeSec <= 0) return std::nullopt;
  const double difference = now - static_cast<double>(*mtimeSec);
  const int64_t seconds = static_cast<int64_t>(std::trunc(difference));
  if (seconds < 86'400) return std::string("today");
  const int64_t days = seconds / 86'400;
  if (seconds <= 5'183'999) return std::to_string(days) + " d";
  if (seconds <= 31'535'999) return std::to_string(days / 30) + " mo";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f y", static_cast<double>(days) / 365.0);
  return std::string(text);
}

// The model stores what is excluded, not what is ticked, so a group without an entry has all its
// items ticked. Once the view model is gone the row counts as ticked.
bool VizResultItemRow::included() const {
  if (!vm_) return true;
  const auto entry = vm_->excluded().find(group_.id());
  return entry == vm_->excluded().end() || entry->second.count(item_.path) == 0;
}

void VizResultItemRow::refresh(const CleanupGroup& group) {
  // Stored first, because included() looks the exclusions up by the id of group_.
  group_ = group;
  const bool on = included();
  checkbox_->setOn(on);
  name_->setInk(vizWhite(on ? 0.85 : 0.40));
  name_->setStrike(on ? std::nullopt : std::optional<QColor>(vizWhite(0.30)));
}

void VizResultItemRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  // The buttons are made on the first hover and then kept, so rows the pointer never reaches don't
  // carry them. They are created as a pair, so testing quickLook_ covers both.
  if (hovering_ && !quickLook_) {
    quickLook_ = hoverButton(QStringLiteral("eye"), QStringLiteral("Quick Look"), [this] { quickLook(); }, hoverButtons_);
    showInFinder_ = hoverButton(QStringLiteral("magnifyingglass"), QStringLiteral("Show in File Manager"),
                                [this] { env_.showInFileManager(item_.path); }, hoverButtons_);
    hoverButtons_->layout()->addWidget(quickLook_);
    hoverButtons_->layout()->addWidget(showInFinder_);
  }
  hoverButtons_->setVisible(hovering_);
}

void VizResultItemRow::quickLook() {
  if (bridge_) bridge_->setPreviewPath(item_.path);
}

// The menu has no parent, so the returned pointer is its only owner. "Get Info" receives a size
// only for a folder; for other items it gets nullopt.
std::unique_ptr<QMenu> VizResultItemRow::makeContextMenu() {
  auto menu = std::make_unique<QMenu>();
  const std::string path = item_.path;
  QPointer<VizResultItemRow> self(this);
  // Every entry copies what it needs: the row may be gone once the menu
  // has run (an exclusion rebuilds the list).
  menu->addAction(QStringLiteral("Open"), [open = env_.open, path] { open(path); });
  menu->addAction(QStringLiteral("Show in File Manager"), [show = env_.showInFileManager, path] { show(path); });
  menu->addAction(QStringLiteral("Quick Look"), [self] {
    if (self) self->quickLook();
  });
  // A folder's size as the plan measured it, the size the row shows.
  const std::optional<int64_t> measured = item_.isDir ? std::optional<int64_t>(item_.bytes) : std::nullopt;
  menu->addAction(QStringLiteral("Get Info"), [info = env_.getInfo, path, measured] { info(path, measured); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Copy Path"), [path] {
    // setText replaces whatever the clipboard held with this one text.
    QGuiApplication::clipboard()->setText(QString::fromStdString(path));
  });
  menu->addSeparator();
  menu->addAction(vizMenuText(QStringLiteral("Exclude & Never Suggest Again")), [self, path] {
    // The group is read from the row when the entry is chosen, so it is the one last given to
    // refresh(). If the row or its view model is gone by then, nothing happens.
    if (self && self->vm_) self->vm_->excludeForever(path, self->group_);
  });
  return menu;
}

void VizResultItemRow::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void VizResultItemRow::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

void VizResultItemRow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = makeContextMenu();
  // exec() runs its own event loop until the menu closes, and the row can go away in that time.
  // What follows uses the event and the local menu, no member of the row.
  menu->exec(event->globalPos());
  event->accept();
}

void VizResultItemRow::mousePressEvent(QMouseEvent* event) {
  // A click on the row's text belongs to the group row (it selects).
  event->ignore();
}

}  // namespace tw
