/*
 * Rehearses what drawing needs: creates a 3.3 core context, makes it current on a throwaway
 * offscreen surface and resolves its functions, answering false at the first step that fails.
 */
#include "App/GPU/GlContextProbe.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include "App/GPU/GlDriverPreload.hpp"

namespace tw {

bool glCoreContextAvailable() {
  // The driver may still be loading on the launch's preload thread.
  GlDriverPreload::wait();
  QSurfaceFormat wanted = QSurfaceFormat::defaultFormat();
  wanted.setVersion(3, 3);
  wanted.setProfile(QSurfaceFormat::CoreProfile);
  QOpenGLContext context;
  context.setFormat(wanted);
  if (!context.create()) return false;
  // create() may succeed with another version or profile than requested, so the format actually
  // obtained decides.
  const QSurfaceFormat got = context.format();
  if (got.version() < qMakePair(3, 3) || got.profile() != QSurfaceFormat::CoreProfile) return false;
  QOffscreenSurface surface;
  surface.setFormat(got);
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
  auto* functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
  const bool usable = functions && functions->initializeOpenGLFunctions();
  context.doneCurrent();
  return usable;
}

}  // namespace tw
