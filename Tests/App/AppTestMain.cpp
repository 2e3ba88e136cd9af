#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Leaks inside the system's GL driver, X client, D-Bus and font libraries,
// which keep process-lifetime caches; none of them is ours. OpenSSL's
// per-thread random state is listed too: background work the app detaches
// by design (index builds, loads) can still be running when a test's process
// exits, and its thread's state is then never freed. The core's own OpenSSL
// use is leak-checked by the core's tests. Compiled in so every way of
// running the tests gets them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\n"
         "leak:swrast_dri\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:libX11\n"
         "leak:libxcb\n"
         "leak:libfontconfig\n"
         "leak:libdbus\n"
         "leak:libcrypto\n";
}

// GCC 12's sanitizer runtime, when it tracks dynamic TLS, takes a block that
// happens to start at one page offset for one carrying the header old glibc
// versions wrote, and reads an address and a size from the words before it.
// The GL driver's threads allocate such blocks, so now and then the leak
// checker's tracer followed a wild pointer and crashed after every test had
// passed. Nothing of ours lives in dynamic TLS, so it need not be tracked.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
  // Window tests draw on the X server `make test` starts, with Mesa's
  // software renderer, so a machine's GPU never changes a pixel.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The tests' application object is never destroyed, so nothing else waits
  // for work handed to Qt's pool (preview loads, say); left running, it
  // meets Qt's static objects already gone at exit.
  if (QCoreApplication::instance() != nullptr) QThreadPool::globalInstance()->waitForDone();
#if defined(__SANITIZE_ADDRESS__)
  // Check for leaks now, while the GL driver's worker threads sit idle: the
  // check that would otherwise run at exit can meet them being torn down by
  // the driver's own exit handlers, and the checker itself then crashes.
  __lsan_do_leak_check();
#endif
  return result;
}
