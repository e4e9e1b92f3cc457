/*
 * Checks that the web addresses the menu uses follow the web address the build is configured with,
 * by comparing scheme, host and port with it and each path with a fixed text.
 */
#include "menu/shell/ServicePages.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

namespace Constants = tarvo::menu::Constants;

TEST(ServicePagesTest, WebPagesLieOnTheServiceWebHost) {
    const QUrl web(tarvo::build::text(tarvo::build::service::kWebURL));
    const std::pair<const QUrl&, const char*> pages[] = {{Constants::capturesURL(), "/captures"},
                                                         {Constants::ploxaCapturesURL(), "/ploxa/captures"},
                                                         {Constants::downloadURL(), "/download"},
                                                         {Constants::signUpURL(), "/signup"}};
    for (const auto& [page, path] : pages) {
        SCOPED_TRACE(path);
        EXPECT_EQ(page.scheme(), web.scheme());
        EXPECT_EQ(page.host(), web.host());
        // QUrl gives -1 for an address that names no port, so two addresses without one agree
        // here.
        EXPECT_EQ(page.port(), web.port());
        EXPECT_EQ(page.path(), QString::fromUtf8(path));
    }
    EXPECT_FALSE(Constants::capturesURL().hasQuery());
    EXPECT_EQ(Constants::signUpURL().query(), QStringLiteral("utm_source=tarvo_macos&utm_campaign=remind_signup"));
    // The updates address is a build setting of its own and is compared whole.
    EXPECT_EQ(Constants::updatesURL(), QUrl(tarvo::build::text(tarvo::build::service::kUpdatesURL)));
}

}  // namespace
