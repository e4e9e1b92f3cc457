// A program that ends right after it handed a link over (Tarvo Video after an upload) while the
// browser has not failed yet: the ending waits for the opener's watch, the program gives up what it
// must not hold, and stays with the card once the failure comes.
#include "platform/core/Termination.h"
#include "platform/ui/UnopenedLinkCard.h"
#include "shared/TarvoAppDestination.h"
#include "tests/support/ProgramFile.h"
#include "tests/support/ScopedEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using plat::ui::UnopenedLinkCard;

TEST(UnopenedLinkCardDeathTest, AProgramEndingBeforeItsBrowserFailsStaysWithTheCard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // $BROWSER names no program; xdg-open finds that out a second after it started, when the
    // program is already ending.
    ASSERT_TRUE(tarvo::test::writeProgram(folder.filePath(QStringLiteral("xdg-open")), "#!/bin/sh\nsleep 1\nexit 3\n"));
    ASSERT_TRUE(tarvo::test::writeProgram(folder.filePath(QStringLiteral("xdg-mime")), "#!/bin/sh\nexit 0\n"));
    tarvo::test::ScopedEnv environment("PATH", QFile::encodeName(folder.path()) + ":/bin:/usr/bin");
    environment.set("BROWSER", "/nonexistent/browser");

    EXPECT_EXIT(
        {
            const QUrl link(QStringLiteral("https://tarvo.example/v/0123456789AB"));
            tarvo::setUnopenedLinkHandler([](const QUrl& url) { UnopenedLinkCard::showLink(url); });
            UnopenedLinkCard::stayWhileShownAtExit([] { std::fputs("@gave-up-bus-name\n", stderr); });
            tarvo::openURL(link);
            // The loop the lingering program runs for its card sees the card and ends the child.
            auto* look = new QTimer();
            QObject::connect(look, &QTimer::timeout, [link] {
                const UnopenedLinkCard* card = UnopenedLinkCard::current();
                if (card && card->isVisible() && card->link() == link) {
                    std::fputs("@card\n", stderr);
                    std::fflush(stderr);
                    std::_Exit(7);
                }
            });
            look->start(10);
            plat::terminate(0);
        },
        testing::ExitedWithCode(7), "@gave-up-bus-name(.|\n)*@card");
}

}  // namespace
