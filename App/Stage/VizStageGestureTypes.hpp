// The records the stage publishes about a press in progress, for the map's
// overlays: the label that follows a dragged map element, and the denial
// of a press on something that may not be deleted.
#pragma once

#include <QPointF>
#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// While a drag runs: the dragged node's display name and bytes, the
// pointer, and where the dragged label sits (absent when the scene places
// none).
struct VizDragState {
  std::string nodeName;
  int64_t bytes = 0;
  QPointF location;
  std::optional<QPointF> corner;
};

// A press on a protected node lasted long enough to be refused. `seq`
// differs for every denial, so two denials of one node are two changes.
struct VizDeniedState {
  std::string name;
  int64_t seq = 0;

  friend bool operator==(const VizDeniedState&, const VizDeniedState&) = default;
};

}  // namespace tw
