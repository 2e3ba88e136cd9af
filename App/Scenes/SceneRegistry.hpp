// registerScenes: the app's scenes made known to the stage. Each scene's
// renderer factory goes into `table`, together with the shader library
// that holds every scene's functions, so the stage below never names a
// scene. The app calls it once at start-up with VizRendererFactories::shared().
#pragma once

#include "App/Stage/VizRendererFactories.hpp"

namespace tw {

void registerScenes(VizRendererFactories& table);

}  // namespace tw
