/*
 * Sends each colour, from the palette or the fallback, through one grading lambda, so no path
 * returns an ungraded colour.
 */
#include "App/Scenes/SceneNodeStyle.hpp"

#include "App/Tree/VizModel.hpp"

namespace tw {

VizColorStyle sceneNodeStyle(const VizNode& node, VizPaletteContext* palette, bool resultsMode) {
  const auto grade = [&](VizRGB c) { return vizResultsGrade(c, node, resultsMode); };
  VizColorStyle out;
  if (palette) {
    const VizColorStyle s = palette->style(node);
    out.fill = grade(s.fill);
    // An accent the palette leaves out stays unset here; grading takes a plain colour, hence the
    // test first.
    if (s.ancestryAccent) out.ancestryAccent = grade(*s.ancestryAccent);
    if (s.contentAccent) out.contentAccent = grade(*s.contentAccent);
    return out;
  }
  out.fill = grade(vizBaseColor(node));
  if (VizModel::collapsedLooseCollection(node)) out.contentAccent = grade(vizFileCollectionGray);
  return out;
}

}  // namespace tw
