// glCoreContextAvailable: whether this display gives the app an OpenGL 3.3
// core context with the functions the GPU layer calls. Asked once, before
// any stage exists, so that a machine that cannot draw the map says so
// instead of showing an empty stage. Makes and drops a context on an
// offscreen surface; main thread only, with a QGuiApplication.
#pragma once

namespace tw {

bool glCoreContextAvailable();

}  // namespace tw
