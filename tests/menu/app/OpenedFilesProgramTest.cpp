// Files opened with tarvo-menu as it runs, installed and signed like a release, on a desktop of the
// test's own (Xvfb, openbox, a tray): a second start with files on its command line hands them to
// the running copy, which asks in a card under its tray icon before anything goes. Only when Upload
// is clicked does the picture reach the still-capture application (a signed install of the fake
// program, started by Tarvo Menu) as its "upload" URL; a web link, a folder, a text file named
// like a picture and a link into /proc among the files never do. Cancel, Escape and the time-out
// send nothing.
#include "BusNames.h"
#include "menu/shell/PopoverWrapper.h"
#include "menu/shell/SharedSettingStore.h"
#include "menu/ui/AlertCards.h"
#include "menu/ui/AlertView.h"
#include "menu/ui/UploadConfirmationView.h"
#include "shared/BuildText.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::kMenuBusName;
using tarvo::test::TestKeyPair;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

QString itemValue(const QUrl& url, const QString& name) {
    for (const tarvo::QueryItem& item : tarvo::queryItems(url)) {
        if (item.name == name) return item.value.value_or(QString());
    }
    return {};
}

// What the user does with the card, and whether the picture goes.
struct Answer {
    const char* name;
    std::function<void(PrivateDesktop& desktop, const QRect& card)> act;
    bool uploads;
};
void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

// Where the card's buttons are on screen: the card (kAlertCardWidth wide) is centred in the
// popover, its two buttons share its last row, kPadding in from its edges; each click lands well
// inside a button whatever the font makes of its size.
constexpr int kCardMargin = (tarvo::menu::PopoverWrapper::kWidth - tarvo::menu::kAlertCardWidth) / 2;
constexpr int kButtonsEdge = kCardMargin + tarvo::menu::AlertView::kPadding;
constexpr int kInsideButton = 10;  // pixels in from a button's outer edge and its bottom
QPoint cancelButton(const QRect& card) {
    return {card.left() + kButtonsEdge + kInsideButton,
            card.bottom() - tarvo::menu::AlertView::kPadding - kInsideButton};
}
QPoint uploadButton(const QRect& card) {
    return {card.right() - kButtonsEdge - kInsideButton,
            card.bottom() - tarvo::menu::AlertView::kPadding - kInsideButton};
}

// How long the program waits for an answer, and a margin for the program to start and close it.
constexpr auto kCardTimeout =
    std::chrono::duration_cast<std::chrono::milliseconds>(tarvo::menu::UploadConfirmationView::kAnswerTimeout);
constexpr auto kTimeoutWait = kCardTimeout + 15s;

class OpenedFilesProgramTest : public testing::TestWithParam<Answer> {
protected:
    void SetUp() override {
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName))
            << "another copy of the program is running";
        ASSERT_TRUE(desktop_.isReady()) << "the private desktop did not come up";
        ASSERT_TRUE(desktop_.startTrayHost());
        tarvo::menu::setSharedSettingValue(tarvo::menu::SharedSettingKey::isFirstLaunch, plat::Json(false));

        // The still-capture application's personal edition, under the name Tarvo Menu looks for
        // first; Tarvo Menu starts it when it has something to upload.
        stillName_ = tarvo::AppDestination::candidateBundleIdentifiers(tarvo::TarvoAppDestination::tarvo,
                                                                       tarvo::AppDestination::isDevBuild())
                         .front();
        record_ = scratch_.filePath(QStringLiteral("still.jsonl"));
        const auto still = tarvo::test::makeSignedInstall(xdg_.dataHome(), stillName_, FakeApp::builtExecutable(),
                                                          TestKeyPair::buildKey());
        ASSERT_TRUE(FakeApp::writeConfigBeside(still.executable, {stillName_, record_, {}, {}, 60000}));

        // A picture whose name needs encoding, and what must never go: a text file named like a
        // picture, a link into /proc, a folder.
        picture_ = scratch_.filePath(QStringLiteral("shot & more #1.png"));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        ASSERT_TRUE(image.save(picture_, "png"));
        QFile key(scratch_.filePath(QStringLiteral("id_rsa.png")));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        key.close();
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), scratch_.filePath(QStringLiteral("env.png"))));
        ASSERT_TRUE(QDir(scratch_.path()).mkdir(QStringLiteral("folder")));

        menu_ = tarvo::test::makeSignedInstall(xdg_.dataHome(), kMenuBusName, QStringLiteral(TARVO_MENU_PROGRAM),
                                               TestKeyPair::buildKey())
                    .executable;
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(desktop_.display()));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        running_.setProcessEnvironment(environment_);
        running_.setProcessChannelMode(QProcess::ForwardedChannels);
        running_.start(menu_, {});
        ASSERT_TRUE(running_.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName); }, 20s));
    }
    void TearDown() override {
        tarvo::test::stopProcess(running_);
        FakeApp::terminateOwner(stillName_);
    }

    // A second start, as a terminal or a file manager makes it: it hands the files over and ends.
    void openWithSecondStart(const QStringList& arguments) {
        QProcess second;
        second.setProcessEnvironment(environment_);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.setWorkingDirectory(scratch_.path());
        second.start(menu_, arguments);
        ASSERT_TRUE(second.waitForFinished(20'000));
        EXPECT_EQ(second.exitCode(), 0);
    }

    // The program's popover on screen (its window, PopoverWrapper::kWidth wide), in root pixels.
    std::optional<QRect> popoverOnScreen() {
        tarvo::test::x11::XClient& x = desktop_.client();
        std::optional<QRect> found;
        const std::function<void(xcb_window_t, int)> look = [&](xcb_window_t parent, int depth) {
            for (const xcb_window_t window : x.children(parent)) {
                if (found) return;
                const std::optional<QRect> frame = x.geometry(window);
                if (x.isViewable(window) && x.value32(window, x.atom("_NET_WM_PID")) == quint32(running_.processId()) &&
                    frame && frame->width() == tarvo::menu::PopoverWrapper::kWidth) {
                    const auto origin = tarvo::test::x11::own(xcb_translate_coordinates_reply(
                        x.connection(), xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0), nullptr));
                    if (origin) found = QRect(QPoint(origin->dst_x, origin->dst_y), frame->size());
                    return;
                }
                // The window manager's frames hold the programs' windows a level or two down.
                if (depth < 3) look(window, depth + 1);
            }
        };
        look(x.root(), 0);
        return found;
    }

    std::size_t calls() const { return FakeApp::readCalls(record_).size(); }

    // First, in the machine's own environment: the window manager and the tray read their settings
    // and themes from the system's folders.
    PrivateDesktop desktop_;
    tarvo::test::TempXdg xdg_;
    tarvo::test::ScopedEnv dataDirs_{"XDG_DATA_DIRS", QFile::encodeName(xdg_.root() + QStringLiteral("/none"))};
    QTemporaryDir scratch_;
    QString stillName_;
    QString record_;
    QString picture_;
    QString menu_;
    QProcessEnvironment environment_;
    QProcess running_;
};

TEST_P(OpenedFilesProgramTest, NothingGoesBeforeTheUserChoseUploadInTheCard) {
    const Answer& answer = GetParam();
    openWithSecondStart({QStringLiteral("https://example.com/picture.png"), QStringLiteral("folder"),
                         QStringLiteral("id_rsa.png"), QStringLiteral("env.png"),
                         QStringLiteral("shot & more #1.png")});

    std::optional<QRect> card;
    ASSERT_TRUE(waitUntil([&] { return (card = popoverOnScreen()).has_value(); }, 20s)) << "no card came up";
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return calls() > 0; }))
        << "something went before the user answered";

    answer.act(desktop_, *card);
    if (!answer.uploads) {
        EXPECT_TRUE(waitUntil([&] { return !popoverOnScreen(); }, kTimeoutWait)) << "the card stayed";
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return calls() > 0; })) << "something went";
        return;
    }
    ASSERT_TRUE(FakeApp::waitForCalls(record_, 1, 20s)) << "the still-capture application got no upload";
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return calls() > 1; }))
        << "something else than the picture was handed over";
    const auto sent = FakeApp::readCalls(record_);
    ASSERT_EQ(sent.at(0).method, QStringLiteral("Open"));
    ASSERT_EQ(sent.at(0).uris.size(), 1);
    const QUrl url(sent.at(0).uris.at(0));
    EXPECT_EQ(url.scheme(), QStringLiteral("tarvo"));
    EXPECT_EQ(tarvo::exactHost(sent.at(0).uris.at(0)), QStringLiteral("upload"));
    EXPECT_EQ(itemValue(url, QStringLiteral("path")), QFileInfo(picture_).canonicalFilePath());
    EXPECT_EQ(itemValue(url, QStringLiteral("fileName")), QStringLiteral("shot & more #1.png"));
    EXPECT_TRUE(waitUntil([&] { return !popoverOnScreen(); })) << "the card stayed after Upload";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OpenedFilesProgramTest,
    testing::Values(
        Answer{"Upload", [](PrivateDesktop& desktop, const QRect& card) { desktop.click(uploadButton(card)); }, true},
        Answer{"Cancel", [](PrivateDesktop& desktop, const QRect& card) { desktop.click(cancelButton(card)); }, false},
        Answer{"Escape", [](PrivateDesktop& desktop, const QRect&) { desktop.typeKey(XK_Escape); }, false},
        // The card goes by itself after its time-out.
        Answer{"NoAnswer", [](PrivateDesktop&, const QRect&) {}, false}),
    [](const testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

}  // namespace
