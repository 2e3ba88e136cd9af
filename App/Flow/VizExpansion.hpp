// VizExpansion: one growth of the window from the chooser card to the map,
// carried by the flow model's expanding phase so that the placeholder can
// be sized from it and a late completion of an older growth is known by
// its id.
//
// Frames are outer window frames in screen coordinates; content sizes are
// the frames less the title bar.
#pragma once

#include <QRect>
#include <QSize>
#include <QUuid>

#include "App/Tree/VizNode.hpp"

namespace tw {

struct VizExpansion {
  QUuid id;
  VizNodePtr root;  // the tree the map will show
  QRect sourceFrame;
  QSize sourceContentSize;
  QRect targetFrame;
  QSize targetContentSize;
  // Whether the toolkit grows the window around its centre by itself. Qt
  // has no such road here, so the window frame is always animated and this
  // stays false.
  bool usesNativeCenterAnchor = false;
};

}  // namespace tw
