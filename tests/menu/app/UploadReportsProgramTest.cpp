// The capture applications' upload reports reaching tarvo-menu as it runs, installed and signed
// like a release, on the harness's X server and session bus. Tarvo Video's reports (built by its
// own report builders, sent by a signed install of the fake program) take uploads through the
// menu's model: to the recent list when they complete, nowhere when they fail or are canceled;
// the direct link lands on the clipboard. The still-capture application's "uploaded" report with
// a request identifier reaches the MCP server's listener, and its failed image is kept for a retry
// until it is canceled. Reports from a process the maker did not sign, squatting on a capture
// application's bus name, change nothing.
#include "BusNames.h"
#include "mcp-server/CapturedImageRepository.h"
#include "menu/shell/SettingsEnums.h"
#include "menu/shell/SharedSettingStore.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "menu/uploads/UploadedFile.h"
#include "platform/core/Defaults.h"
#include "platform/core/Paths.h"
#include "platform/dbus/ApplicationService.h"
#include "shared/BuildText.h"
#include "shared/MenuNotificationHelper.h"
#include "shared/ProgramContracts.h"
#include "shared/StillCaptureContract.h"
#include "shared/UrlQuery.h"
#include "tarvo/BuildInfo.h"
#include "tests/menu/uploads/ClipboardPaster.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::kMenuBusName;
using tarvo::test::kVideoBusName;
using tarvo::test::TestKeyPair;
using tarvo::test::waitUntil;

const QString kForgerConnection = QStringLiteral("forger");
// Where the service's pages live in this build: the links an "uploaded" report may carry.
const QString kPageBase = tarvo::build::text(tarvo::build::service::kWebURL) + QStringLiteral("/v/");

class UploadReportsProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName))
            << "another copy of the program is running";
        environment_.set("XDG_DATA_DIRS", QFile::encodeName(xdg_.root() + QStringLiteral("/no-system-data")));
        // Not a first launch (no onboarding card); the card after an upload and the direct link.
        using tarvo::menu::SharedSettingKey;
        tarvo::menu::setSharedSettingValue(SharedSettingKey::isFirstLaunch, plat::Json(false));
        tarvo::menu::setSharedSettingValue(SharedSettingKey::migrationVersion, plat::Json(1));
        tarvo::menu::setSharedSettingValue(
            SharedSettingKey::postCaptureAction,
            plat::Json(tarvo::menu::rawValue(tarvo::menu::PostCaptureAction::showPopup).toStdString()));
        tarvo::menu::setSharedSettingValue(
            SharedSettingKey::clipboardCopyMode,
            plat::Json(tarvo::menu::rawValue(tarvo::menu::ClipboardCopyMode::directLink).toStdString()));

        // The capture applications' folders with the files the reports name.
        videos_ = xdg_.cacheHome() + QLatin1Char('/') + kVideoBusName + QStringLiteral("/Videos");
        captures_ = tarvo::stillCaptureCapturesDirectory(true);
        ASSERT_TRUE(plat::Paths::ensurePrivateDirectory(videos_));
        ASSERT_TRUE(plat::Paths::ensurePrivateDirectory(captures_));
        for (const QString& file :
             {video(), movie(), failedVideo(), canceledVideo(), laterVideo(), image(), otherImage()}) {
            QFile made(file);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }

        // Tarvo Menu as installed: signed with the build's key, which the MCP server's listener checks.
        const auto menu = tarvo::test::makeSignedInstall(xdg_.dataHome(), kMenuBusName,
                                                         QStringLiteral(TARVO_MENU_PROGRAM), TestKeyPair::buildKey());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program_.setProcessEnvironment(environment);
        program_.setProcessChannelMode(QProcess::ForwardedChannels);
        program_.start(menu.executable, {});
        ASSERT_TRUE(program_.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName); }, 20s));

        // Tarvo Video and the still-capture application, each a signed install of the fake program.
        video_ = startSignedSender(kVideoBusName);
        stillCapture_ = startSignedSender(tarvo::build::text(tarvo::build::release::kStillCaptureBundleId));
    }

    void TearDown() override {
        tarvo::test::stopProcess(program_);
        QDBusConnection::disconnectFromBus(kForgerConnection);
    }

    std::unique_ptr<FakeApp> startSignedSender(const QString& bundleIdentifier) {
        const auto install =
            tarvo::test::makeSignedInstall(xdg_.dataHome(), bundleIdentifier, FakeApp::builtExecutable(),
                                           TestKeyPair::buildKey(), {.writeDesktopEntry = false});
        auto sender = std::make_unique<FakeApp>(FakeApp::uniqueBusName(), install.executable);
        EXPECT_TRUE(sender->start());
        return sender;
    }

    // Sends a report as a capture application sends it; reports of one sender arrive in order.
    static void report(FakeApp& sender, const std::optional<QUrl>& url) {
        ASSERT_TRUE(url.has_value());
        ASSERT_TRUE(
            sender.open(kMenuBusName, url->toString(QUrl::FullyEncoded), {{QStringLiteral("activate"), false}}));
    }

    // Sends reports from this process, which the maker did not sign, on a connection of its own
    // that holds the team edition's bus name of Tarvo Video. Answers once Tarvo Menu took them in,
    // so whatever a signed sender sends afterwards is handled after them.
    static void forge(const QStringList& urls) {
        QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kForgerConnection);
        const QString squatted = tarvo::build::text(tarvo::build::release::kVideoTeamBundleId) +
                                 tarvo::build::text(tarvo::build::kDevelopmentSuffix);
        ASSERT_TRUE(forger.registerService(squatted));
        QDBusMessage open =
            QDBusMessage::createMethodCall(kMenuBusName, plat::ApplicationService::objectPath(kMenuBusName),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        open << urls << QVariantMap{{QStringLiteral("activate"), false}};
        const QDBusMessage reply = forger.call(open, QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // One of Tarvo Menu's stored lists, as the program last wrote it.
    std::vector<tarvo::menu::UploadedFile> stored(const QString& key) const {
        const std::optional<QByteArray> data = plat::Defaults::standard(kMenuBusName).dataValue(key);
        return data ? tarvo::menu::decodeUploadedFiles(*data).value_or(std::vector<tarvo::menu::UploadedFile>{})
                    : std::vector<tarvo::menu::UploadedFile>{};
    }
    std::optional<tarvo::menu::UploadedFile> storedRecord(const QString& key, const QString& path) const {
        const auto files = stored(key);
        const auto found =
            std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.filePath == path; });
        return found == files.end() ? std::nullopt : std::optional(*found);
    }

    // A report of the still-capture application's personal edition about a file.
    static std::optional<QUrl> stillCaptureReport(QLatin1StringView host, const QString& path,
                                                  std::vector<tarvo::QueryItem> items = {}) {
        items.insert(items.begin(), {{QStringLiteral("path"), path}, {QStringLiteral("app"), "tarvo"}});
        return tarvo::makeUrl(tarvo::menu_url::scheme, host, items);
    }

    QString video() const { return videos_ + QStringLiteral("/rec.mp4"); }
    QString movie() const { return videos_ + QStringLiteral("/rec.mov"); }
    QString failedVideo() const { return videos_ + QStringLiteral("/failed.mp4"); }
    QString canceledVideo() const { return videos_ + QStringLiteral("/canceled.mp4"); }
    QString laterVideo() const { return videos_ + QStringLiteral("/later.mp4"); }
    QString image() const { return captures_ + QStringLiteral("/shot.png"); }
    QString otherImage() const { return captures_ + QStringLiteral("/other.png"); }

    tarvo::test::TempXdg xdg_;
    tarvo::test::ScopedEnv environment_;
    QString videos_;
    QString captures_;
    QProcess program_;
    std::unique_ptr<FakeApp> video_;
    std::unique_ptr<FakeApp> stillCapture_;
};

TEST_F(UploadReportsProgramTest, ReportsOfSignedCaptureApplicationsMoveUploadsThroughTheMenu) {
    using tarvo::MenuNotificationHelper;
    // The MCP server's listener, with the check it makes of Tarvo Menu in the product.
    plat::DistributedNotificationCenter center(QDBusConnection::sessionBus());
    tarvo::mcp::CapturedImageRepositoryImpl requests;
    requests.addIssuedRequestId(QStringLiteral("r-1"));
    requests.addIssuedRequestId(QStringLiteral("forged"));
    const tarvo::mcp::UploadObserver listener(requests, center);
    ASSERT_TRUE(listener.isObserving());
    tarvo::test::x11::ClipboardPaster paster;
    ASSERT_TRUE(paster.isConnected());

    // An impostor on Tarvo Video's team name: its upload would show in the recent list, its
    // request identifier would reach the server, its link would be copied.
    const QString forgedLink = kPageBase + QStringLiteral("forged");
    forge({MenuNotificationHelper::stillUploadBeginURL(otherImage(), false)->toString(QUrl::FullyEncoded),
           MenuNotificationHelper::uploadedURL(otherImage(), false, forgedLink)->toString(QUrl::FullyEncoded) +
               QStringLiteral("&requestId=forged"),
           MenuNotificationHelper::uploadFailedURL(otherImage(), false, QStringLiteral("forged"), std::nullopt)
               ->toString(QUrl::FullyEncoded)});

    // Tarvo Video: a recording converted, then uploaded.
    const QString videoLink = kPageBase + QStringLiteral("a1");
    const QString mic = QUrl::fromLocalFile(videos_ + QStringLiteral("/rec-mic.m4a")).toString(QUrl::FullyEncoded);
    report(*video_, MenuNotificationHelper::uploadBeginURL(video(), false, mic, std::nullopt, true, movie()));
    report(*video_, MenuNotificationHelper::uploadedURL(video(), false, videoLink));
    ASSERT_TRUE(waitUntil([&] { return storedRecord(QStringLiteral("successfulFiles"), video()).has_value(); }, 20s))
        << "the video did not reach the recent list";
    const tarvo::menu::UploadedFile recent = *storedRecord(QStringLiteral("successfulFiles"), video());
    EXPECT_EQ(recent.tarvoUrl, videoLink);
    EXPECT_EQ(recent.micAudioUrl, mic) << "the record is the one the begin report made";
    EXPECT_TRUE(recent.shouldDeleteFile);
    // The direct link of the video's MP4 file replaced whatever the clipboard held.
    const QString directLink = tarvo::menu::EmbedTextBuilder(videoLink, 0, true, video()).previewHTMLUrl();
    EXPECT_TRUE(waitUntil([&] { return paster.text() == directLink; })) << paster.text().value_or("-").toStdString();

    // The forged reports were handled first and changed nothing.
    EXPECT_FALSE(storedRecord(QStringLiteral("successfulFiles"), otherImage()).has_value());
    EXPECT_FALSE(storedRecord(QStringLiteral("failingFiles"), otherImage()).has_value());

    // Two recordings that fail and are canceled: a late "uploaded" of either finds no upload to
    // complete. A third, reported after them, shows when they have been handled.
    for (const QString& path : {failedVideo(), canceledVideo(), laterVideo()}) {
        report(*video_,
               MenuNotificationHelper::uploadBeginURL(path, false, std::nullopt, std::nullopt, false, std::nullopt));
    }
    report(*video_, MenuNotificationHelper::uploadFailedURL(failedVideo(), false, QStringLiteral("lost"),
                                                            QStringLiteral("-1005")));
    report(*video_, MenuNotificationHelper::uploadCanceledURL(canceledVideo(), false));
    for (const QString& path : {failedVideo(), canceledVideo(), laterVideo()}) {
        report(*video_, MenuNotificationHelper::uploadedURL(path, false, kPageBase + QFileInfo(path).baseName()));
    }
    ASSERT_TRUE(waitUntil([&] { return storedRecord(QStringLiteral("successfulFiles"), laterVideo()).has_value(); }));
    EXPECT_FALSE(storedRecord(QStringLiteral("successfulFiles"), failedVideo()).has_value());
    EXPECT_FALSE(storedRecord(QStringLiteral("successfulFiles"), canceledVideo()).has_value());
    EXPECT_FALSE(storedRecord(QStringLiteral("failingFiles"), failedVideo()).has_value())
        << "only the still-capture application retries";

    // The still-capture application: an image the MCP server asked for, then one that failed and
    // was canceled.
    const QString imageLink = kPageBase + QStringLiteral("b2");
    report(*stillCapture_, stillCaptureReport(tarvo::menu_url::host::uploadBegin, image()));
    report(*stillCapture_,
           stillCaptureReport(tarvo::menu_url::host::uploaded, image(),
                              {{QStringLiteral("url"), imageLink}, {QStringLiteral("requestId"), "r-1"}}));
    std::vector<std::optional<tarvo::mcp::TarvoResponse>> heard;
    ASSERT_TRUE(waitUntil([&] {
        for (auto& response : requests.takeAll()) heard.push_back(std::move(response));
        return !heard.empty();
    })) << "the MCP server's listener heard nothing";
    ASSERT_EQ(heard.size(), 1u) << "only the signed report's identifier";
    ASSERT_TRUE(heard.front().has_value());
    EXPECT_EQ(heard.front()->file, image());
    EXPECT_EQ(heard.front()->url, imageLink);

    report(*stillCapture_, stillCaptureReport(tarvo::menu_url::host::uploadBegin, otherImage()));
    report(*stillCapture_, stillCaptureReport(tarvo::menu_url::host::uploadFailed, otherImage(),
                                              {{QStringLiteral("reason"), "<b>The network connection was lost.</b>"},
                                               {QStringLiteral("code"), "-1005"}}));
    ASSERT_TRUE(waitUntil([&] { return storedRecord(QStringLiteral("failingFiles"), otherImage()).has_value(); }))
        << "the failed image is not kept for a retry";
    report(*stillCapture_, stillCaptureReport(tarvo::menu_url::host::uploadCanceled, otherImage()));
    EXPECT_TRUE(waitUntil([&] { return !storedRecord(QStringLiteral("failingFiles"), otherImage()).has_value(); }))
        << "the canceled upload is still in the failed list";
    EXPECT_EQ(program_.state(), QProcess::Running);
}

}  // namespace
