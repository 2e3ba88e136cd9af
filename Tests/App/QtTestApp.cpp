/*
 * Makes the Qt application object on the first call and returns that same one afterwards.
 */
#include "App/QtTestApp.hpp"

#include <QApplication>
#include <QSurfaceFormat>

namespace tw::testing {

QApplication& ensureQtApp() {
  static QApplication* app = [] {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    // QApplication keeps references to these, so they must live as long.
    static int argc = 1;
    static char name[] = "tw_app_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace tw::testing
