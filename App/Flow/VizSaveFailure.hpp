// VizSaveFailure: a scan's map that was shown but could not be saved as
// the last map: which map, the folder it was to be saved in, the system's
// error, and the last saved map that stays in its place. The flow model
// publishes it (saveFailure()) once the landing of the shown map's
// snapshot failed; the map's note card and every control that needs the
// saved map (the AI button, "Find Duplicates", their menu items) say it
// with the texts below, and no other reason while it holds for their map.
//
// A failure without an errno (the system gave none) still says what went
// wrong, in general words. Plain values; any thread.
#pragma once

#include <optional>
#include <string>

namespace tw {

struct VizSaveFailure {
  std::string scanRoot;  // the map that was not saved
  std::string folder;    // where it was to be saved
  int error = 0;         // the failing call's errno; 0: none known
  // The folder the last saved map maps, which stays the last map; nothing
  // when no map was saved before.
  std::optional<std::string> keptRoot;
  // What the errno cannot say, when known: the link on the way to the
  // folder that is not followed, and why (Platform/RealFolder), said in
  // place of the errno's words.
  std::string detail;

  // Why, in a user's words: "no space left on the device" for ENOSPC,
  // "permission denied" for EACCES and EPERM, "the disk is read-only",
  // "the disk quota is used up", "another program held the map's lock"
  // (EWOULDBLOCK), "a folder is in the way" (EISDIR), "another file is in
  // the way" (EEXIST); the system's own text for an errno with no words
  // here, "the file couldn't be written" for 0.
  static std::string reason(int error);
  // detail, or reason(error) without one.
  std::string why() const { return detail.empty() ? reason(error) : detail; }

  // The map's card: "This map couldn't be saved in <folder>: <why>."
  // and which saved map stays.
  std::string note() const;
  // Every control that needs the saved map: "Needs a saved map, and this
  // one couldn't be saved in <folder>: <why>."
  std::string tooltip() const;

  friend bool operator==(const VizSaveFailure&, const VizSaveFailure&) = default;
};

}  // namespace tw
