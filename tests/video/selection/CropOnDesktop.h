#pragma once

// A CropController on the suite's private desktop, with a compositing manager running while the
// test's parameter is true; its delegate records what the controller tells it. Each test runs in a
// process of its own under CTest; run together, they leave no compositor behind.

#include "platform/ui/OverlayDesktop.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/selection/SelectionFakes.h"
#include "video/selection/CropController.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::test {

class CropOnDesktopTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        desktop_ = ui::PrivateDesktop::current();
        ASSERT_NE(desktop_, nullptr);
        ASSERT_FALSE(plat::ui::OverlayDesktop::instance().isCompositing());
        if (GetParam()) {
            ASSERT_TRUE(desktop().startCompositor());
            ASSERT_TRUE(waitUntil([] { return plat::ui::OverlayDesktop::instance().isCompositing(); }));
        }
        video::CropController::Dependencies deps;
        // Tarvo Menu is not there to be told anything.
        deps.openURL = [](const QUrl&) { return false; };
        controller_ = std::make_unique<video::CropController>(std::move(deps));
        controller_->setDelegate(&delegate_);
    }

    void TearDown() override {
        if (controller_) controller_->stop();
        controller_.reset();
        if (desktop_ && desktop_->isCompositorOwned()) {
            EXPECT_TRUE(desktop_->stopCompositor());
            EXPECT_TRUE(waitUntil([] { return !plat::ui::OverlayDesktop::instance().isCompositing(); }));
        }
    }

    ui::PrivateDesktop& desktop() const { return *desktop_; }

    FakeCropDelegate delegate_;
    std::unique_ptr<video::CropController> controller_;
    ui::PrivateDesktop* desktop_ = nullptr;
};

}  // namespace tarvo::test
