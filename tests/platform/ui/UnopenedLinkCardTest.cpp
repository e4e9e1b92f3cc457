// A web link that no browser opens, on the suite's own desktop with and without xcompmgr: the card
// shows on screen with the link, Copy puts the link on the clipboard, and a second failure while
// it shows takes its place rather than stacking another card.
#include "platform/ui/UnopenedLinkCard.h"

#include "shared/TarvoAppDestination.h"
#include "tests/support/ProgramFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using plat::ui::UnopenedLinkCard;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

// A desktop without a browser: xdg-open fails as it does when no handler is there, xdg-mime knows
// no handler, nothing else is on the search path, and $BROWSER names a program that is not there
// (so the failure shows only once xdg-open has run).
class NoBrowser {
public:
    NoBrowser() {
        write(QStringLiteral("xdg-open"), "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
        write(QStringLiteral("xdg-mime"), "#!/bin/sh\nexit 0\n");
        environment_.set("PATH", QFile::encodeName(folder_.path()));
        environment_.set("BROWSER", "/nonexistent/browser");
    }

private:
    void write(const QString& name, const QByteArray& script) {
        ASSERT_TRUE(tarvo::test::writeProgram(folder_.filePath(name), script));
    }

    QTemporaryDir folder_;
    tarvo::test::ScopedEnv environment_;
};

int cardsShown() {
    int cards = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<UnopenedLinkCard*>(widget) && widget->isVisible()) ++cards;
    }
    return cards;
}

// The share of the card's own rendering that the screen shows where the card is.
double shareOnScreen(PrivateDesktop& desktop, UnopenedLinkCard& card) {
    const QImage rendered = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = desktop.screenshot().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = card.mapToGlobal(QPoint(0, 0));
    int same = 0;
    for (int y = 0; y < rendered.height(); ++y) {
        for (int x = 0; x < rendered.width(); ++x) {
            if (tarvo::test::ui::near(screen.pixelColor(origin + QPoint(x, y)), rendered.pixelColor(x, y))) ++same;
        }
    }
    return static_cast<double>(same) / (rendered.width() * rendered.height());
}

class UnopenedLinkCardTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        desktop = PrivateDesktop::current();
        ASSERT_NE(desktop, nullptr);
        if (GetParam()) {
            ASSERT_TRUE(desktop->startCompositor());
        }
        tarvo::setUnopenedLinkHandler([](const QUrl& url) { UnopenedLinkCard::showLink(url); });
    }
    void TearDown() override {
        tarvo::setUnopenedLinkHandler({});
        if (UnopenedLinkCard* card = UnopenedLinkCard::current()) delete card;
        if (GetParam()) {
            EXPECT_TRUE(desktop->stopCompositor());
        }
    }

    PrivateDesktop* desktop = nullptr;
};

TEST_P(UnopenedLinkCardTest, ALinkNoBrowserOpensShowsOnceWithACopyButton) {
    NoBrowser noBrowser;
    const QUrl link(QStringLiteral("https://tarvo.example/v/0123456789AB?token=t0k"));
    tarvo::openURL(link);  // started: $BROWSER looks like a browser until xdg-open fails

    UnopenedLinkCard* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        card = UnopenedLinkCard::current();
        return card && card->isVisible() && desktop->isViewable(static_cast<xcb_window_t>(card->winId()));
    })) << "no card for a link no browser opened";
    const QLineEdit* field = card->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), link.toString(QUrl::FullyEncoded));
    // What the user sees: the card as it renders itself, on top, on the screen.
    double share = 0;
    EXPECT_TRUE(waitUntil([&] {
        tarvo::test::ui::syncQt();
        share = shareOnScreen(*desktop, *card);
        return share > 0.95;
    })) << "only "
        << share * 100 << " % of the card shows on screen";

    const QPushButton* copy = card->copyButton();
    desktop->click(copy->mapToGlobal(copy->rect().center()));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == link.toString(); }))
        << "Copy left \"" << QGuiApplication::clipboard()->text().toStdString() << "\" on the clipboard";

    // Another link that fails meanwhile takes the card's place; without $BROWSER the failure is
    // known before anything is started.
    const tarvo::test::ScopedEnv noBrowserNamed("BROWSER", std::nullopt);
    const QUrl other(QStringLiteral("https://tarvo.example/help"));
    EXPECT_FALSE(tarvo::openURL(other));
    EXPECT_TRUE(waitUntil([&] { return field->text() == other.toString(QUrl::FullyEncoded); }));
    EXPECT_EQ(cardsShown(), 1);
    EXPECT_EQ(UnopenedLinkCard::current(), card);
}

INSTANTIATE_TEST_SUITE_P(Desktops, UnopenedLinkCardTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "WithCompositor" : "WithoutCompositor");
});

}  // namespace
