/*
 * Turns a path into a filled preview window in two halves that meet in a queued call. showPath()
 * starts load(), which blanks the panel and hands a copy of the path to the global thread pool.
 * The finished content comes back to receive() on the main thread, and showContent() then puts it
 * on one of three stacked pages. The panel's path, content and generation counter are touched on
 * the main thread only, and the counter decides whether an arriving result still counts. The
 * user's ways of closing all end in closeEvent(), whose signal lets present() clear the bound
 * path.
 */
#include "App/Widgets/VizPreviewPanel.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/ByteCountFormat.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

namespace {

const QColor kPanelFill(30, 31, 38);
const QColor kPanelBorder(255, 255, 255, 36);
// Base colour of the palette, so the text view stands out as a darker well; the image and facts
// pages show the panel's own fill.
const QColor kWellFill(20, 21, 26);
constexpr int kIconSide = 128;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// "PNG image — 1.5 MB", as far as the facts go.
QString summaryOf(const VizPreviewContent& content) {
  // Parts that are unknown are left out rather than shown empty, so content without facts gives an
  // empty line unless it is a cut-off text. A cut-off text with a known size gives three parts:
  // kind, size and how much of the beginning is shown.
  QStringList parts;
  if (content.facts) {
    parts << fromStd(content.facts->kind);
    if (content.facts->bytes && !content.facts->isFolder)
      parts << fromStd(platform::fileStyleByteCount(*content.facts->bytes));
  }
  if (content.kind == VizPreviewContent::Kind::text && content.truncated)
    parts << QStringLiteral("first %1 shown").arg(fromStd(platform::fileStyleByteCount(VizPreviewContent::kHeadBytes)));
  return parts.join(QStringLiteral(" \u2014 "));
}

QIcon iconOf(const VizPreviewContent& content, const QStyle& style) {
  // Goes from the most exact icon to the least: the theme's icon for the type, its generic icon,
  // then the style's folder or file icon. A desktop without a matching theme icon ends at the last
  // step.
  QIcon icon = QIcon::fromTheme(content.iconName);
  if (icon.isNull() && !content.genericIconName.isEmpty()) icon = QIcon::fromTheme(content.genericIconName);
  if (icon.isNull()) {
    const bool folder = content.facts && content.facts->isFolder;
    icon = style.standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  return icon;
}

}  // namespace

// The image, scaled down to fit and centred; never enlarged.
class VizPreviewPanel::ImageView final : public QWidget {
 public:
  explicit ImageView(QWidget* parent) : QWidget(parent) {}

  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A null image leaves the page empty; load() relies on this to show a blank page while the
    // file is being read.
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Sizes here are logical pixels, so the image's own pixel ratio is divided out before
    // comparing with the widget. An image of 2048 by 1024 at ratio 1 in a view of 512 by 400 is
    // scaled to 512 by 256 and drawn at (0, 72).
    QSizeF size = image_.size().toSizeF() / image_.devicePixelRatio();
    if (size.width() > width() || size.height() > height()) size = size.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// Builds every page once; later loads only change their contents. The panel stays hidden until
// showPath() shows it.
VizPreviewPanel::VizPreviewPanel(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setObjectName(QStringLiteral("previewPanel"));
  // Set on the panel and inherited by its children, so the text view and its scroll bars turn dark
  // without style sheets of their own.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, kPanelFill);
  colours.setColor(QPalette::WindowText, vizWhite(0.92));
  colours.setColor(QPalette::Base, kWellFill);
  colours.setColor(QPalette::Text, vizWhite(0.86));
  colours.setColor(QPalette::Highlight, vizAccentBlue(0.6));
  // Scroll bars and buttons take their shades from these.
  colours.setColor(QPalette::Button, QColor(52, 53, 62));
  colours.setColor(QPalette::ButtonText, vizWhite(0.86));
  colours.setColor(QPalette::Light, QColor(72, 73, 84));
  colours.setColor(QPalette::Midlight, QColor(62, 63, 72));
  colours.setColor(QPalette::Mid, QColor(40, 41, 48));
  colours.setColor(QPalette::Dark, QColor(24, 25, 30));
  colours.setColor(QPalette::Shadow, QColor(10, 10, 12));
  setPalette(colours);

  titleBar_ = new QWidget(this);
  // Presses on the bar are caught in eventFilter(), which lets a plain QWidget act as the drag
  // handle without a subclass.
  titleBar_->installEventFilter(this);
  title_ = new QLabel(titleBar_);
  title_->setFont(vizFont(*this, 13, QFont::DemiBold));
  // File names may contain markup characters; as plain text, a name such as "<b>.txt" appears
  // literally instead of being taken for rich text.
  title_->setTextFormat(Qt::PlainText);
  subtitle_ = new QLabel(titleBar_);
  subtitle_->setFont(vizFont(*this, 11, QFont::Normal));
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 150);"));
  // A label that does not wrap otherwise asks for the full width of its text, and a long file name
  // would then force the window wider. With this minimum the text is cut off instead.
  for (QLabel* label : {title_, subtitle_}) label->setMinimumWidth(1);
  closeButton_ = new QToolButton(titleBar_);
  closeButton_->setObjectName(QStringLiteral("close"));
  closeButton_->setIcon(VizSymbols::icon(QStringLiteral("xmark"), vizWhite(0.8), 14));
  closeButton_->setAutoRaise(true);
  closeButton_->setToolTip(QStringLiteral("Close"));
  closeButton_->setFocusPolicy(Qt::NoFocus);
  // Goes through close() rather than hide(), because only closing reaches closeEvent() and so
  // emits closeRequested().
  connect(closeButton_, &QToolButton::clicked, this, &QWidget::close);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(14, 10, 8, 8);
  bar->addLayout(titles, 1);
  bar->addWidget(closeButton_, 0, Qt::AlignTop);

  image_ = new ImageView(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);

  factsPage_ = new QWidget(this);
  factsIcon_ = new QLabel(factsPage_);
  factsIcon_->setAlignment(Qt::AlignCenter);
  factsName_ = new QLabel(factsPage_);
  factsName_->setFont(vizFont(*this, 14, QFont::DemiBold));
  factsName_->setAlignment(Qt::AlignCenter);
  factsName_->setWordWrap(true);
  factsName_->setTextFormat(Qt::PlainText);
  factsDetails_ = new QLabel(factsPage_);
  // Rich text because showFacts() sets a table here; whatever comes from the file must therefore
  // be escaped first.
  factsDetails_->setTextFormat(Qt::RichText);
  factsDetails_->setAlignment(Qt::AlignCenter);
  factsDetails_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* facts = new QVBoxLayout(factsPage_);
  facts->addStretch(1);
  facts->addWidget(factsIcon_);
  facts->addSpacing(8);
  facts->addWidget(factsName_);
  facts->addSpacing(6);
  facts->addWidget(factsDetails_);
  facts->addStretch(1);

  auto* body = new QWidget(this);
  pages_ = new QStackedLayout(body);
  pages_->addWidget(factsPage_);
  pages_->addWidget(image_);
  pages_->addWidget(text_);

  auto* column = new QVBoxLayout(this);
  // Leaves one pixel free on each side for the border that paintEvent() draws; child widgets would
  // cover it otherwise.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(titleBar_);
  auto* padded = new QVBoxLayout;
  padded->setContentsMargins(12, 4, 12, 12);
  padded->addWidget(body, 1);
  column->addLayout(padded, 1);
  resize(sizeHint());
}

VizPreviewPanel::~VizPreviewPanel() = default;

QSize VizPreviewPanel::sizeHint() const { return {560, 460}; }

VizPreviewPanel* VizPreviewPanel::present(QWidget* owner, VizPathBinding path) {
  auto* panel = new VizPreviewPanel(owner);
  // Both lambdas below need the binding after this function has returned, so they share ownership
  // of it.
  auto binding = std::make_shared<VizPathBinding>(std::move(path));
  const QPointer<VizPreviewPanel> weak(panel);
  const auto follow = [weak, binding] {
    if (!weak) return;
    if (const VizPathBinding::Path shown = binding->get()) {
      weak->showPath(*shown);
    } else {
      // hide() sends no close event, so a path cleared from elsewhere does not come back as a
      // closeRequested().
      weak->hide();
    }
  };
  binding->observe(panel, follow);
  connect(panel, &VizPreviewPanel::closeRequested, panel, [binding] { binding->set(std::nullopt); });
  // Applies the path as it is now; a path set before the panel existed is shown at once.
  follow();
  return panel;
}

void VizPreviewPanel::showPath(const std::string& path) {
  // Content that has arrived is kept while the panel is hidden, so showing the same path again
  // needs no read. While a read is still pending there is no content yet, and a repeated call
  // starts a new read that replaces it.
  if (path != path_ || !content_) {
    path_ = path;
    load();
  }
  if (!isVisible()) {
    // Placed only when it appears: a panel the user has dragged away stays there when the path
    // changes.
    placeOverParent();
    show();
    raise();
  }
}

void VizPreviewPanel::load() {
  // Makes results of earlier reads stale. The old content is dropped right away too, so content()
  // is null until the new one arrives.
  const uint64_t generation = ++generation_;
  content_.reset();
  title_->setText(fromStd(lastPathComponent(path_)));
  subtitle_->clear();
  image_->setImage({});
  text_->clear();
  pages_->setCurrentWidget(image_);  // blank until the content arrives
  // The result goes through the application object, which outlives every
  // panel; the panel is looked up again on the main thread.
  QPointer<VizPreviewPanel> weak(this);
  // The task works on its own copies and does not touch the panel, which may change path or be
  // destroyed while the file is read. The pointer is only carried along here and tested in the
  // queued call.
  QThreadPool::globalInstance()->start([weak = std::move(weak), generation, path = path_]() mutable {
    VizPreviewContent content = VizPreviewContent::load(path);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::move(weak), generation, content = std::move(content)]() mutable {
          if (weak) weak->receive(generation, std::move(content));
        },
        Qt::QueuedConnection);
  });
}

void VizPreviewPanel::receive(uint64_t generation, VizPreviewContent content) {
  // With A read as generation 1 and B as 2, a late result for A carries 1 and is dropped. Going
  // from A to B and back to A drops the first A as well, since the number is compared and not the
  // path.
  if (generation != generation_) return;
  content_ = std::make_unique<VizPreviewContent>(std::move(content));
  showContent();
  // Comes last, so that listeners find both content() and the widgets already up to date.
  emit contentChanged();
}

void VizPreviewPanel::showContent() {
  // Needs content_ to be set; receive() does that just before the call.
  const VizPreviewContent& content = *content_;
  subtitle_->setText(summaryOf(content));
  // load() left the empty image page in front, so a kind without a case here would stay blank.
  switch (content.kind) {
    case VizPreviewContent::Kind::image:
      image_->setImage(content.image);
      pages_->setCurrentWidget(image_);
      break;
    case VizPreviewContent::Kind::text:
      text_->setPlainText(content.text);
      pages_->setCurrentWidget(text_);
      break;
    case VizPreviewContent::Kind::facts:
      showFacts();
      pages_->setCurrentWidget(factsPage_);
      break;
  }
}

void VizPreviewPanel::showFacts() {
  const VizPreviewContent& content = *content_;
  // The icon is asked for in logical pixels plus the screen's ratio, so at ratio 2 a 128 pixel
  // icon can use up to 256 device pixels and stay sharp.
  const qreal ratio = devicePixelRatioF();
  factsIcon_->setPixmap(iconOf(content, *style()).pixmap(QSize(kIconSide, kIconSide), ratio));
  // Reuses the name load() put in the title, which is there even when the item could not be
  // examined.
  factsName_->setText(title_->text());
  if (!content.facts) {
    factsDetails_->setText(QStringLiteral("<span style='color: rgba(255,255,255,150)'>This item can no longer be "
                                          "read.</span>"));
    return;
  }
  const ItemFacts& facts = *content.facts;
  // Values are escaped, keys are not, as they are literals in this function. Both are filled in by
  // one arg() call, so a folder name containing "%2" is not taken for a placeholder.
  const auto row = [](const QString& key, const QString& value) {
    return QStringLiteral("<tr><td align='right' style='color: rgba(255,255,255,140); padding-right: 8px'>%1</td>"
                          "<td>%2</td></tr>")
        .arg(key, value.toHtmlEscaped());
  };
  QString rows = row(QStringLiteral("Kind"), fromStd(facts.kind));
  // A folder without a known size gets no size row; a file always gets one, and sizeText() words
  // the unknown case.
  if (!facts.isFolder || facts.bytes) rows += row(QStringLiteral("Size"), fromStd(ItemFacts::sizeText(facts.bytes)));
  rows += row(QStringLiteral("Modified"), fromStd(ItemFacts::dateText(facts.modifiedSec)));
  rows += row(QStringLiteral("Where"), fromStd(facts.folder));
  if (facts.linkTarget) rows += row(QStringLiteral("Points to"), fromStd(*facts.linkTarget));
  factsDetails_->setText(QStringLiteral("<table>%1</table>").arg(rows));
}

void VizPreviewPanel::placeOverParent() {
  const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  QRect area = over && over->isVisible() ? over->frameGeometry() : QRect();
  // Falls back to the screen when there is no parent or its window is not visible. Without any
  // screen the position is left as it is.
  if (area.isEmpty()) {
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    area = screen->availableGeometry();
  }
  // Over a window at (100, 100) of 1200 by 800, a panel of 560 by 460 lands at (420, 270).
  QRect frame(QPoint(), size());
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

void VizPreviewPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Accepting lets Qt hide the window; the object is not deleted and can be shown again by
// showPath().
void VizPreviewPanel::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closeRequested();
}

void VizPreviewPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kPanelFill);
  painter.setPen(kPanelBorder);
  // A one pixel outline extends one pixel beyond the width and height given, so both are reduced
  // by one to keep the right and bottom edges inside the panel.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool VizPreviewPanel::eventFilter(QObject* watched, QEvent* event) {
  // The title bar stands in for the frame the window manager does not draw.
  if (watched == titleBar_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The window system carries out the move from here on. There is no handle before the native
    // window exists; the press is consumed either way.
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tw
