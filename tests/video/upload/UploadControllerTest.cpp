// The upload controller on the whole road: a real movie converted, uploaded to the local service,
// and every message Tarvo Menu gets recorded by a signed copy of the fake program that owns
// Tarvo Menu's bus name and listens to the progress messages, on a session bus of this process's
// own. The browser, the clipboard, the alerts and the upload sound are doubles.
#include "video/upload/UploadController.h"

#include "platform/core/Defaults.h"
#include "platform/dbus/DistributedNotifications.h"
#include "shared/ProgramContracts.h"
#include "shared/ProgramIdentity.h"
#include "shared/SharedSettings.h"
#include "shared/UrlQuery.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/FakeApp.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/tools/upload-service/LocalUploadService.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/controls/TROverlayWindow.h"
#include "video/shell/Constants.h"
#include "video/shell/TRSettingStore.h"
#include "video/upload/APIClient.h"
#include "video/upload/LinkClipboard.h"
#include "video/upload/UploadProgressSession.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <optional>

using namespace tarvo::video;
using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::LocalUploadService;
using tarvo::test::RecordedCall;
using tarvo::test::waitUntil;

namespace {

namespace key = tarvo::shared_settings::key;

// A conversion, an upload on loopback and the reports take well under a second each; a loaded
// machine gets many times that.
constexpr auto kRoadTimeout = 60s;

class RecordingClipboard final : public LinkClipboard {
public:
    bool copyLink(const QUrl& link) override {
        links.push_back(link);
        return works;
    }
    bool works = true;
    std::vector<QUrl> links;
};

// A clock the test moves.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> milliseconds = std::make_shared<std::atomic<std::int64_t>>(0);
    UploadProgressReporter::Clock clock() const {
        return [ms = milliseconds] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*ms)); };
    }
    void advance(std::chrono::milliseconds by) { *milliseconds += by.count(); }
};

// One message Tarvo Menu got: a report URL or a progress notification.
struct MenuMessage {
    QString kind;  // the report's host, or "progress"
    std::vector<tarvo::QueryItem> items;
    QString path, phase;
    double fraction = 0;
};

std::vector<MenuMessage> menuMessages(const std::vector<RecordedCall>& calls) {
    std::vector<MenuMessage> messages;
    for (const RecordedCall& call : calls) {
        MenuMessage message;
        if (call.method == QLatin1String("Notification")) {
            message.kind = QStringLiteral("progress");
            message.path = call.userInfo.value(QStringLiteral("path")).toString();
            message.phase = call.userInfo.value(QStringLiteral("phase")).toString();
            message.fraction = call.userInfo.value(QStringLiteral("fraction")).toDouble();
        } else if (call.method == QLatin1String("Open") && call.uris.size() == 1) {
            const QUrl url(call.uris.front(), QUrl::StrictMode);
            message.kind = url.host();
            message.items = tarvo::decodeQuery(url.query(QUrl::FullyEncoded));
            message.path = tarvo::firstValue(message.items, QStringLiteral("path")).value_or(QString());
        } else {
            continue;
        }
        messages.push_back(message);
    }
    return messages;
}

QString describe(const std::vector<MenuMessage>& messages) {
    QStringList parts;
    for (const MenuMessage& message : messages) {
        parts << (message.kind == QLatin1String("progress")
                      ? QStringLiteral("%1 %2").arg(message.phase).arg(message.fraction)
                      : message.kind);
    }
    return parts.join(QStringLiteral(", "));
}

// What every upload's messages obey: "upload-begin" first, progress only after it and only for
// its path, phases forward, never the same whole percent and phase twice running, "uploading"
// opening at 0, and the end (if `end` is given) last and once.
void expectTheRoadsRules(const std::vector<MenuMessage>& messages, const QString& mp4,
                         const std::optional<QString>& end) {
    SCOPED_TRACE(describe(messages).toStdString());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().kind, QStringLiteral("upload-begin"));
    int lastPhase = -1;
    std::optional<std::pair<QString, qint64>> last;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        const MenuMessage& message = messages[i];
        EXPECT_EQ(message.path, mp4) << i;
        if (message.kind != QLatin1String("progress")) {
            EXPECT_EQ(i, messages.size() - 1) << "a report after the end";
            continue;
        }
        const int phase = message.phase == QLatin1String("converting") ? 0 : 1;
        EXPECT_TRUE(message.phase == QLatin1String("converting") || message.phase == QLatin1String("uploading"));
        EXPECT_GE(phase, lastPhase) << "a phase went back at " << i;
        if (phase == 1 && lastPhase != 1) {
            EXPECT_EQ(message.fraction, 0.0) << "the upload does not open at 0";
        }
        lastPhase = phase;
        const std::pair<QString, qint64> percent{message.phase, std::llround(message.fraction * 100)};
        EXPECT_NE(last, std::optional(percent)) << "a repeated percent at " << i;
        last = percent;
    }
    if (end) {
        EXPECT_EQ(messages.back().kind, *end);
    }
}

class UploadControllerTest : public testing::Test {
protected:
    struct Sound {
        SoundManager::SoundFeedbacks sound;
        double delaySeconds;
        bool endsSession;
    };

    struct Recording {
        QString movie, microphone, systemAudio, mp4;
        std::vector<QString> files() const { return {movie, microphone, systemAudio, mp4}; }
    };

    void SetUp() override {
        tarvo::initializeProgramIdentity(QStringLiteral("com.tarvo.gif.dev"));
        alerts = std::make_shared<tarvo::test::ScriptedAlerts>();
        clipboard = std::make_shared<RecordingClipboard>();
    }

    void TearDown() override {
        // The controller first: it may still hold the service's session.
        controller.reset();
        // Its road may outlive it on its own thread for a moment and then goes on the main thread:
        // the test ends once every road has gone, which lets go of the clipboard double it holds.
        EXPECT_TRUE(waitUntil([&] { return clipboard.use_count() == 1; })) << "an upload's road never ended";
        tarvo::initializeProgramIdentity(std::nullopt);
    }

    void startService(const QStringList& arguments = {}) {
        service = std::make_unique<LocalUploadService>(arguments);
        ASSERT_TRUE(service->isRunning());
        stillClient = std::make_unique<APIClient>(service->url(QStringLiteral("/still/")));
        videoClient = std::make_unique<APIClient>(service->url(QStringLiteral("/video/")));
    }

    // Tarvo Menu: the fake program installed and signed as the development build's, owning its
    // bus name and recording the progress messages among its calls. Each start is a new copy
    // with a record of its own.
    void startMenu() {
        if (menuExecutable.isEmpty()) {
            menuExecutable =
                tarvo::test::makeSignedInstall(xdg.dataHome(), QStringLiteral("com.tarvo.menu.dev"),
                                               FakeApp::builtExecutable(), tarvo::test::TestKeyPair::buildKey())
                    .executable;
        }
        menu.reset();
        menu = std::make_unique<FakeApp>(QStringLiteral("com.tarvo.menu.dev"), menuExecutable);
        menu->observe(QString(tarvo::notification::uploadProgressDidUpdate));
        ASSERT_TRUE(menu->start());
    }

    std::vector<MenuMessage> messages() const { return menuMessages(menu->calls()); }

    bool menuGot(const QString& kind) const {
        const auto received = messages();
        return std::any_of(received.begin(), received.end(),
                           [&](const MenuMessage& message) { return message.kind == kind; });
    }
    bool waitForMenu(const QString& kind) const {
        return waitUntil([&] { return menuGot(kind); }, kRoadTimeout);
    }
    // The upload's body is on its way: Tarvo Menu's last message is an "uploading" one.
    bool waitForUploading() const {
        return waitUntil(
            [&] {
                const auto received = messages();
                return !received.empty() && received.back().phase == QLatin1String("uploading");
            },
            kRoadTimeout);
    }

    // A movie of `frames` at 30 per second and two audio tracks (any bytes: they are uploaded
    // as they are).
    Recording record(int width = 64, int height = 48, int frames = 15) {
        Recording recording;
        recording.movie = dir.filePath(QStringLiteral("%1 recording.mov").arg(++recordings));
        recording.mp4 = dir.filePath(QStringLiteral("%1 recording.mp4").arg(recordings));
        recording.microphone = dir.filePath(QStringLiteral("%1 mic.m4a").arg(recordings));
        recording.systemAudio = dir.filePath(QStringLiteral("%1 system.m4a").arg(recordings));
        auto writer = tarvo::test::movieWriter(recording.movie, width, height);
        writer->startWriting();
        writer->startSession(plat::MediaTime::zero());
        const auto frame = tarvo::test::greyFrame(width, height, 0);
        for (int i = 0; i < frames; ++i) {
            writer->append(frame.copyWithTiming(plat::MediaTime::make(i, 30)));
        }
        writer->finishWritingAndWait();
        EXPECT_EQ(writer->status(), plat::MediaFileWriter::Status::completed);
        for (const QString& track : {recording.microphone, recording.systemAudio}) {
            QFile file(track);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(2048, 'a'));
        }
        return recording;
    }

    // A track of `bytes` (any bytes, as record() writes), to make the upload's body that large.
    static void enlargeTrack(const Recording& recording, qsizetype bytes) {
        QFile track(recording.microphone);
        ASSERT_TRUE(track.open(QIODevice::WriteOnly | QIODevice::Truncate));
        track.write(QByteArray(bytes, 'a'));
    }

    UploadController::Dependencies dependencies() {
        UploadController::Dependencies deps;
        deps.uploadServices =
            Uploader::Services{stillClient.get(), videoClient.get(), &progressSession, &stillSession, false};
        deps.uploadServices->videoTimeoutInterval = videoTimeout;
        deps.openLink = [this](const QUrl& link) {
            opened.push_back(link);
            return true;
        };
        deps.clipboard = clipboard;
        deps.alerts = alerts;
        deps.playSound = [this](SoundManager::SoundFeedbacks sound, double delay, bool endsSession) {
            sounds.push_back({sound, delay, endsSession});
            soundAfterAlerts = alerts->requests.size();
            // As the sound manager does when the sound is over.
            plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification,
                                                           std::any(this));
        };
        deps.linkRule = tarvo::ServiceLinkRule{QStringLiteral("127.0.0.1"), service->url(QStringLiteral("/"))};
        deps.clock = clock.clock();
        return deps;
    }

    void upload(const Recording& recording, const QRectF& area = QRectF(0, 0, 64, 48)) {
        controller = std::make_unique<UploadController>(nullptr, std::make_shared<TRSettingStore>(), dependencies());
        controller->uploadVideo(recording.movie, recording.microphone, recording.systemAudio, true, area);
    }

    bool waitForEnd() {
        return waitUntil([&] { return ends.count() >= 1; }, kRoadTimeout);
    }

    // The end is posted once: the count holds at one for the window in which a second end,
    // queued right behind the first, would have come.
    void expectOneEnd() {
        ASSERT_TRUE(waitForEnd());
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return ends.count() > 1; })) << ends.count();
    }

    static bool exists(const QString& path) { return QFile::exists(path); }

    // The "kept" items of Tarvo Menu's last report.
    QStringList keptFiles() const {
        QStringList kept;
        const auto received = messages();
        for (const tarvo::QueryItem& item : received.back().items) {
            if (item.name == QLatin1String("kept")) kept << item.value.value_or(QString());
        }
        return kept;
    }

    // The files of `folder` (the test's own by default) but the one that fills a disk, by name,
    // in the order of `names`; the others after them.
    QStringList filesLeft(const QStringList& names, QString folder = QString()) const {
        QStringList left = QDir(folder.isEmpty() ? dir.path() : folder).entryList(QDir::Files);
        left.removeAll(QStringLiteral("fill"));
        QStringList ordered;
        for (const QString& name : names) {
            if (left.removeAll(name) > 0) ordered << name;
        }
        return ordered + left;
    }

    tarvo::test::TempXdg xdg;
    QTemporaryDir dir;
    int recordings = 0;
    std::unique_ptr<LocalUploadService> service;
    std::unique_ptr<APIClient> stillClient;
    std::unique_ptr<APIClient> videoClient;
    UploadProgressSession progressSession;
    plat::HttpSession stillSession;
    std::chrono::seconds videoTimeout{300};
    QString menuExecutable;
    std::unique_ptr<FakeApp> menu;
    tarvo::test::SessionEnds ends;
    std::shared_ptr<tarvo::test::ScriptedAlerts> alerts;
    std::shared_ptr<RecordingClipboard> clipboard;
    std::vector<QUrl> opened;
    std::vector<Sound> sounds;
    std::size_t soundAfterAlerts = 0;
    ManualClock clock;
    std::unique_ptr<UploadController> controller;
};

TEST(UploadControllerNames, TheMp4TwinAndThePreset) {
    EXPECT_EQ(UploadController::mp4TwinPath(QStringLiteral("/t/a b.mov")), QStringLiteral("/t/a b.mp4"));
    EXPECT_EQ(UploadController::mp4TwinPath(QStringLiteral("/t/a.b.mov")), QStringLiteral("/t/a.b.mp4"));
    EXPECT_EQ(UploadController::mp4TwinPath(QStringLiteral("/t/a")), QStringLiteral("/t/a.mp4"));
    using Preset = plat::ExportSession::Preset;
    EXPECT_EQ(UploadController::presetFor(QRectF(0, 0, 1920, 1080)), Preset::passthrough);
    EXPECT_EQ(UploadController::presetFor(QRectF(10, -20, 1921, 1080)), Preset::fit1920x1080);
    EXPECT_EQ(UploadController::presetFor(QRectF()), Preset::passthrough);
}

TEST(UploadControllerNames, TheBrowserGetsOnlyTheServicesLinksWithTheTokenEncoded) {
    const tarvo::ServiceLinkRule rule{QStringLiteral("tarvo.app"), std::nullopt};
    struct Case {
        const char* link;
        const char* token;
        std::optional<const char*> expected;
    };
    const Case cases[] = {
        {"https://tarvo.app/v/1", "T0K", "https://tarvo.app/v/1?token=T0K"},
        {"https://i.tarvo.app/v/1?x=1", "a&b c", "https://i.tarvo.app/v/1?x=1&token=a%26b%20c"},
        {"https://tarvo.app/v/1", "", "https://tarvo.app/v/1"},
        {"http://tarvo.app/v/1", "T", std::nullopt},
        {"https://evil.example/v/1", "T", std::nullopt},
        {"file:///home/me/.bashrc", "T", std::nullopt},
    };
    for (const Case& c : cases) {
        const APIResponseModel reply{QUrl(QString::fromUtf8(c.link)), QString::fromUtf8(c.token), false};
        const auto link = UploadController::browserLink(reply, rule);
        ASSERT_EQ(link.has_value(), c.expected.has_value()) << c.link;
        if (link) {
            EXPECT_EQ(link->toString(QUrl::FullyEncoded), QString::fromUtf8(*c.expected)) << c.link;
        }
    }
}

TEST_F(UploadControllerTest, ASuccessfulUploadReportsEveryStageInOrderAndEndsWithTheSound) {
    startService();
    startMenu();
    const Recording recording = record();
    upload(recording);

    ASSERT_TRUE(waitForMenu(QStringLiteral("uploaded"))) << describe(messages()).toStdString();
    expectOneEnd();
    const auto received = messages();
    expectTheRoadsRules(received, recording.mp4, QStringLiteral("uploaded"));
    const auto begin = received.front().items;
    EXPECT_EQ(tarvo::firstValue(begin, QStringLiteral("sourcePath")), recording.movie);
    EXPECT_EQ(tarvo::firstValue(begin, QStringLiteral("micAudioUrl")),
              QUrl::fromLocalFile(recording.microphone).toString(QUrl::FullyEncoded));
    EXPECT_EQ(tarvo::firstValue(begin, QStringLiteral("systemAudioUrl")),
              QUrl::fromLocalFile(recording.systemAudio).toString(QUrl::FullyEncoded));
    EXPECT_EQ(tarvo::firstValue(begin, QStringLiteral("hasWebcam")), QStringLiteral("true"));
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const MenuMessage& m) {
        return m.phase == QLatin1String("uploading") && m.fraction == 0.99;
    })) << "the upload's progress never reached 99 %";

    // The service got the MP4 and both tracks; its link came back, to the browser with the token.
    ASSERT_TRUE(service->waitForRequests(1));
    const auto request = service->requests().front();
    ASSERT_EQ(request["parts"].size(), 5u);
    EXPECT_EQ(request["parts"][1]["fileName"], "1 recording.mp4");
    const QString link = tarvo::firstValue(received.back().items, QStringLiteral("url")).value_or(QString());
    EXPECT_TRUE(link.startsWith(service->url(QStringLiteral("/v/")).toString())) << link.toStdString();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded),
              link + QStringLiteral("?token=") + QString::fromStdString(request["token"].get<std::string>()));
    ASSERT_EQ(clipboard->links.size(), 1u);
    EXPECT_EQ(clipboard->links.front().toString(QUrl::FullyEncoded), link);

    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds.front().sound, SoundManager::SoundFeedbacks::upload);
    EXPECT_EQ(sounds.front().delaySeconds, 2.0);
    EXPECT_TRUE(sounds.front().endsSession);
    EXPECT_TRUE(alerts->requests.empty());
    // The MP4 and the tracks stay for Tarvo Menu's recent list; the movie has served its purpose.
    for (const QString& file : recording.files()) {
        EXPECT_EQ(exists(file), file != recording.movie) << file.toStdString();
    }
}

// A service that reads slowly: the tile must move with what the service has taken, not jump to the
// end as the client's send buffer swallows the whole body at once. Sampled all through the upload,
// Tarvo Menu's last fraction and the share of the body the service has read stay within ten points
// (the service's small receive buffer and a tenth of a second's reading are the difference).
TEST_F(UploadControllerTest, UploadProgressFollowsWhatTheServiceHasRead) {
    startService({QStringLiteral("--read-rate"), QStringLiteral("20000")});
    startMenu();
    const Recording recording = record();
    // About eight seconds of reading: long enough for many samples, each step of it a small share.
    enlargeTrack(recording, 160 * 1024);
    upload(recording);

    double worst = 0;
    QString worstAt;
    int samples = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (menuGot(QStringLiteral("uploaded"))) {
                return true;
            }
            const auto received = messages();
            const auto reading = service->reading();
            const auto last = std::find_if(received.rbegin(), received.rend(),
                                           [](const MenuMessage& m) { return m.phase == QLatin1String("uploading"); });
            if (!reading || reading->contentLength == 0 || last == received.rend()) {
                return false;
            }
            const double read = double(reading->bodyBytes) / double(reading->contentLength);
            ++samples;
            if (std::abs(last->fraction - read) > worst) {
                worst = std::abs(last->fraction - read);
                worstAt = QStringLiteral("reported %1, read %2").arg(last->fraction).arg(read);
            }
            return false;
        },
        kRoadTimeout))
        << describe(messages()).toStdString();
    EXPECT_LE(worst, 0.10) << worstAt.toStdString() << " after " << samples << " samples";
    EXPECT_GT(samples, 100) << "the upload was not slow enough to follow";
    expectTheRoadsRules(messages(), recording.mp4, QStringLiteral("uploaded"));
}

// Each way the upload can fail reaches Tarvo Menu as "upload-failed" with the reason its card
// shows and the code, and ends the session once. A transfer that got no reply carries the
// transport's own reason, never "unknown error". The MP4 stays with both tracks, which are named
// after it (the MP4 holds no sound); the movie goes, since the MP4 holds its pictures unchanged.
TEST_F(UploadControllerTest, AFailedUploadIsReportedWithItsReasonAndKeepsTheMp4AndItsSound) {
    struct Case {
        const char* name;
        QStringList serviceArguments;
        bool refused;  // nothing listens where the upload goes
        int code;
        QString reason;
    };
    const auto httpStatus = [](int code) {
        return QStringLiteral("The operation couldn’t be completed. (error %1.)").arg(code);
    };
    const Case cases[] = {
        {"connection refused",
         {},
         true,
         plat::UrlError::cannotConnectToHost,
         QStringLiteral("Could not connect to the server.")},
        {"stalled service",
         {QStringLiteral("--stall-after"), QStringLiteral("0")},
         false,
         plat::UrlError::timedOut,
         QStringLiteral("The request timed out.")},
        {"service error with a body",
         {QStringLiteral("--status"), QStringLiteral("503"), QStringLiteral("--reply-body"),
          QStringLiteral("Service Unavailable")},
         false,
         503,
         httpStatus(503)},
        {"service error without a body",
         {QStringLiteral("--status"), QStringLiteral("500"), QStringLiteral("--reply-size"), QStringLiteral("0")},
         false,
         500,
         httpStatus(500)},
        {"connection cut",
         {QStringLiteral("--cut-after"), QStringLiteral("100")},
         false,
         plat::UrlError::networkConnectionLost,
         QStringLiteral("The network connection was lost.")},
    };
    // The stalled service would otherwise hold the upload for the five minutes of the product.
    videoTimeout = 2s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMenu();
        startService(c.serviceArguments);
        if (c.refused) {
            // Where a service listened a moment ago.
            const QUrl gone = LocalUploadService().url(QStringLiteral("/video/"));
            videoClient = std::make_unique<APIClient>(gone);
        }
        tarvo::test::SessionEnds caseEnds;
        const Recording recording = record();
        upload(recording);

        ASSERT_TRUE(waitForMenu(QStringLiteral("upload-failed"))) << describe(messages()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return caseEnds.count() == 1; }, kRoadTimeout));
        const auto received = messages();
        expectTheRoadsRules(received, recording.mp4, QStringLiteral("upload-failed"));
        const auto& failed = received.back().items;
        EXPECT_EQ(tarvo::firstValue(failed, QStringLiteral("reason")), c.reason);
        EXPECT_EQ(tarvo::firstValue(failed, QStringLiteral("code")), QString::number(c.code));
        const QString name = QStringLiteral("%1 recording").arg(recordings);
        const QStringList kept{name + QStringLiteral(".mp4"), name + QStringLiteral("-mic.m4a"),
                               name + QStringLiteral("-system.m4a")};
        EXPECT_EQ(keptFiles(), kept);
        EXPECT_EQ(filesLeft(kept), kept);
        QFile microphone(dir.filePath(kept[1]));
        ASSERT_TRUE(microphone.open(QIODevice::ReadOnly));
        EXPECT_EQ(microphone.readAll(), QByteArray(2048, 'a')) << "the track was not kept as it was";
        for (const QString& file : kept) {
            QFile::remove(dir.filePath(file));
        }
        EXPECT_TRUE(sounds.empty());
        EXPECT_TRUE(alerts->requests.empty()) << "Tarvo Menu was told; no alert";
        controller.reset();
    }
}

TEST_F(UploadControllerTest, AFailureTarvoMenuCannotHearOfIsShownAndTheSessionEndsAfterTheAlert) {
    startService({QStringLiteral("--status"), QStringLiteral("500")});
    const Recording recording = record();
    upload(recording);

    expectOneEnd();
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests.front().messageText, plat::UrlError::withCode(500).description);
    EXPECT_EQ(alerts->requests.front().informativeText,
              QStringLiteral("The recording was kept in %1: 1 recording.mp4, 1 recording-mic.m4a, "
                             "1 recording-system.m4a.")
                  .arg(dir.path()));
    EXPECT_TRUE(exists(recording.mp4));
}

// An area scaled to fit: the MP4 does not hold the movie's pictures, so the movie stays too.
TEST_F(UploadControllerTest, AFailedUploadOfAScaledAreaKeepsItsMovie) {
    startService({QStringLiteral("--status"), QStringLiteral("500")});
    startMenu();
    const Recording recording = record(2048, 1152, 3);
    upload(recording, QRectF(0, 0, 2048, 1152));

    ASSERT_TRUE(waitForMenu(QStringLiteral("upload-failed"))) << describe(messages()).toStdString();
    expectOneEnd();
    const QStringList kept{QStringLiteral("1 recording.mp4"), QStringLiteral("1 recording.mov"),
                           QStringLiteral("1 recording-mic.m4a"), QStringLiteral("1 recording-system.m4a")};
    EXPECT_EQ(keptFiles(), kept);
    EXPECT_EQ(filesLeft(kept), kept);
}

TEST_F(UploadControllerTest, ACancelRequestDuringTheConversionDeletesTheRecordingAndUploadsNothing) {
    startService();
    startMenu();
    // Large enough that the conversion (fitted into 1920 × 1080 and re-encoded) is still running
    // when Tarvo Menu's request comes.
    const Recording recording = record(2560, 1440, 150);
    upload(recording, QRectF(0, 0, 2560, 1440));
    ASSERT_TRUE(waitForMenu(QStringLiteral("upload-begin")));

    ASSERT_TRUE(menu->post(QString(tarvo::notification::uploadCancelRequested), recording.mp4, QStringLiteral("path")));

    ASSERT_TRUE(waitForMenu(QStringLiteral("upload-canceled"))) << describe(messages()).toStdString();
    expectOneEnd();
    const auto received = messages();
    expectTheRoadsRules(received, recording.mp4, QStringLiteral("upload-canceled"));
    EXPECT_TRUE(std::none_of(received.begin(), received.end(),
                             [](const MenuMessage& m) { return m.phase == QLatin1String("uploading"); }))
        << "the upload had begun: " << describe(received).toStdString();
    for (const QString& file : recording.files()) {
        EXPECT_FALSE(exists(file)) << file.toStdString() << " is left after a cancel";
    }
    EXPECT_TRUE(service->requests().empty());
    EXPECT_FALSE(controller->cancel()) << "the upload was not cancelled";
    EXPECT_TRUE(sounds.empty());
}

// Whether the service stopped reading or reads slowly, the cancel leaves nothing of the upload:
// no file here and no upload finished at the service. A slow service would otherwise go on reading
// what the client's send buffer still holds after the connection closed, and answer.
TEST_F(UploadControllerTest, ACancelRequestDuringTheUploadStopsItAndDeletesTheRecording) {
    struct Case {
        const char* name;
        QStringList serviceArguments;
    };
    const Case cases[] = {
        // The service never answers: only the cancel ends this upload.
        {"stalled service", {QStringLiteral("--stall-after"), QStringLiteral("0")}},
        // Twenty seconds of reading, of which the cancel comes in the first.
        {"slow service", {QStringLiteral("--read-rate"), QStringLiteral("8000")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startService(c.serviceArguments);
        startMenu();
        tarvo::test::SessionEnds caseEnds;
        const Recording recording = record();
        enlargeTrack(recording, 160 * 1024);
        upload(recording);
        ASSERT_TRUE(waitForUploading());
        ASSERT_TRUE(waitUntil([&] { return service->requests().size() == 1 || service->reading().has_value(); }));

        // A request for another upload changes nothing; the one for this upload cancels it.
        ASSERT_TRUE(
            menu->post(QString(tarvo::notification::uploadCancelRequested), recording.movie, QStringLiteral("path")));
        ASSERT_TRUE(
            menu->post(QString(tarvo::notification::uploadCancelRequested), recording.mp4, QStringLiteral("path")));
        ASSERT_TRUE(
            menu->post(QString(tarvo::notification::uploadCancelRequested), recording.mp4, QStringLiteral("path")));

        ASSERT_TRUE(waitForMenu(QStringLiteral("upload-canceled"))) << describe(messages()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return caseEnds.count() >= 1; }, kRoadTimeout));
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return caseEnds.count() > 1; })) << caseEnds.count();
        expectTheRoadsRules(messages(), recording.mp4, QStringLiteral("upload-canceled"));
        for (const QString& file : recording.files()) {
            EXPECT_FALSE(exists(file)) << file.toStdString() << " is left after a cancel";
        }
        // The service records how the upload ended once it ends on its side.
        ASSERT_TRUE(service->waitForRequests(1, kRoadTimeout));
        EXPECT_NE(service->requests().front()["outcome"], "answered") << service->requests().front().dump();
        controller.reset();
    }
}

// Whoever learnt the path from the progress messages could otherwise delete the recording.
TEST_F(UploadControllerTest, ACancelRequestFromAnImpostorIsIgnored) {
    struct Case {
        const char* name;
        QString busName;
    };
    const Case cases[] = {
        {"unsigned, owning no name of Tarvo Menu", FakeApp::uniqueBusName()},
        {"unsigned, owning Tarvo Menu's release name", QStringLiteral("com.tarvo.menu")},
    };
    startService({QStringLiteral("--stall-after"), QStringLiteral("0")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMenu();
        FakeApp impostor(c.busName);
        ASSERT_TRUE(impostor.start());
        tarvo::test::SessionEnds caseEnds;
        const Recording recording = record();
        upload(recording);
        ASSERT_TRUE(waitForUploading());

        // The test hears the impostor's request on its own connection, as the controller does,
        // through a centre that trusts everyone.
        plat::DistributedNotificationCenter trusting(QDBusConnection::sessionBus(),
                                                     [](const QString&, const QDBusConnection&) { return true; });
        bool heard = false;
        const auto token = trusting.observe(QString(tarvo::notification::uploadCancelRequested), {c.busName},
                                            [&](const plat::NotificationUserInfo&) { heard = true; });
        ASSERT_TRUE(
            impostor.post(QString(tarvo::notification::uploadCancelRequested), recording.mp4, QStringLiteral("path")));
        ASSERT_TRUE(waitUntil([&] { return heard; }));
        QCoreApplication::sendPostedEvents();

        EXPECT_TRUE(controller->cancel()) << "the impostor's request cancelled the upload";
        ASSERT_TRUE(waitUntil([&] { return caseEnds.count() == 1; }, kRoadTimeout));
        controller.reset();
    }
}

TEST_F(UploadControllerTest, AStalledUploadRepeatsItsLastMessageSoTarvoMenuKeepsIt) {
    startService({QStringLiteral("--stall-after"), QStringLiteral("0")});
    startMenu();
    const Recording recording = record();
    upload(recording);
    std::size_t before = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto received = messages();
            before = received.size();
            return !received.empty() && received.back().phase == QLatin1String("uploading") &&
                   received.back().fraction == 0.99;
        },
        kRoadTimeout))
        << describe(messages()).toStdString();

    clock.advance(UploadProgressReporter::kRepeatAfterSilence);
    ASSERT_TRUE(waitUntil([&] { return messages().size() == before + 1; }));
    const auto received = messages();
    EXPECT_EQ(received.back().phase, QStringLiteral("uploading"));
    EXPECT_EQ(received.back().fraction, 0.99);
    EXPECT_EQ(received.back().path, recording.mp4);
    controller->cancel();
    ASSERT_TRUE(waitForMenu(QStringLiteral("upload-canceled")));
}

// A failed conversion is a failed upload to Tarvo Menu, whose tile ends at once and whose card says
// why and what is kept: the movie, now the only copy, with its tracks; nothing is uploaded. A disk
// that has no room for the MP4 is named as the reason.
TEST_F(UploadControllerTest, AFailedConversionIsReportedAndKeepsTheMovieAndItsSound) {
    struct Case {
        const char* name;
        bool fullDisk;
        QString reason;
    };
    const Case cases[] = {
        {"not a movie", false, QStringLiteral("The recording could not be converted for the upload.")},
        {"a full disk", true, QStringLiteral("The disk is full.")},
    };
    startService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QTemporaryDir> smallFolder;
        if (c.fullDisk) {
            if (!tarvo::test::smallDisk()) {
                std::printf("[  SKIPPED ] a full disk: %s\n", qPrintable(tarvo::test::smallDiskUnavailableReason()));
                continue;
            }
        }
        startMenu();
        tarvo::test::SessionEnds caseEnds;
        Recording recording = record();
        if (c.fullDisk) {
            // The recording on a disk the test fills.
            smallFolder.emplace(*tarvo::test::smallDisk() + QStringLiteral("/upload-XXXXXX"));
            ASSERT_TRUE(smallFolder->isValid());
            for (QString* file : {&recording.movie, &recording.microphone, &recording.systemAudio}) {
                const QString moved = QDir(smallFolder->path()).filePath(QFileInfo(*file).fileName());
                ASSERT_TRUE(QFile::copy(*file, moved));
                QFile::remove(*file);
                *file = moved;
            }
            recording.mp4 = UploadController::mp4TwinPath(recording.movie);
            ASSERT_TRUE(tarvo::test::fillDisk(smallFolder->path()));
        } else {
            QFile movie(recording.movie);
            ASSERT_TRUE(movie.open(QIODevice::WriteOnly | QIODevice::Truncate));
            movie.write("not a movie");
        }
        upload(recording);

        ASSERT_TRUE(waitForMenu(QStringLiteral("upload-failed"))) << describe(messages()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return caseEnds.count() == 1; }, kRoadTimeout));
        const auto received = messages();
        expectTheRoadsRules(received, recording.mp4, QStringLiteral("upload-failed"));
        EXPECT_TRUE(std::none_of(received.begin(), received.end(),
                                 [](const MenuMessage& m) { return m.phase == QLatin1String("uploading"); }));
        EXPECT_EQ(tarvo::firstValue(received.back().items, QStringLiteral("reason")), c.reason);
        EXPECT_EQ(tarvo::firstValue(received.back().items, QStringLiteral("code")),
                  QString::number(UploadController::kConversionFailedCode));
        const QString name = QStringLiteral("%1 recording").arg(recordings);
        const QStringList kept{name + QStringLiteral(".mov"), name + QStringLiteral("-mic.m4a"),
                               name + QStringLiteral("-system.m4a")};
        EXPECT_EQ(keptFiles(), kept);
        const QString folder = QFileInfo(recording.movie).absolutePath();
        const QStringList left = filesLeft(kept, folder);
        EXPECT_EQ(left, kept);
        EXPECT_TRUE(service->requests().empty());
        EXPECT_TRUE(sounds.empty());
        EXPECT_TRUE(alerts->requests.empty());
        controller.reset();
        for (const QString& file : left) {
            QFile::remove(QDir(folder).filePath(file));
        }
    }
}

// What the user chose for after an upload, as Tarvo Menu stores it in the shared settings.
TEST_F(UploadControllerTest, TheBrowserAndTheClipboardFollowTheSettings) {
    struct Case {
        std::optional<const char*> postCaptureAction;
        std::optional<const char*> clipboardCopyMode;
        bool deviceHasIdentifier;
        bool opensBrowser;
        bool copies;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, true, true},
        {"openBrowser", "normal", true, true, true},
        {"showPopup", "directLink", true, false, true},
        {"doNothing", "none", true, false, false},
        // A device the service has just given its identifier opens the browser all the same.
        {"showPopup", "none", false, true, false},
    };
    startService();
    plat::Defaults settings = plat::Defaults::suite(Constants::suitName());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.postCaptureAction.value_or("-") << " " << c.clipboardCopyMode.value_or("-")
                                        << " " << c.deviceHasIdentifier);
        c.postCaptureAction ? settings.setString(key::postCaptureAction, QString::fromUtf8(*c.postCaptureAction))
                            : settings.remove(key::postCaptureAction);
        c.clipboardCopyMode ? settings.setString(key::clipboardCopyMode, QString::fromUtf8(*c.clipboardCopyMode))
                            : settings.remove(key::clipboardCopyMode);
        QFile::remove(xdg.dataHome() + QStringLiteral("/Tarvo/id"));
        if (c.deviceHasIdentifier) {
            ASSERT_TRUE(TRSettingStore().saveTarvoId(QStringLiteral("DEVICE1")));
        }
        opened.clear();
        clipboard->links.clear();
        tarvo::test::SessionEnds caseEnds;
        upload(record());
        ASSERT_TRUE(waitUntil([&] { return caseEnds.count() == 1; }, kRoadTimeout));
        EXPECT_EQ(opened.size(), c.opensBrowser ? 1u : 0u);
        EXPECT_EQ(clipboard->links.size(), c.copies ? 1u : 0u);
        controller.reset();
    }
}

TEST_F(UploadControllerTest, ALinkThatCannotBeCopiedOffersTheBrowserWhenItWasNotOpened) {
    startService();
    clipboard->works = false;
    plat::Defaults settings = plat::Defaults::suite(Constants::suitName());
    ASSERT_TRUE(TRSettingStore().saveTarvoId(QStringLiteral("DEVICE1")));

    // Not opened: "OK" and "Open in Browser", the latter the default; choosing it opens the link.
    ASSERT_TRUE(settings.setString(key::postCaptureAction, QStringLiteral("doNothing")));
    alerts = std::make_shared<tarvo::test::ScriptedAlerts>(std::vector<int>{1});
    upload(record());
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests.front().messageText, QStringLiteral("The link could not be copied to the clipboard."));
    EXPECT_EQ(alerts->requests.front().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Open in Browser")}));
    EXPECT_EQ(alerts->requests.front().defaultButton, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().query().startsWith(QStringLiteral("token=")));
    EXPECT_EQ(soundAfterAlerts, 1u) << "the sound, and with it the session's end, came before the alert was answered";
    controller.reset();

    // Opened already: only "OK".
    ASSERT_TRUE(settings.setString(key::postCaptureAction, QStringLiteral("openBrowser")));
    alerts = std::make_shared<tarvo::test::ScriptedAlerts>();
    opened.clear();
    tarvo::test::SessionEnds secondEnds;
    upload(record());
    ASSERT_TRUE(waitUntil([&] { return secondEnds.count() == 1; }, kRoadTimeout));
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests.front().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UploadControllerTest, TheBrowserNeverGetsALinkThatIsNotTheServices) {
    startService();
    ASSERT_TRUE(TRSettingStore().saveTarvoId(QStringLiteral("DEVICE1")));
    auto deps = dependencies();
    deps.linkRule = tarvo::ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt};
    const Recording recording = record();
    controller = std::make_unique<UploadController>(nullptr, std::make_shared<TRSettingStore>(), std::move(deps));
    controller->uploadVideo(recording.movie, std::nullopt, std::nullopt, false, QRectF());

    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(clipboard->links.size(), 1u);
    EXPECT_EQ(sounds.size(), 1u);
}

// The desktop's clipboard (offscreen here: the content stays in the process).
TEST(DesktopLinkClipboard, CopiesTheLinkAsAUrlAndAsText) {
    const QUrl link(QStringLiteral("https://tarvo.app/v/ABC?x=1"));
    DesktopLinkClipboard clipboard;
    ASSERT_TRUE(clipboard.copyLink(link));
    const QMimeData* content = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->urls(), QList<QUrl>{link});
    EXPECT_EQ(content->text(), link.toString(QUrl::FullyEncoded));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts (SmallDisk.h); a few MiB hold the test's short movies. As root only:
    // otherwise the disk needs a user namespace, in which every file's owner the suite's signature
    // and bus checks look at would read differently.
    if (::geteuid() == 0) {
        tarvo::test::makeSmallDisk(4 * 1024 * 1024);
    }
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        // A session bus of the suite's own, so that it can own Tarvo Menu's real names while other
        // suites run; named before anything connects, in this process and the fakes it starts.
        const tarvo::test::PrivateBus bus;
        if (!bus.isRunning()) {
            std::fprintf(stderr, "The suite's own session bus (dbus-daemon) did not start.\n");
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        result = RUN_ALL_TESTS();
    }
    return result;
}
