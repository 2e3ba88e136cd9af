// GlDriverPreload: the OpenGL driver loaded on a thread of its own while
// the app starts, so that the first context the main thread makes (the
// probe of GlContextProbe.hpp) no longer pays for loading it. Mesa's
// software renderer brings LLVM with it; that load and the driver's start
// are most of the probe's time.
//
// On X11 the worker asks GLX for the default screen's extensions, which
// makes the GL library set up the display and start its driver; on other
// platforms start() does nothing.
//
//   start()  once the QGuiApplication exists; later calls do nothing
//   wait()   before the main thread's first GL call: two threads setting
//            up one GLX display at once would both load the driver
//
// The worker is waited for while the application is torn down, before its
// display closes. Main thread only.
#pragma once

namespace tw {

class GlDriverPreload final {
 public:
  GlDriverPreload() = delete;

  static void start();
  static void wait();
  // Whether start() found a display to load the driver for.
  static bool started();
};

}  // namespace tw
