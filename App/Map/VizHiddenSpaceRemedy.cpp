/*
 * Builds a fixed-width panel once, in the constructor, from the Inputs handed in; the breakdown
 * box alone is filled later and stays hidden until setBreakdown() has lines for it. startLoading()
 * runs the loader on a pool thread with copies of its arguments and posts the result to the main
 * thread, where a QPointer tells whether the panel still lives. The buttons and the Return key all
 * end in close(), which dismisses the panel first and then runs the follow-up action, if there is
 * one. The static text functions depend on their arguments alone.
 */
#include "App/Map/VizHiddenSpaceRemedy.hpp"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

constexpr int kPadding = 24;
constexpr double kCorner = 14;
constexpr int kBlockGap = 18;

QString bytesText(int64_t bytes) { return QString::fromStdString(RankedRows::formatBytes(bytes)); }

QLabel* textLabel(QWidget* parent, const QString& text, double points, QFont::Weight weight, const QColor& ink,
                  bool wraps) {
  auto* label = new QLabel(text, parent);
  label->setFont(vizFont(*label, points, weight, label->font()));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ink);
  label->setPalette(palette);
  label->setWordWrap(wraps);
  // Folder names from disk end up in these labels; as plain text, a name such as "<b>x</b>" shows
  // as written instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Trailing slashes go first, since otherwise nothing would follow the last slash: "/srv/data//"
// becomes "/srv/data" and gives "data". A path without any slash is returned whole.
QString folderNameText(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
}

// The box behind the breakdown's lines: white at 5%, corner 8.
class BreakdownBox final : public QWidget {
 public:
  explicit BreakdownBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(vizWhite(0.05));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

VizHiddenSpaceRemedy::VizHiddenSpaceRemedy(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setFixedWidth(kWidth);
  // Lets the panel itself hold the keyboard focus, so that keyPressEvent() gets Return even when
  // no button is focused.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground, false);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  setGraphicsEffect(shadow);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout_->setSpacing(0);

  title_ = textLabel(this, title(in_.bytes), 17, QFont::DemiBold, Qt::white, true);
  layout_->addWidget(title_);
  layout_->addSpacing(6);
  explanation_ = textLabel(this, explanation(in_.bytes), 12.5, QFont::Normal, vizWhite(0.68), true);
  layout_->addWidget(explanation_);

  box_ = new BreakdownBox(this);
  boxLayout_ = new QVBoxLayout(box_);
  boxLayout_->setContentsMargins(10, 10, 10, 10);
  boxLayout_->setSpacing(4);
  layout_->addSpacing(12);
  layout_->addWidget(box_);
  box_->hide();

  // Shared by both remedy buttons. It hands close() a reference to the member
  // in_.includeOtherAccounts, read at the click, not a copy made here.
  auto adminScan = [this] { close(in_.includeOtherAccounts); };
  // The two blocks are decided separately: with no refused folders and an ordinary scan only the
  // accounts block is built, and after an administrator scan neither is. A block not built leaves
  // its pointer and its button null, which showsFoldersBlock() and showsAccountsBlock() rely on.
  if (in_.unreadableCount >= 1 && !in_.scannedAsAdministrator) {
    layout_->addSpacing(kBlockGap);
    foldersBlock_ = remedy(QStringLiteral("Let Quillmoor read your folders"),
                           foldersDetail(in_.unreadableCount, in_.unreadable), QStringLiteral("Scan as Administrator"),
                           foldersButton_, adminScan);
    layout_->addWidget(foldersBlock_);
  }
  if (!in_.scannedAsAdministrator) {
    layout_->addSpacing(kBlockGap);
    accountsBlock_ = remedy(QStringLiteral("Include other user accounts"),
                            QStringLiteral("Files belonging to other people on this computer can only be measured "
                                           "with an administrator's permission. Most computers have just one "
                                           "account, in which case this changes nothing."),
                            QStringLiteral("Include other accounts"), accountsButton_, adminScan);
    layout_->addWidget(accountsBlock_);
  }

  layout_->addSpacing(kBlockGap);
  auto* doneRow = new QHBoxLayout();
  doneRow->addStretch(1);
  done_ = new QPushButton(QStringLiteral("Done"), this);
  done_->setDefault(true);
  connect(done_, &QPushButton::clicked, this, [this] { close(nullptr); });
  doneRow->addWidget(done_);
  layout_->addLayout(doneRow);

  startLoading();
}

VizHiddenSpaceRemedy::~VizHiddenSpaceRemedy() = default;

QString VizHiddenSpaceRemedy::title(int64_t bytes) {
  // Below 1 means "no amount". explanation() and startLoading() use the same limit, so title, text
  // and breakdown agree; change all three together.
  if (bytes < 1) return QStringLiteral("What Quillmoor couldn't measure");
  return QStringLiteral("System Data \u00B7 ") + bytesText(bytes);
}

QString VizHiddenSpaceRemedy::explanation(int64_t bytes) {
  if (bytes < 1) {
    return QStringLiteral(
        "Folders this user cannot read aren't in the map, and their size isn't known \u2014 a folder scan "
        "has no volume total to measure the gap against, so nothing here is guessed.");
  }
  return QStringLiteral(
      "Contains primarily files and data used by the system, such as log files, caches, VM files, and other runtime "
      "system resources. The contents are managed by the system, and the category varies in size depending on the "
      "current state of your computer.");
}

QString VizHiddenSpaceRemedy::compositionLabel(const Breakdown& breakdown) {
  // Must come first: the count means something only when it is known. A known count of 0 drops
  // snapshots from the label, and 2 gives "Snapshots (2), metadata & unreadable folders".
  if (!breakdown.snapshotCountKnown) return QStringLiteral("Filesystem metadata, possibly snapshots & unreadable folders");
  if (breakdown.snapshotCount < 1) return QStringLiteral("Filesystem metadata & unreadable folders");
  return QStringLiteral("Snapshots (") + QString::number(breakdown.snapshotCount) +
         QStringLiteral("), metadata & unreadable folders");
}

QString VizHiddenSpaceRemedy::purgeableLabel() {
  return QStringLiteral("Purgeable \u2014 counted as available, not System Data");
}

// The count and the list are independent, so the sentence can speak of 12 folders while naming
// three. Paths "/a/x/", "/b/y", "/c/z" and "/d/w" give ", including x, y, z"; an empty list leaves
// that part out. The last sentence follows the count, "it" for exactly 1 and "them" otherwise.
QString VizHiddenSpaceRemedy::foldersDetail(int64_t count, const std::vector<std::string>& unreadable) {
  QStringList names;
  for (size_t i = 0; i < std::min<size_t>(3, unreadable.size()); ++i) names << folderNameText(unreadable[i]);
  QString sentence = QString::fromStdString(countText(count, "folder was", "folders were")) + QStringLiteral(" refused");
  if (!names.isEmpty()) sentence += QStringLiteral(", including ") + names.join(QStringLiteral(", "));
  return sentence + (count == 1 ? QStringLiteral(". This user cannot read it; a scan as administrator can.")
                                : QStringLiteral(". This user cannot read them; a scan as administrator can."));
}

// The new button is written through `made` into the caller's member. The click is connected with
// the block as context, so the action cannot run once the block is destroyed.
QWidget* VizHiddenSpaceRemedy::remedy(const QString& title, const QString& detail, const QString& button,
                                      QPushButton*& made, std::function<void()> action) {
  auto* block = new QWidget(this);
  auto* stack = new QVBoxLayout(block);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(5);
  stack->addWidget(textLabel(block, title, 13, QFont::DemiBold, vizWhite(0.92), true));
  stack->addWidget(textLabel(block, detail, 11.5, QFont::Normal, vizWhite(0.60), true));
  stack->addSpacing(3);
  made = new QPushButton(button, block);
  made->setFont(vizFont(*made, 12, QFont::Normal, made->font()));
  made->setEnabled(static_cast<bool>(in_.includeOtherAccounts));
  connect(made, &QPushButton::clicked, block, std::move(action));
  auto* row = new QHBoxLayout();
  row->addWidget(made);
  row->addStretch(1);
  stack->addLayout(row);
  return block;
}

void VizHiddenSpaceRemedy::close(const std::function<void()>& then) {
  // Both calls may take this panel down; keep what they need.
  const std::function<void()> dismiss = in_.dismiss;
  // `then` may refer to a member of in_, which dies with the panel if dismiss() deletes it, hence
  // the copy. From the dismiss() call on, nothing here may touch a member.
  const std::function<void()> next = then;
  if (dismiss) dismiss();
  if (next) next();
}

void VizHiddenSpaceRemedy::startLoading() {
  if (in_.bytes < 1) return;
  BreakdownLoader load = in_.loadBreakdown ? in_.loadBreakdown : BreakdownLoader(&VolumeAccounting::hiddenBreakdown);
  QPointer<VizHiddenSpaceRemedy> self(this);
  // Root path, byte count and loader are captured by value, so the worker never reads the panel,
  // which may be destroyed while the load runs.
  QThreadPool::globalInstance()->start([self, load = std::move(load), root = in_.rootPath, bytes = in_.bytes] {
    Breakdown result = load(root, bytes);
    // Posted to the application object because the panel may be gone by now. The check of `self`
    // and the call run together on the main thread, where widgets are destroyed, so the panel
    // cannot vanish between them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result] {
          if (self) self->setBreakdown(result);
        },
        Qt::QueuedConnection);
  });
}

void VizHiddenSpaceRemedy::setBreakdown(Breakdown breakdown) {
  breakdown_ = breakdown;
  lines_.clear();
  lines_.push_back({compositionLabel(breakdown), bytesText(breakdown.hiddenBytes), false});
  if (breakdown.purgeableBytes > 0) lines_.push_back({purgeableLabel(), bytesText(breakdown.purgeableBytes), true});

  // Empties the box so that a second call replaces the lines instead of adding to them. The labels
  // are children of box_, not of their row, so deleting a layout item would leave them on screen;
  // each is deleted explicitly before its item.
  while (QLayoutItem* item = boxLayout_->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* inner = row->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item;
  }
  for (const Line& line : lines_) {
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    // Stretch 1 gives the label the width the value leaves over. The label wraps there, while the
    // value stays on one line.
    row->addWidget(textLabel(box_, line.label, 11.5, QFont::Normal, vizWhite(line.dimmed ? 0.42 : 0.60), true), 1,
                   Qt::AlignBaseline);
    QLabel* value = textLabel(box_, line.value, 11.5, QFont::DemiBold, vizWhite(line.dimmed ? 0.50 : 0.85), false);
    row->addWidget(value, 0, Qt::AlignBaseline);
    boxLayout_->addLayout(row);
  }
  box_->show();
  // The filled box makes the panel taller, so a layout around it has to ask for sizeHint() again.
  updateGeometry();
}

QSize VizHiddenSpaceRemedy::sizeHint() const { return {kWidth, heightForWidth(kWidth)}; }

std::vector<VizHiddenSpaceRemedy::Line> VizHiddenSpaceRemedy::breakdownLines() const { return lines_; }

bool VizHiddenSpaceRemedy::showsFoldersBlock() const { return foldersBlock_ != nullptr; }

bool VizHiddenSpaceRemedy::showsAccountsBlock() const { return accountsBlock_ != nullptr; }

QString VizHiddenSpaceRemedy::titleText() const { return title_->text(); }

QString VizHiddenSpaceRemedy::explanationText() const { return explanation_->text(); }

void VizHiddenSpaceRemedy::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.10f));
  painter.setPen(QPen(vizWhite(0.12), 1));
  // The 1-wide pen is centred on the outline; the half-unit inset keeps the whole stroke inside
  // the widget, covering 0 to 1 at the left edge instead of -0.5 to 0.5.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
}

void VizHiddenSpaceRemedy::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    close(nullptr);
    return;
  }
  // Other keys go to the base class, which leaves those it does not use to the parent widget.
  QWidget::keyPressEvent(event);
}

}  // namespace tw
