#include <gtest/gtest.h>

#include <cstdlib>

// Leaks inside the system's GL driver, X client, D-Bus and font libraries,
// which keep process-lifetime caches; none of them is ours. Compiled in so
// every way of running the tests gets them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\n"
         "leak:swrast_dri\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:libX11\n"
         "leak:libxcb\n"
         "leak:libfontconfig\n"
         "leak:libdbus\n";
}

int main(int argc, char** argv) {
  // Window tests draw on the X server `make test` starts, with Mesa's
  // software renderer, so a machine's GPU never changes a pixel.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
