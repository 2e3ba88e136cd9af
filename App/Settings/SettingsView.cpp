/*
 * Builds the settings pages once over one resolved environment, each in its own scroll area, and
 * brings a tab to the front when another screen asks for it. A request arrives either as a stored
 * value read at show time or as a notification; both end in setTab(). The tab widget's current
 * index is the only record of the selected tab.
 */
#include "App/Settings/SettingsView.hpp"

#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "App/Settings/ExclusionsSettingsView.hpp"
#include "App/Settings/GeneralSettingsView.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Widgets/VizSymbols.hpp"

namespace tw {
namespace {

// A tab's page: the tab itself, scrolling when the desktop's fonts make it
// taller than the window rather than squeezing its rows.
QScrollArea* page(QWidget* tab, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Ownership of the tab passes from the tab widget to the scroll area here.
  area->setWidget(tab);
  return area;
}

}  // namespace

SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(kWidth, kHeight);
  const SettingsEnvironment resolved = environment.resolved();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(true);
  const QColor ink = palette().color(QPalette::WindowText);
  general_ = new GeneralSettingsView(resolved, tabs_);
  rules_ = new ExclusionsSettingsView(resolved, tabs_);
  provider_ = new ProviderSettingsView(resolved, tabs_);
  // Tabs must be added in the numeric order of SettingsTab, because tab() and setTab() cast
  // directly between enum value and index.
  tabs_->addTab(page(general_, tabs_), VizSymbols::icon(u"gearshape", ink), QStringLiteral("General"));
  tabs_->addTab(page(rules_, tabs_), VizSymbols::icon(u"eye.slash", ink), QStringLiteral("Rules"));
  tabs_->addTab(page(provider_, tabs_), VizSymbols::icon(u"key", ink), QStringLiteral("Provider"));
  layout->addWidget(tabs_);
  setTab(SettingsTab::general);

  connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name, const QVariant& object) {
    if (name != QLatin1StringView(AppNotifications::twShowSettingsTab)) return;
    SettingsTabRequest::pending.reset();
    if (object.typeId() != QMetaType::QString) return;
    if (const auto tab = settingsTabFromRawValue(object.toString().toStdString())) setTab(*tab);
  });
}

SettingsTab SettingsView::tab() const { return static_cast<SettingsTab>(tabs_->currentIndex()); }

void SettingsView::setTab(SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore from minimised, and
  // leave both the tab and the request untouched.
  if (event->spontaneous()) return;
  if (const auto pending = SettingsTabRequest::pending) {
    // The local copy keeps the value, so clearing the shared request first loses nothing.
    SettingsTabRequest::pending.reset();
    setTab(*pending);
  }
}

}  // namespace tw
