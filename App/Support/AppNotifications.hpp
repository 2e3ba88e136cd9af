// AppNotifications: the app's one notification centre, through which parts
// of the app that must not know each other talk: menus post commands that
// the window carries out, the results review asks the settings window for a tab, and
// so on.
//
// A notification is a name and an optional object: the names are the
// constants below (each string equals its identifier), the object is a
// command's or a tab's raw value text, or nothing. post() delivers
// synchronously, through the `posted` signal, to every receiver connected
// at that moment; receivers compare the name and read only the object,
// ignoring an object they do not understand.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace tw {

class AppNotifications final : public QObject {
  Q_OBJECT

 public:
  // Object: the raw value of a VizMenuCommand. Posted by the menu items,
  // observed by the flow's and the map's menu commands.
  static constexpr const char* twMenuCommand = "twMenuCommand";
  // Object: the raw value of a SettingsTab. Posted by the results review's
  // AI offer, observed by the settings window.
  static constexpr const char* twShowSettingsTab = "twShowSettingsTab";
  // No object. Posted when the exclusions change, observed by the name
  // rules tab.
  static constexpr const char* twExclusionsChanged = "twExclusionsChanged";
  // No object. Posted when the AI provider changes or consent is recorded,
  // observed by the map screen.
  static constexpr const char* twProviderChanged = "twProviderChanged";

  // The process's centre, made on first use.
  static AppNotifications& shared();

  explicit AppNotifications(QObject* parent = nullptr) : QObject(parent) {}

  void post(const QString& name, const QVariant& object = QVariant()) { emit posted(name, object); }

 signals:
  void posted(const QString& name, const QVariant& object);
};

}  // namespace tw
