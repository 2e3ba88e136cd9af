// ensureQtApp(): the one QApplication of the test process, made on first use
// with an OpenGL 3.3 core default format. Tests that need no Qt never call
// it, so listing the tests needs no display.
#pragma once

class QApplication;

namespace tw::testing {

QApplication& ensureQtApp();

}  // namespace tw::testing
