// Tarvo Menu's URL scheme as the capture applications use it: every host with its reading rules,
// the link check, the counters, the cards, the direct-link copy and the uploaded-image
// notification, traced in the order they happen; and the requests that are dropped: from senders
// the maker did not sign, from the command line, and reports that name files outside the capture
// applications' folders. The delegate's members are doubles that note each call; the files and
// folders are real, on a temporary XDG tree. Offscreen.
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/shell/MenuUrlSchemeHandler.h"

#include "DelegateFakes.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/SharedSettingStore.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "platform/core/Paths.h"
#include "shared/StillCaptureContract.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using namespace tarvo;
using menu::AppDelegate;
using menu::MenuUrlSchemeHandler;

// Everything the handler did, in order, one line per call.
using Trace = QStringList;

// Turns the upload record into one trace line: the word begin, the path, the application's raw
// value, and then just the optional parts that are set. A bare image upload reads "begin <path>
// tarvo".
QString describe(const menu::UploadedFile& file) {
    QStringList parts{QStringLiteral("begin"), file.filePath, menu::Constants::rawValue(file.app)};
    // An absent value adds nothing, while a present but empty one adds "metaAppName=", so the
    // cases can tell the two apart. Both arguments go to a single arg() call, which keeps a
    // percent sign in a value from being taken for a placeholder.
    const auto add = [&](const char* name, const std::optional<QString>& value) {
        if (value) parts.append(QStringLiteral("%1=%2").arg(QLatin1String(name), *value));
    };
    add("metaAppName", file.metaAppName);
    add("metaWindowTitle", file.metaWindowTitle);
    add("metaWindowUrl", file.metaWindowUrl);
    add("micAudioUrl", file.micAudioUrl);
    add("systemAudioUrl", file.systemAudioUrl);
    if (file.shouldDeleteFile) parts.append(QStringLiteral("delete"));
    return parts.join(QLatin1Char(' '));
}

// Stands in for the upload list. The overrides write to the trace and do not call the base class,
// so no upload is really begun, completed, failed or canceled in it.
class TracingUploads : public menu::UploadListModel {
public:
    explicit TracingUploads(Trace& trace) : UploadListModel(test::quietUploadDependencies()), trace_(trace) {}
    // The source path is a separate argument and not part of the record, so it is appended after
    // everything describe() wrote.
    void beginUpload(const menu::UploadedFile& file, const std::optional<QString>& sourcePath) override {
        trace_.append(describe(file) + (sourcePath ? QStringLiteral(" source=") + *sourcePath : QString()));
    }
    // Traces the completion in either case, but remembers the pair of path and link only while
    // completionsMakeRecentUploads is on. recentUpload() answers from that memory.
    void completeUpload(const QString& filePath, const QString& url) override {
        trace_.append(QStringLiteral("complete %1 %2").arg(filePath, url));
        if (completionsMakeRecentUploads) completed_.insert({filePath, url});
    }
    // Path and link must both match a remembered completion. The record returned carries just
    // these two values; its other fields keep their defaults.
    std::optional<menu::UploadedFile> recentUpload(const QString& filePath, const QString& url) const override {
        if (!completed_.contains({filePath, url})) return std::nullopt;
        menu::UploadedFile file;
        file.filePath = filePath;
        file.tarvoUrl = url;
        return file;
    }
    // Off: a completion finds no upload begun (nor timed out) and makes no recent upload.
    bool completionsMakeRecentUploads = true;
    void failUpload(const QString& filePath) override { trace_.append(QStringLiteral("fail ") + filePath); }
    void cancelUpload(const QString& filePath) override { trace_.append(QStringLiteral("cancel ") + filePath); }

private:
    // The tracing doubles refer to one list owned by the fixture. That is what makes the order of
    // calls across different members visible, and the list has to outlive them.
    Trace& trace_;
    std::set<std::pair<QString, QString>> completed_;
};

// Notes which window was asked for and opens none: the methods that return a window return null.
class TracingOnboarding : public menu::OnboardingHost {
public:
    explicit TracingOnboarding(Trace& trace) : trace_(trace) {}
    QWidget* showOnboarding(Closing closing) override {
        // The two ways of closing get different texts, so a trace shows whether the first-run
        // window was asked to close after a delay.
        trace_.append(closing == Closing::afterDelay ? QStringLiteral("first-run window, timed")
                                                     : QStringLiteral("first-run window"));
        return nullptr;
    }
    QWidget* showDragHint() override {
        trace_.append(QStringLiteral("hint window"));
        return nullptr;
    }
    void close() override { trace_.append(QStringLiteral("close window")); }
    QWidget* window() const override { return nullptr; }

private:
    Trace& trace_;
};

// Notes the card and then lets LabelViews build it, so the popover still receives a view and the
// tests can ask for its kind.
class TracingViews : public test::LabelViews {
public:
    // The base class gets a call record of its own, which the tests here do not read; they look at
    // the trace.
    explicit TracingViews(Trace& trace) : LabelViews(std::make_shared<Calls>()), trace_(trace) {}
    menu::RootView uploadCompleted(const QUrl& url, const QString& filePath, const menu::TApp& app,
                                   std::function<void()> dismiss) override {
        // The application is written as its URL scheme, not its raw value: an upload from
        // tarvoVideoPloxa appears as tarvo-video-ploxa.
        trace_.append(QStringLiteral("completed card %1 %2").arg(url.toString(), app.scheme.scheme()));
        return LabelViews::uploadCompleted(url, filePath, app, std::move(dismiss));
    }
    menu::RootView error(const menu::TrError& error, const menu::TApp& app) override {
        // The folder and the kept files are added only when they are not empty. A failed recording
        // with two kept files reads: error card "r" 0 tarvo-video kept in <folder>:
        // A.mp4,A-mic.m4a. A still image's line stops after the scheme.
        trace_.append(
            QStringLiteral("error card \"%1\" %2 %3")
                .arg(error.message, QString::number(error.code), app.scheme.scheme()) +
            (error.recordingFolder.isEmpty() ? QString() : QStringLiteral(" kept in ") + error.recordingFolder) +
            (error.keptFiles.isEmpty() ? QString() : QStringLiteral(": ") + error.keptFiles.join(QLatin1Char(','))));
        return LabelViews::error(error, app);
    }

private:
    Trace& trace_;
};

// The count itself stays at 0 however often increment() is called; the trace is the record of the
// increments.
class TracingCount : public menu::UploadCountModel {
public:
    explicit TracingCount(Trace& trace) : trace_(trace) {}
    std::int64_t count() const override { return 0; }
    void increment() override { trace_.append(QStringLiteral("count")); }

private:
    Trace& trace_;
};

// Replaces the one method whose call the tests look for; the rest of the base class is unchanged.
class TracingFirstWeek : public menu::FirstWeekReminderModel {
public:
    explicit TracingFirstWeek(Trace& trace) : trace_(trace) {}
    void saveLastCaptureDate() override { trace_.append(QStringLiteral("last capture date")); }

private:
    Trace& trace_;
};

class TracingAnalytics : public menu::Analytics {
public:
    explicit TracingAnalytics(Trace& trace) : trace_(trace) {}
    void configure() override {}
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters) override {
        // Parameters are marked but not spelled out. The expected traces have no such mark, so an
        // event that began to send parameters would fail them.
        trace_.append(QStringLiteral("event ") + name + (parameters ? QStringLiteral(" with parameters") : QString()));
    }

private:
    Trace& trace_;
};

// Leaves slashes as they are and escapes the other reserved characters, such as a colon, an
// ampersand or a space, so that a path placed in a query cannot end its item early.
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, "/")); }

class MenuUrlSchemeHandlerTest : public testing::Test {
protected:
    // The order matters: folders and files first, then the settings, then the factories that refer
    // to them, and last the delegate, which is built and launched.
    void SetUp() override {
        // The capture applications' folders, private as they make them.
        videos = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif.dev/Videos");
        captures = stillCaptureCapturesDirectory(false);
        ASSERT_TRUE(plat::Paths::ensurePrivateDirectory(videos));
        ASSERT_TRUE(plat::Paths::ensurePrivateDirectory(captures));
        const QString elsewhere = xdg.root() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        outside = elsewhere + QStringLiteral("/secret.png");
        // The converted file rec.mp4 is not among them. The cases with {video} therefore show that
        // a path in the folder is accepted before its file exists.
        for (const QString& file :
             {QString(videos + QStringLiteral("/rec.mov")), QString(videos + QStringLiteral("/rec-mic.m4a")),
              QString(captures + QStringLiteral("/shot.png")), outside}) {
            QFile made(file);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }
        // Links in the folder that lead out of it, or nowhere.
        ASSERT_TRUE(QFile::link(outside, videos + QStringLiteral("/escape.mp4")));
        // The target is not created, so this link cannot be resolved to a real file.
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/nothing"), videos + QStringLiteral("/dangling.mp4")));
        menu::setSharedSettingValue(menu::SharedSettingKey::isFirstLaunch, plat::Json(false));

        settings = std::make_unique<menu::SettingsModel>(log->launchHelper);
        // Cards depend on this action: the settings test changes it to openBrowser, and its trace
        // then has no card.
        settings->setPostCaptureAction(menu::PostCaptureAction::showPopup);

        // notingDependencies() supplies the base set; the assignments below replace the members
        // whose calls should appear in the trace.
        AppDelegate::Dependencies dependencies = test::notingDependencies(log, uploads);
        // A reference into dependencies, so the factories must be set before the object is moved
        // into the delegate.
        AppDelegate::Factories& make = dependencies.factories;
        make.uploadCountModel = [this] { return std::make_unique<TracingCount>(trace); };
        make.firstWeekReminderModel = [this] { return std::make_unique<TracingFirstWeek>(trace); };
        // The handler is given the delegate it works for, the fixture's settings, a rule for links
        // on tarvo.app, and a function that notes notifications where the product would post them.
        make.urlHandler = [this](AppDelegate& delegate) {
            MenuUrlSchemeHandler::Dependencies handlerDependencies{
                settings.get(), ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt},
                [this](const QString& name, const plat::NotificationUserInfo& userInfo) {
                    QStringList values;
                    // The pairs are joined into one line, so the expected text has to give them in
                    // iteration order: file, requestId, url.
                    for (auto it = userInfo.values().begin(); it != userInfo.values().end(); ++it) {
                        values.append(QStringLiteral("%1=%2").arg(it.key(), it.value().toString()));
                    }
                    trace.append(QStringLiteral("post %1 %2").arg(name, values.join(QLatin1Char(' '))));
                }};
            auto made = std::make_unique<MenuUrlSchemeHandler>(delegate, std::move(handlerDependencies));
            // The delegate takes ownership of the handler. This plain pointer is kept for the
            // tests to call and is valid until the delegate is destroyed.
            handler = made.get();
            return made;
        };
        // Builds the controller with a fake status item and the tracing views, on the same upload
        // list the delegate uses.
        make.statusMenuController = [this](AppDelegate& delegate) {
            menu::StatusMenuController::Dependencies controller;
            controller.statusItem = std::make_unique<test::FakeStatusItem>();
            controller.presenter = std::make_unique<menu::PopoverPresentation>([] { return false; });
            controller.views = std::make_unique<TracingViews>(trace);
            controller.uploads = &delegate.uploadListModel();
            controller.icons = test::distinctIcons();
            return std::make_unique<menu::StatusMenuController>(std::move(controller));
        };
        dependencies.analytics = std::make_shared<TracingAnalytics>(trace);
        dependencies.onboardingWindows = std::make_unique<TracingOnboarding>(trace);
        delegate = std::make_unique<AppDelegate>(std::move(dependencies));
        // Launching creates the status menu controller, without which no card could be shown; the
        // last test in this file covers the time before it.
        delegate->applicationDidFinishLaunching();
        // Drops whatever launching itself has traced, so a test starts from an empty list.
        trace.clear();
    }

    void TearDown() override {
        // The delegate goes first, while the settings, the upload list and the trace it refers to
        // still exist. From here on handler must not be used.
        delegate.reset();
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        // No event loop runs between tests, so objects waiting on deleteLater() are deleted here
        // by sending those events directly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The placeholders of a case: {video} (a video's converted file, not made yet), {movie},
    // {mic} (a track as a file URL), {image} (a still capture), {outside} (a file elsewhere),
    // {escape} and {dangling} (links in the videos folder leading out, and nowhere), {videos}.
    QString filled(QString text, bool forUrl) const {
        // One template serves both sides of a comparison. For a URL the values are
        // percent-encoded, for an expected trace they are plain. The track is already a fully
        // encoded file URL and is encoded once more for the query, so decoding the query once
        // gives that URL back.
        const std::pair<const char*, QString> places[] = {
            {"{video}", videos + QStringLiteral("/rec.mp4")},
            {"{movie}", videos + QStringLiteral("/rec.mov")},
            {"{mic}", QUrl::fromLocalFile(videos + QStringLiteral("/rec-mic.m4a")).toString(QUrl::FullyEncoded)},
            {"{image}", captures + QStringLiteral("/shot.png")},
            {"{outside}", outside},
            {"{escape}", videos + QStringLiteral("/escape.mp4")},
            {"{dangling}", videos + QStringLiteral("/dangling.mp4")},
            {"{videos}", videos},
        };
        for (const auto& [place, value] : places) {
            text.replace(QLatin1String(place), forUrl ? encoded(value) : value);
        }
        return text;
    }

    // The trace of one URL, its lines joined by "|".
    std::string handle(const QString& url, const plat::PeerIdentity& sender) {
        // Clearing first limits the result to this one URL. An empty result means that no traced
        // member was called, which is how the tables express a dropped request.
        trace.clear();
        handler->openURLs({url}, sender);
        return trace.join(QLatin1Char('|')).toStdString();
    }
    std::string expected(const QString& lines) const { return filled(lines, false).toStdString(); }

    // A sender that is heard. The impostor test copies it and changes the trust flag and the name;
    // the process number 4242 reappears in the log text expected there.
    static plat::PeerIdentity signedSender() {
        plat::PeerIdentity sender;
        sender.trusted = true;
        sender.displayName = QStringLiteral("Tarvo Video");
        sender.executable = QStringLiteral("/opt/tarvo/tarvo-video");
        sender.uniqueName = QStringLiteral(":1.42");
        sender.pid = 4242;
        return sender;
    }

    test::TempXdg xdg;
    QString videos;
    QString captures;
    QString outside;
    // Declared before uploads, which takes a reference to it on construction. Members die in
    // reverse order, so the trace also outlives the upload list, the settings and the delegate.
    Trace trace;
    std::shared_ptr<test::DelegateLog> log = std::make_shared<test::DelegateLog>();
    TracingUploads uploads{trace};
    std::unique_ptr<menu::SettingsModel> settings;
    std::unique_ptr<AppDelegate> delegate;
    // Not owned; the factory in SetUp() fills it in.
    MenuUrlSchemeHandler* handler = nullptr;
};

// The rows share one fixture: the trace is cleared for each URL, but the delegate, the settings
// and the remembered completions carry over from row to row.
TEST_F(MenuUrlSchemeHandlerTest, EachHostReadsItsItemsAsTheCaptureApplicationsWriteThem) {
    // The common end of the accepted uploads. It follows the completion and the card, so these
    // rows also fix that the counter, the date and the event come last.
    const QString uploadedDone = QStringLiteral("count|last capture date|event upload_succeeded");
    const struct {
        const char* name;
        // An item written "name=" has an empty value, while a bare "name" has none. The rows treat
        // them differently: "shouldDeleteFile=" sets the flag and "shouldDeleteFile" does not, and
        // "reason=" gives an empty message where "reason" gives the default one.
        const char* url;
        // Empty when the request must have no effect. Percent escapes are decoded once and a plus
        // stays a plus: a+b%26c%3Dd%20%3Cb%3E becomes a+b&c=d <b>. A code that does not fit a
        // signed 64-bit number becomes 0, as 12345678901234567890 does, while -9223372036854775808
        // just fits and is kept.
        QString expected;  // the trace, lines separated by "|"
    } cases[] = {
        // Onboarding: the hint for "tarvo" and "video" only (exactly so), else the first-run window.
        {"hint for video", "tarvo-menu://onboarding?target=video", "close window|hint window|event show_onboarding"},
        {"hint for tarvo", "tarvo-menu://onboarding?target=tarvo", "close window|hint window|event show_onboarding"},
        {"target in another case", "tarvo-menu://onboarding?target=Video",
         "close window|first-run window, timed|event show_onboarding"},
        {"no target", "tarvo-menu://onboarding", "close window|first-run window, timed|event show_onboarding"},
        {"target without a value", "tarvo-menu://onboarding?target",
         "close window|first-run window, timed|event show_onboarding"},
        {"close", "tarvo-menu://close-onboarding?target=video", "close window"},

        // Hosts are compared as written; file URLs and URLs without a host are ignored.
        {"host in another case", "tarvo-menu://Onboarding", ""},
        {"canceled with a double l", "tarvo-menu://upload-cancelled?path={video}&app=tarvoVideo", ""},
        {"unknown host", "tarvo-menu://upload-paused?path={video}&app=tarvoVideo", ""},
        {"file URL", "file://uploaded/x.png?url=https://tarvo.app/a&path={image}&app=tarvo", ""},
        {"no host", "tarvo-menu:uploaded?url=https://tarvo.app/a&path={image}&app=tarvo", ""},
        {"empty host", "tarvo-menu://?url=https://tarvo.app/a&path={image}&app=tarvo", ""},

        // upload-begin: the record from its items, the first of each name; a flag counts with any
        // value, an optional text is present with any value, the empty one included.
        {"video begun",
         "tarvo-menu://upload-begin?path={video}&app=tarvoVideo&shouldDeleteFile=true&micAudioUrl={mic}"
         "&systemAudioUrl={mic}&hasWebcam=true&sourcePath={movie}",
         "begin {video} tarvoVideo micAudioUrl={mic} systemAudioUrl={mic} delete source={movie}|event upload_begin"},
        {"the delete flag with the value false",
         "tarvo-menu://upload-begin?path={image}&app=tarvo&shouldDeleteFile=false",
         "begin {image} tarvo delete|event upload_begin"},
        {"the delete flag with an empty value", "tarvo-menu://upload-begin?path={image}&app=tarvo&shouldDeleteFile=",
         "begin {image} tarvo delete|event upload_begin"},
        {"the delete flag without a value", "tarvo-menu://upload-begin?path={image}&app=tarvo&shouldDeleteFile",
         "begin {image} tarvo|event upload_begin"},
        {"window texts: empty, missing value, encoded",
         "tarvo-menu://upload-begin?path={image}&app=tarvoPloxa&metaAppName=&metaWindowTitle"
         "&metaWindowUrl=a+b%26c%3Dd%20%3Cb%3E",
         "begin {image} tarvoPloxa metaAppName= metaWindowUrl=a+b&c=d <b>|event upload_begin"},
        {"the first item of a name counts", "tarvo-menu://upload-begin?path={image}&app=tarvo&path={outside}&app=x",
         "begin {image} tarvo|event upload_begin"},
        {"app in another case", "tarvo-menu://upload-begin?path={video}&app=TarvoVideo", ""},
        {"no app", "tarvo-menu://upload-begin?path={video}", ""},
        {"path without a value", "tarvo-menu://upload-begin?path&app=tarvoVideo", ""},

        // Every file a report names lies in the capture applications' folders, or the report goes.
        {"file elsewhere", "tarvo-menu://upload-begin?path={outside}&app=tarvo", ""},
        {"link leading out of the folder", "tarvo-menu://upload-begin?path={escape}&app=tarvoVideo", ""},
        {"link leading nowhere", "tarvo-menu://upload-begin?path={dangling}&app=tarvoVideo", ""},
        {"climbing out with ..", "tarvo-menu://upload-begin?path={videos}/../../../elsewhere/secret.png&app=tarvo", ""},
        {"relative path", "tarvo-menu://upload-begin?path=rec.mp4&app=tarvoVideo", ""},
        {"the folder itself", "tarvo-menu://upload-begin?path={videos}&app=tarvoVideo", ""},
        {"track elsewhere", "tarvo-menu://upload-begin?path={video}&app=tarvoVideo&micAudioUrl=file://{outside}", ""},
        {"track that is no file",
         "tarvo-menu://upload-begin?path={video}&app=tarvoVideo&systemAudioUrl=https://x.org/a", ""},
        {"movie elsewhere", "tarvo-menu://upload-begin?path={video}&app=tarvoVideo&sourcePath={outside}", ""},
        {"uploaded elsewhere", "tarvo-menu://uploaded?url=https://tarvo.app/a&path={outside}&app=tarvo", ""},
        {"failed elsewhere", "tarvo-menu://upload-failed?path={outside}&app=tarvo", ""},
        {"canceled elsewhere", "tarvo-menu://upload-canceled?path={outside}&app=tarvo", ""},

        // uploaded: an https link on the service's domain or a subdomain, in any letter case.
        {"uploaded", "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo",
         "complete {image} https://tarvo.app/a1|completed card https://tarvo.app/a1 tarvo|" + uploadedDone},
        {"scheme and domain in capitals", "tarvo-menu://uploaded?url=HTTPS://TARVO.APP/a1&path={image}&app=tarvo",
         "complete {image} https://tarvo.app/a1|completed card https://tarvo.app/a1 tarvo|" + uploadedDone},
        {"a team's subdomain", "tarvo-menu://uploaded?url=https://acme.tarvo.app/a1&path={video}&app=tarvoVideoPloxa",
         "complete {video} https://acme.tarvo.app/a1|completed card https://acme.tarvo.app/a1 tarvo-video-ploxa|" +
             uploadedDone},
        {"an encoded link with a query",
         "tarvo-menu://uploaded?url=https%3A%2F%2Ftarvo.app%2Fa1%3Fx%3D1%26y%3D2&path={image}&app=tarvo",
         "complete {image} https://tarvo.app/a1?x=1&y=2|completed card https://tarvo.app/a1?x=1&y=2 tarvo|" +
             uploadedDone},
        {"plain http", "tarvo-menu://uploaded?url=http://tarvo.app/a1&path={image}&app=tarvo", ""},
        {"another scheme", "tarvo-menu://uploaded?url=ftp://tarvo.app/a1&path={image}&app=tarvo", ""},
        {"the domain in the middle",
         "tarvo-menu://uploaded?url=https://tarvo.app.example.com/a1&path={image}&app=tarvo", ""},
        {"the domain as a name's end", "tarvo-menu://uploaded?url=https://eviltarvo.app/a1&path={image}&app=tarvo", ""},
        {"no link", "tarvo-menu://uploaded?path={image}&app=tarvo", ""},
        {"an empty link", "tarvo-menu://uploaded?url=&path={image}&app=tarvo", ""},
        {"no path", "tarvo-menu://uploaded?url=https://tarvo.app/a1&app=tarvo", ""},
        {"app in another case", "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=Tarvo", ""},
        // The MCP server hears of an upload it asked for, by its request identifier.
        {"with a request identifier",
         "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo&requestId=r-1",
         "complete {image} https://tarvo.app/a1|completed card https://tarvo.app/a1 tarvo|" + uploadedDone +
             "|post tarvoMenuDidDetectUploadedImage file={image} requestId=r-1 url=https://tarvo.app/a1"},
        {"an empty request identifier",
         "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo&requestId=",
         "complete {image} https://tarvo.app/a1|completed card https://tarvo.app/a1 tarvo|" + uploadedDone +
             "|post tarvoMenuDidDetectUploadedImage file={image} requestId= url=https://tarvo.app/a1"},
        {"a request identifier without a value",
         "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo&requestId",
         "complete {image} https://tarvo.app/a1|completed card https://tarvo.app/a1 tarvo|" + uploadedDone},

        // upload-failed: the reason as given (empty included), else the default; a strict code.
        {"failed", "tarvo-menu://upload-failed?path={video}&app=tarvoVideo&reason=Network%20lost&code=-12",
         "error card \"Network lost\" -12 tarvo-video kept in {videos}|fail {video}|event upload_failed"},
        // The kept files are names in the video's folder: a path or an empty name is no such file,
        // and a still image keeps nothing.
        {"failed, with the kept files",
         "tarvo-menu://upload-failed?path={video}&app=tarvoVideo&reason=r&kept=A.mp4&kept=A-mic.m4a&kept=..%2Fx"
         "&kept=&kept",
         "error card \"r\" 0 tarvo-video kept in {videos}: A.mp4,A-mic.m4a|fail {video}|event upload_failed"},
        {"a still image with kept files", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&kept=A.png",
         "error card \"r\" 0 tarvo|fail {image}|event upload_failed"},
        {"failed in the team recorder", "tarvo-menu://upload-failed?path={video}&app=tarvoVideoPloxa&reason=r",
         "error card \"r\" 0 tarvo-video-ploxa kept in {videos}|fail {video}|event upload_failed"},
        {"code with a plus", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=%2B7",
         "error card \"r\" 7 tarvo|fail {image}|event upload_failed"},
        {"code with a letter", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=12a",
         "error card \"r\" 0 tarvo|fail {image}|event upload_failed"},
        {"empty code", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=",
         "error card \"r\" 0 tarvo|fail {image}|event upload_failed"},
        {"a lone minus", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=-",
         "error card \"r\" 0 tarvo|fail {image}|event upload_failed"},
        {"twenty digits", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=12345678901234567890",
         "error card \"r\" 0 tarvo|fail {image}|event upload_failed"},
        {"the lowest code", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=r&code=-9223372036854775808",
         "error card \"r\" -9223372036854775808 tarvo|fail {image}|event upload_failed"},
        {"empty reason", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=&code=1",
         "error card \"\" 1 tarvo|fail {image}|event upload_failed"},
        {"reason without a value", "tarvo-menu://upload-failed?path={image}&app=tarvo&reason&code=1",
         "error card \"An unspecified error has occurred.\" 1 tarvo|fail {image}|event upload_failed"},
        {"no reason, no code", "tarvo-menu://upload-failed?path={image}&app=tarvo",
         "error card \"An unspecified error has occurred.\" 0 tarvo|fail {image}|event upload_failed"},
        {"a reason that looks like markup",
         "tarvo-menu://upload-failed?path={image}&app=tarvo&reason=%3Ca%20href%3Dx%3Ey",
         "error card \"<a href=x>y\" 0 tarvo|fail {image}|event upload_failed"},
        {"failed without an app", "tarvo-menu://upload-failed?path={image}&reason=r", ""},

        // upload-canceled: no card, no event.
        {"canceled", "tarvo-menu://upload-canceled?path={video}&app=tarvoVideo", "cancel {video}"},
        {"canceled by an unknown app", "tarvo-menu://upload-canceled?path={video}&app=tarvoGif", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The placeholders are filled in twice, encoded in the URL and plain in the expected
        // trace, so a match also proves that the handler decoded them.
        EXPECT_EQ(handle(filled(QString::fromUtf8(c.url), true), signedSender()), expected(c.expected));
    }
}

// Only a sender the maker signed is heard: an impostor's request and one from the command line
// (no sender at all) change nothing, and the log says who was turned away.
TEST_F(MenuUrlSchemeHandlerTest, RequestsFromUnsignedSendersAndTheCommandLineAreLoggedAndDropped) {
    // The same process details as the accepted sender, so apart from the display name the trust
    // flag is the one difference.
    plat::PeerIdentity impostor = signedSender();
    impostor.trusted = false;
    impostor.displayName = QStringLiteral("look-alike");
    const struct {
        const char* name;
        plat::PeerIdentity sender;
        // A fragment of the log line, not the whole. For the impostor it combines the display name
        // with the process number taken from signedSender().
        const char* logged;
    } senders[] = {{"an impostor", impostor, "look-alike (process 4242, not signed by the maker)"},
                   {"the command line", plat::PeerIdentity::unknown(), "from the command line"}};
    // One request for each of the six hosts that the table above accepts. The two onboarding hosts
    // are included although they name no file, so the sender check has to cover them as well.
    const char* urls[] = {
        "tarvo-menu://upload-begin?path={video}&app=tarvoVideo",
        "tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo&requestId=r-1",
        "tarvo-menu://upload-failed?path={video}&app=tarvoVideo",
        "tarvo-menu://upload-canceled?path={video}&app=tarvoVideo",
        "tarvo-menu://onboarding?target=video",
        "tarvo-menu://close-onboarding",
    };
    for (const auto& from : senders) {
        for (const char* url : urls) {
            SCOPED_TRACE(std::string(from.name) + ": " + url);
            // A fresh capture for each request, made before it is handled; a line logged for an
            // earlier request cannot satisfy the check below.
            const test::LogCapture logged;
            EXPECT_EQ(handle(filled(QString::fromUtf8(url), true), from.sender), "");
            EXPECT_TRUE(logged.contains(QString::fromUtf8(from.logged))) << logged.all().join('\n').toStdString();
        }
    }
}

// Several URLs in one request are handled in their order, each on its own.
TEST_F(MenuUrlSchemeHandlerTest, URLsOfOneRequestAreHandledInOrder) {
    // The middle URL names a file outside the folders and is dropped. The third must still take
    // effect, so one refusal may not end the whole request. openURLs() is called directly because
    // handle() passes a single URL.
    handler->openURLs({filled(QStringLiteral("tarvo-menu://upload-begin?path={image}&app=tarvo"), true),
                       filled(QStringLiteral("tarvo-menu://upload-begin?path={outside}&app=tarvo"), true),
                       filled(QStringLiteral("tarvo-menu://upload-canceled?path={image}&app=tarvo"), true)},
                      signedSender());
    EXPECT_EQ(trace.join(QLatin1Char('|')).toStdString(),
              expected("begin {image} tarvo|event upload_begin|cancel {image}"));
}

// With the settings that ask for them, an upload shows its card and puts the direct link of its
// media on the clipboard in place of whatever was there: the MP4 file's link for a video (the
// recorder has copied the page link before it reports), the image file's for an image. Without
// them, neither happens.
TEST_F(MenuUrlSchemeHandlerTest, TheCardAndTheDirectLinkFollowTheSettings) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // This setting asks for the media link. Together with the showPopup action from SetUp() it
    // turns on both effects under test.
    settings->setClipboardCopyMode(menu::ClipboardCopyMode::directLink);
    const struct {
        const char* url;
        // Compared as the end of the clipboard text, because the start of the second link depends
        // on the build. The first page link, tarvo.app/v/a1, becomes i.tarvo.app/v/a1.mp4; in the
        // second, the subdomain acme becomes a folder in front of a2.png.
        const char* copied;
    } cases[] = {
        {"tarvo-menu://uploaded?url=https://tarvo.app/v/a1&path={video}&app=tarvoVideo",
         "https://i.tarvo.app/v/a1.mp4"},
        {"tarvo-menu://uploaded?url=https://acme.tarvo.app/a2&path={image}&app=tarvoPloxa",
         "ploxa/acme/a2.png"},  // after the build's team preview address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Put back for each case, so a link left by the case before cannot pass for a new one.
        clipboard->setText(QStringLiteral("the page link"));
        handle(filled(QString::fromUtf8(c.url), true), signedSender());
        // Checked first and fatally: without the card, the popover kind below would say nothing
        // about this upload.
        ASSERT_FALSE(trace.filter(QStringLiteral("completed card")).isEmpty());
        EXPECT_TRUE(clipboard->text().endsWith(QString::fromUtf8(c.copied))) << clipboard->text().toStdString();
        EXPECT_EQ(delegate->statusMenuController()->popoverKind(), menu::RootView::Kind::uploadCompleted);
    }
    // The clipboard still holds the second case's link. Its end was checked in the loop, and this
    // checks its start against the build's own address.
    EXPECT_TRUE(clipboard->text().startsWith(menu::EmbedTextBuilder::teamPreviewBaseForBuild()));

    // Both settings are changed together, so the request below should neither show a card nor
    // touch the clipboard.
    settings->setPostCaptureAction(menu::PostCaptureAction::openBrowser);
    settings->setClipboardCopyMode(menu::ClipboardCopyMode::normal);
    clipboard->setText(QStringLiteral("the page link"));
    // The same steps as for an upload with a card, less the card line: completing, counting, the
    // date and the event do not depend on these settings.
    EXPECT_EQ(
        handle(filled(QStringLiteral("tarvo-menu://uploaded?url=https://tarvo.app/a3&path={image}&app=tarvo"), true),
               signedSender()),
        expected("complete {image} https://tarvo.app/a3|count|last capture date|event upload_succeeded"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("the page link"));
}

// The card acts on the upload reported: a report that made no recent upload (never begun here, or
// canceled meanwhile) shows none, whatever else it does.
TEST_F(MenuUrlSchemeHandlerTest, AnUploadedReportThatMadeNoRecentUploadShowsNoCard) {
    // recentUpload() now finds nothing for the reported pair. The action is still showPopup, so a
    // missing card can be due only to the missing recent upload.
    uploads.completionsMakeRecentUploads = false;
    EXPECT_EQ(
        handle(filled(QStringLiteral("tarvo-menu://uploaded?url=https://tarvo.app/a4&path={image}&app=tarvo"), true),
               signedSender()),
        expected("complete {image} https://tarvo.app/a4|count|last capture date|event upload_succeeded"));
    // Nothing in this test has shown a card before, so a null popover means that this report did
    // not open one either.
    EXPECT_EQ(delegate->statusMenuController()->popover(), nullptr);
}

// Before launching has finished there is no status item: the cards are left out and every other
// step still runs.
TEST_F(MenuUrlSchemeHandlerTest, WithoutAStatusItemTheCardsAreLeftOut) {
    trace.clear();
    // A second delegate beside the fixture's own. Of its factories only the one for the URL
    // handler is replaced, so the upload list is the one member here that writes to the fixture's
    // trace.
    AppDelegate::Dependencies dependencies = test::notingDependencies(log, uploads);
    MenuUrlSchemeHandler* early = nullptr;
    dependencies.factories.urlHandler = [&](AppDelegate& made) {
        auto madeHandler = std::make_unique<MenuUrlSchemeHandler>(
            made, MenuUrlSchemeHandler::Dependencies{settings.get(),
                                                     ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt},
                                                     [](const QString&, const plat::NotificationUserInfo&) {}});
        // The delegate's constructor runs this factory, so early is set by the time the
        // constructor returns. The delegate owns the handler, and the pointer is valid as long as
        // launching lives.
        early = madeHandler.get();
        return madeHandler;
    };
    // applicationDidFinishLaunching() is deliberately not called, which leaves the status menu
    // controller null, as the assertion below confirms before the URLs are sent.
    const AppDelegate launching(std::move(dependencies));
    ASSERT_EQ(launching.statusMenuController(), nullptr);
    // Both kinds of report that would show a card, an error and a completed upload, so each must
    // cope with the null controller.
    early->openURLs(
        {filled(QStringLiteral("tarvo-menu://upload-failed?path={image}&app=tarvo"), true),
         filled(QStringLiteral("tarvo-menu://uploaded?url=https://tarvo.app/a1&path={image}&app=tarvo"), true)},
        signedSender());
    // No count, date or event lines are expected, because the tracing versions of those members
    // belong to the fixture's delegate and not to this one. The two upload calls show that
    // handling went on past the point where a card would appear.
    EXPECT_EQ(trace.join(QLatin1Char('|')).toStdString(),
              expected("fail {image}|complete {image} https://tarvo.app/a1"));
}

}  // namespace
