/*
 * Drives one preview path through a bridge, a panel and a click catcher. A write on the bridge has
 * to reach both widgets, and closing the panel has to travel back and clear the path. The last
 * part destroys the bridge while bindings to it remain.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizPathBinding.hpp"
#include "App/Widgets/VizPreviewDismiss.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"

namespace tw {
namespace {

// The map screen binds the preview panel and the outside-click dismissal to
// the bridge's preview path in one line each.
TEST(StagePreviewBinding, TheBridgesPreviewPathDrivesThePanelAndTheDismissal) {
  testing::ensureQtApp();
  auto bridge = std::make_unique<VizStageBridge>();
  QWidget screen;
  // Reads the bridge pointer anew at each call, so the call after reset() builds a binding on
  // null.
  const auto binding = [&] {
    return VizPathBinding::of(bridge.get(), &VizStageBridge::previewPath, &VizStageBridge::setPreviewPath,
                              &VizStageBridge::previewPathChanged);
  };
  VizPreviewPanel* panel = VizPreviewPanel::present(&screen, binding());
  VizOutsideClickCatcher* catcher = dismissPreviewOnOutsideClick(&screen, binding());

  bridge->setPreviewPath("/");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->path(), "/");
  EXPECT_TRUE(catcher->monitoring());

  panel->close();
  EXPECT_EQ(bridge->previewPath(), std::nullopt) << "closing the panel clears the bridge's path";
  EXPECT_FALSE(catcher->monitoring());

  bridge->setPreviewPath("/");
  // The path was set again just before, so the panel is open and its close() has a change to
  // write.
  bridge.reset();
  const VizPathBinding orphan = binding();
  EXPECT_EQ(orphan.get(), std::nullopt) << "a binding outliving its bridge reads nothing";
  panel->close();  // and writes nowhere
}

}  // namespace
}  // namespace tw
