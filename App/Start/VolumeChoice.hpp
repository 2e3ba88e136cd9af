// VolumeChoice: one mounted volume offered on the start screen, and the
// order the screen lists them in.
//
// `id` is the mount point's path, the same string as `url`'s local path;
// it identifies the volume in lists, in the chips' ownership test and when
// the screen tells folder scans from volume scans. `total` is always above
// 0 (a volume without a capacity is not offered). `available` is what an
// ordinary user may still fill (the root reserve not counted), 0 when
// the volume reports nothing. The used bytes are not stored: every action
// computes usedBytes() at the moment it runs.
//
// The icon is the desktop theme's drive icon for the volume's sort
// (removable, network share, fixed disk); a theme without one leaves it
// null.
//
// sorted() orders a list stably: the volume at "/" first; then by name as
// a person would sort them (case ignored, digit runs compared as numbers);
// names that compare the same by path, byte-wise; equal paths keep their
// order.
#pragma once

#include <QIcon>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Platform/VolumeProvider.hpp"

namespace tw {

struct VolumeChoice {
  std::string id;
  QUrl url;
  std::string name;
  int64_t total = 0;
  int64_t available = 0;
  std::string kind;
  QIcon icon;  // null: the chip draws its drive symbol

  // max(0, total - available).
  int64_t usedBytes() const;

  // The choice for a listed volume, or nothing when its total is below 1.
  // A volume without a name is named by its mount point's last component.
  static std::optional<VolumeChoice> from(const VolumeInfo& volume);

  static std::vector<VolumeChoice> sorted(std::vector<VolumeChoice> volumes);
  // Whether `a` is listed before `b` by the rule above (never for equals).
  static bool before(const VolumeChoice& a, const VolumeChoice& b);
};

}  // namespace tw
