// The records of the radial scene's deletion and drag effects: a hold to
// delete (charge, then burst), the flight of a dropped orb into the Trash,
// and a drag of an orb with its visible subtree hanging on tendons.
//
// All positions are view points; effect times are seconds on the effect's
// own clock T, which the frame update advances by the limited frame step.
// The random dust and debris are drawn once when an effect is prepared, so
// every frame only evaluates closed-form motion. Private to the radial scene.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizRGB.hpp"

namespace tw::radial {

// One particle of a burst: a unit direction, speed and size, how far its
// colour is pulled towards a hot colour, its angular drift and twinkle.
struct Debris {
  float dx = 0, dy = 0, sp = 0, sz = 0, tint = 0, swirl = 0, tw = 0;
};

// A displayed descendant of the effect's target.
struct FxSub {
  float x = 0, y = 0, r = 0, a = 0;
  VizRGB col;
  std::string key, pk;  // own key, parent's key
  int64_t d = 0;
  float w = 0;        // width of the link to its parent
  int64_t par = -1;   // parent's index in subs; -1: the target
  float tA = 0;       // reached by the charge front
  float tDie = 1e9f;  // reached by the death front (or, in a flight, the sink)
  std::vector<Debris> dust;
};

// One deletion effect: a charge, its burst, or the flight of a drop.
struct FxCtx {
  VizNodePtr node;
  float x = 0, y = 0, r = 0, a = 0;
  int64_t d = 0;
  std::string key;
  VizRGB col;
  std::array<float, 2> C{0, 0};
  std::array<float, 4> rings{0, 0, 0, 0};
  std::vector<FxSub> subs;
  float k = 0;              // last charge level
  float pX = 0, pY = 0;     // anchor of the target's own link
  float pW = 0;             // and its width
  float T = 0;              // effect clock
  bool fired = false;
  float bs = 1;  // speed factor
  bool rel = false;  // the completion has been called
  float tA = 0, tFin = 0, tRel = 0, tEnd = 0;
  float shR = 0;  // final radius of the target's shock ring
  std::vector<Debris> deb;
  std::optional<std::array<float, 2>> spool;  // sink point of a flight into the Trash
  std::function<void()> completion;
};

// A dragged descendant on its tendon.
struct DragKid {
  std::string key, pk;
  int64_t par = -1;  // parent's index in kids; -1: the dragged orb
  int64_t d = 0;
  float x = 0, y = 0, vx = 0, vy = 0;
  float r = 0, w = 0;
  VizRGB col;
  float homeX = 0, homeY = 0;
  float restDX = 0, restDY = 0, restLen = 0;
  float sagSign = 1, phase = 0;
};

// One drag of an orb towards the Trash.
struct DragCtx {
  VizNodePtr node;
  std::string key;
  int64_t d = 0;
  float r = 0, w = 0;
  VizRGB col;
  float homeX = 0, homeY = 0;
  float parX = 0, parY = 0;  // where its tendon hangs from
  float snapT = 0;           // scene time the drag began
  float grabDX = 0, grabDY = 0;
  std::unordered_map<std::string, int64_t> kidAt;
  float x = 0, y = 0;
  float targetX = 0, targetY = 0;
  std::vector<DragKid> kids;
  bool returning = false;
};

}  // namespace tw::radial
