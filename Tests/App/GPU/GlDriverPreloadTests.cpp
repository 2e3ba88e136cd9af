/*
 * Calls the GL driver preload's wait and start repeatedly, around creating the Qt application,
 * then checks that the context probe still succeeds.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "App/GPU/GlContextProbe.hpp"
#include "App/GPU/GlDriverPreload.hpp"
#include "App/QtTestApp.hpp"

namespace tw {
namespace {

TEST(GlDriverPreload, StartsOnceOnX11AndLeavesTheProbeWorking) {
  GlDriverPreload::wait();  // nothing to wait for yet
  testing::ensureQtApp();
  GlDriverPreload::start();
  GlDriverPreload::start();
  // On a platform other than xcb, started() must stay false even after both start() calls.
  EXPECT_EQ(GlDriverPreload::started(), QGuiApplication::platformName() == QStringLiteral("xcb"));
  GlDriverPreload::wait();
  GlDriverPreload::wait();
  EXPECT_TRUE(glCoreContextAvailable()) << "the probe after the preload finds the context";
}

}  // namespace
}  // namespace tw
