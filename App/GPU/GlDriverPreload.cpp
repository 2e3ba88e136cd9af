/*
 * Loads the GL driver early through one GLX query on a worker thread, which wait() later joins.
 * The statics need no lock, as the worker touches only the display it was given.
 */
#include "App/GPU/GlDriverPreload.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <thread>

#if QT_CONFIG(xcb)
#include <GL/glx.h>
#endif

namespace tw {

namespace {

std::thread* preloadWorker = nullptr;
bool preloadAsked = false;
bool preloadRan = false;

}  // namespace

void GlDriverPreload::start() {
  if (preloadAsked) return;
  preloadAsked = true;
#if QT_CONFIG(xcb)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return;
  // Qt's X11 platform has made Xlib thread-safe (XInitThreads).
  preloadRan = true;
  preloadWorker = new std::thread([display] { glXQueryExtensionsString(display, DefaultScreen(display)); });
  qAddPostRoutine(wait);
#endif
}

void GlDriverPreload::wait() {
  // Null before start() and after the first join, so repeated calls, including the one at
  // teardown, return at once.
  if (!preloadWorker) return;
  preloadWorker->join();
  delete preloadWorker;
  preloadWorker = nullptr;
}

bool GlDriverPreload::started() { return preloadRan; }

}  // namespace tw
