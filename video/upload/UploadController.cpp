#include "video/upload/UploadController.h"

#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RoomReserve.h"
#include "platform/dbus/DistributedNotifications.h"
#include "platform/ui/QtAlertPresenter.h"
#include "shared/MenuNotificationHelper.h"
#include "shared/ProgramContracts.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"
#include "video/controls/TROverlayWindow.h"
#include "video/shell/PloxaHelper.h"
#include "video/shell/RecordTask.h"
#include "video/shell/TRSettingStore.h"
#include "video/shell/UserDefaultsHelper.h"
#include "video/upload/LinkClipboard.h"
#include "video/upload/UploadProgressSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace tarvo::video {
namespace {

const plat::Logger& logger() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("UploadController"));
    return logger;
}

UploadController::Dependencies withDefaults(UploadController::Dependencies deps) {
    if (!deps.uploadServices) {
        deps.uploadServices = Uploader::defaultServices();
    }
    if (!deps.notificationCenter) {
        deps.notificationCenter = &plat::DistributedNotificationCenter::defaultCenter();
    }
    if (!deps.openLink) {
        deps.openLink = [](const QUrl& link) { return tarvo::openURL(link); };
    }
    if (!deps.clipboard) {
        deps.clipboard = std::make_shared<DesktopLinkClipboard>();
    }
    if (!deps.alerts) {
        deps.alerts = std::make_shared<plat::QtAlertPresenter>();
    }
    if (!deps.playSound) {
        deps.playSound = [](SoundManager::SoundFeedbacks sound, double delaySeconds, bool endsSession) {
            SoundManager::shared().playWithSound(sound, delaySeconds, endsSession);
        };
    }
    if (!deps.shouldOpenBrowser) {
        deps.shouldOpenBrowser = &UserDefaultsHelper::shouldOpenBrowser;
    }
    if (!deps.shouldCopyUrl) {
        deps.shouldCopyUrl = &UserDefaultsHelper::shouldCopyUrl;
    }
    if (!deps.linkRule) {
        deps.linkRule = ServiceLinkRule::forBuild();
    }
    if (!deps.clock) {
        deps.clock = &std::chrono::steady_clock::now;
    }
    return deps;
}

std::optional<QString> fileUrlText(const std::optional<QString>& path) {
    if (!path) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(*path).toString(QUrl::FullyEncoded);
}

void hideContentOf(const QPointer<TROverlayWindow>& frameWindow) {
    if (frameWindow && frameWindow->contentView()) {
        frameWindow->contentView()->hide();
    }
}

// The recording as the coordinator handed it over, and the MP4 file it becomes.
struct Recording {
    QString movie;
    std::optional<QString> microphoneTrack;
    std::optional<QString> systemAudioTrack;
    bool hasWebcam = false;
    QRectF captureRect;
    QString mp4;
};

// How a conversion ended when it gave no MP4.
struct ConversionCancelled {};
struct ConversionFailed {
    QString description;
};
using ConversionOutcome = std::variant<QString, ConversionCancelled, ConversionFailed>;

}  // namespace

// The state of one upload, shared by the threads it runs on. Always destroyed on the main thread
// (the owner of its timer and its observer), whichever thread lets it go last.
class UploadController::Road : public std::enable_shared_from_this<Road> {
public:
    Road(UploadControlling* owner, QPointer<TROverlayWindow> frameWindow,
         const std::shared_ptr<TRSettingStore>& settingStore, Dependencies deps)
        : owner_(owner),
          frameWindow_(std::move(frameWindow)),
          deps_(withDefaults(std::move(deps))),
          uploader_(settingStore ? *settingStore : TRSettingStore(), *deps_.uploadServices) {
        ticker_.setInterval(kConversionPollInterval);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }

    ~Road() {
        cancelRequestObserver_.reset();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    static std::shared_ptr<Road> make(UploadControlling* owner, QPointer<TROverlayWindow> frameWindow,
                                      const std::shared_ptr<TRSettingStore>& settingStore, Dependencies deps) {
        return std::shared_ptr<Road>(new Road(owner, std::move(frameWindow), settingStore, std::move(deps)),
                                     [](Road* road) {
                                         if (plat::isMainThread()) {
                                             delete road;
                                         } else {
                                             plat::runOnMain([road] { delete road; });
                                         }
                                     });
    }

    // Main thread.
    void start(Recording recording) {
        if (reporter_) {
            logger().error(QStringLiteral("An upload controller uploads one recording; the second one is ignored"));
            return;
        }
        addTemporaryFiles({recording.movie, recording.microphoneTrack, recording.systemAudioTrack});
        notifiedPath_ = recording.mp4;
        recording_ = recording;
        plat::DistributedNotificationCenter* center = deps_.notificationCenter;
        reporter_ = std::make_unique<UploadProgressReporter>(
            notifiedPath_,
            [center](const plat::NotificationUserInfo& userInfo) {
                center->post(QString(notification::uploadProgressDidUpdate), userInfo);
            },
            deps_.clock);
        // Listening before the announcement: Tarvo Menu may ask to cancel as soon as it knows the path.
        startObservingCancelRequests();
        ticker_.start();
        worker_ =
            std::thread([self = shared_from_this(), recording = std::move(recording)] { self->runRoad(recording); });
    }

    bool cancel() { return token_.cancel(); }

    // The hidden frame of the recorded area.
    const QPointer<TROverlayWindow>& frameWindow() const { return frameWindow_; }

private:
    // The road's own thread.
    void runRoad(const Recording& recording) {
        MenuNotificationHelper::notifyUploadBegin(
            notifiedPath_, PloxaHelper::isPloxa(), fileUrlText(recording.microphoneTrack),
            fileUrlText(recording.systemAudioTrack), recording.hasWebcam, recording.movie);

        const ConversionOutcome converted = exportToMP4(recording);
        if (std::holds_alternative<ConversionCancelled>(converted) || token_.isCanceled()) {
            handleCancellation(kWhileConverting);
            return;
        }
        if (const auto* failure = std::get_if<ConversionFailed>(&converted)) {
            logger().error(QStringLiteral("Error: Video Optimizing %1").arg(failure->description));
            if (token_.markFinalized()) {
                reporter_->close();
                reportFailure(conversionFailureReason(), kConversionFailedCode, keepRecording(false));
            }
            return;
        }
        const QString mp4 = std::get<QString>(converted);
        addTemporaryFiles({mp4});
        if (token_.isCanceled()) {
            handleCancellation(kBeforeTheTransfer);
            return;
        }

        reporter_->report(UploadPhase::uploading, 0.0);
        const std::weak_ptr<Road> weakSelf = weak_from_this();
        // A cancel that comes before the uploader has its task is kept by the uploader, which
        // cancels the task as it makes it.
        if (!token_.setStageCanceler([weakSelf] {
                if (const auto self = weakSelf.lock()) {
                    self->uploader_.cancel();
                }
            })) {
            handleCancellation(kBeforeTheTransfer);
            return;
        }
        const auto toUrl = [](const std::optional<QString>& path) {
            return path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
        };
        uploader_.uploadVideo(
            QUrl::fromLocalFile(mp4), toUrl(recording.microphoneTrack), toUrl(recording.systemAudioTrack),
            recording.hasWebcam,
            [weakSelf](double fraction) {
                if (const auto self = weakSelf.lock()) {
                    self->reporter_->report(UploadPhase::uploading, fraction);
                }
            },
            [weakSelf, mp4](const UploadResult& result) {
                if (const auto self = weakSelf.lock()) {
                    self->handleVideoUploadResult(mp4, result);
                }
            });
    }

    ConversionOutcome exportToMP4(const Recording& recording) {
        auto session = std::make_shared<plat::ExportSession>(recording.movie, presetFor(recording.captureRect));
        session->setOutputPath(recording.mp4);
        session->setShouldOptimizeForNetworkUse(true);
        if (!token_.setStageCanceler([session] { session->cancelExport(); })) {
            return ConversionCancelled{};
        }
        {
            const std::lock_guard lock(stateLock_);
            exportSession_ = session;
        }
        session->exportAsynchronously({});
        session->waitUntilFinished();
        {
            const std::lock_guard lock(stateLock_);
            exportSession_.reset();
        }
        token_.clearStageCanceler();
        switch (session->status()) {
            case plat::ExportSession::Status::completed:
                return recording.mp4;
            case plat::ExportSession::Status::cancelled:
                return ConversionCancelled{};
            default:
                return ConversionFailed{session->errorString()};
        }
    }

    // The upload session's thread; once per upload.
    void handleVideoUploadResult(const QString& mp4, const UploadResult& result) {
        token_.clearStageCanceler();
        if (const auto* error = std::get_if<plat::UrlError>(&result)) {
            handleUploadFailure(mp4, *error);
            return;
        }
        if (token_.isCanceled()) {
            handleCancellation(kWhileUploading);
            return;
        }
        if (!token_.markFinalized()) {
            return;
        }
        reporter_->close();
        // The MP4 and the tracks stay for Tarvo Menu's recent list, which deletes them when the
        // upload leaves it; the movie they were made from has served its purpose.
        QFile::remove(recording_.movie);
        const APIResponseModel reply = std::get<APIResponseModel>(result);
        onMain([reply](Road& self) { self.succeedOnMain(reply); });
        MenuNotificationHelper::notifyUploaded(MenuNotificationHelper::filePathString(QUrl::fromLocalFile(mp4)),
                                               PloxaHelper::isPloxa(), reply.url.toString(QUrl::FullyEncoded));
    }

    void handleUploadFailure(const QString& mp4, const plat::UrlError& error) {
        if (error.code == plat::UrlError::cancelled || token_.isCanceled()) {
            handleCancellation(kWhileUploading);
            return;
        }
        if (!token_.markFinalized()) {
            return;
        }
        reporter_->close();
        logger().error(QStringLiteral("Error: %1").arg(error.description));
        reportFailure(error.description, error.code, keepRecording(QFileInfo::exists(mp4)));
    }

    // Any thread, once the road is finalized: tells Tarvo Menu (or, when it cannot be told, the
    // user) why the upload failed and which files of the recording stay, then ends the session.
    void reportFailure(const QString& reason, int code, const QStringList& keptFiles) {
        const bool told = MenuNotificationHelper::notifyUploadFailed(
            MenuNotificationHelper::filePathString(QUrl::fromLocalFile(notifiedPath_)), PloxaHelper::isPloxa(), reason,
            QString::number(code), keptFiles);
        if (told) {
            finishSessionOnMain();
            return;
        }
        const QString folder = QFileInfo(notifiedPath_).absolutePath();
        onMain([reason, folder, keptFiles](Road& self) {
            plat::AlertRequest alert;
            alert.messageText = reason;
            alert.informativeText = plat::localized(QStringLiteral("The recording was kept in %1: %2."))
                                        .arg(folder, keptFiles.join(QStringLiteral(", ")));
            alert.defaultButton = 0;
            alert.escapeButton = 0;
            self.deps_.alerts->present(alert);
            self.finishSession();
        });
    }

    // Why the conversion failed, as the user can act on it. The conversion's own error does not
    // say that the disk was full (its writer sees only a failed write), and it removes what it had
    // written: a folder with less room than the movie could not have held the MP4.
    QString conversionFailureReason() const {
        const QString folder = QFileInfo(recording_.mp4).absolutePath();
        const std::optional<std::int64_t> room = plat::roomLeftIn(folder);
        if (room && *room < QFileInfo(recording_.movie).size()) {
            return plat::localized(QStringLiteral("The disk is full."));
        }
        return plat::localized(QStringLiteral("The recording could not be converted for the upload."));
    }

    // After a failure: nothing of the recording is deleted but a movie whose pictures the MP4 holds
    // unchanged (a complete MP4 of an area converted without scaling). The tracks are named after
    // the file they belong with and moved beside it, so that the kept files read as one recording.
    // Answers the names of the kept files, in the folder of the notified MP4.
    QStringList keepRecording(bool mp4Complete) {
        {
            const std::lock_guard lock(stateLock_);
            temporaryFiles_.clear();
        }
        const bool moviePicturesKept =
            mp4Complete && presetFor(recording_.captureRect) == plat::ExportSession::Preset::passthrough;
        const QString& anchor = mp4Complete ? recording_.mp4 : recording_.movie;
        QStringList kept{QFileInfo(anchor).fileName()};
        if (mp4Complete && !moviePicturesKept) {
            kept << QFileInfo(recording_.movie).fileName();
        }
        const std::pair<const std::optional<QString>*, QString> tracks[] = {
            {&recording_.microphoneTrack, QStringLiteral("mic")},
            {&recording_.systemAudioTrack, QStringLiteral("system")},
        };
        for (const auto& [track, suffix] : tracks) {
            if (*track && QFileInfo::exists(**track)) {
                kept << QFileInfo(keepBeside(**track, anchor, suffix)).fileName();
            }
        }
        if (moviePicturesKept) {
            QFile::remove(recording_.movie);
        }
        return kept;
    }

    // Moves `track` beside `anchor` as <anchor's name>-<suffix>.m4a unless a file is there already;
    // answers where the track is now.
    static QString keepBeside(const QString& track, const QString& anchor, const QString& suffix) {
        const QFileInfo anchorInfo(anchor);
        const QString wanted = anchorInfo.dir().filePath(anchorInfo.completeBaseName() + QLatin1Char('-') + suffix +
                                                         QStringLiteral(".m4a"));
        if (QFileInfo(track).absoluteFilePath() == QFileInfo(wanted).absoluteFilePath()) {
            return track;
        }
        if (QFileInfo::exists(wanted) || !QFile::rename(track, wanted)) {
            logger().error(QStringLiteral("The track %1 stays where it is").arg(track));
            return track;
        }
        return wanted;
    }

    // When a cancel came, as the log says it.
    static constexpr const char* kWhileConverting = "while the recording was converted";
    static constexpr const char* kBeforeTheTransfer = "between the conversion and the transfer";
    static constexpr const char* kWhileUploading = "while the recording was uploaded";

    // Any thread; ends a cancelled upload once.
    void handleCancellation(const char* when) {
        if (!token_.markFinalized()) {
            return;
        }
        logger().info(
            QStringLiteral("The upload was canceled %1; the recording's files are deleted").arg(QLatin1String(when)));
        reporter_->close();
        MenuNotificationHelper::notifyUploadCanceled(notifiedPath_, PloxaHelper::isPloxa());
        removeTemporaryFiles();
        finishSessionOnMain();
    }

    // Main thread: the success steps, then the sound that ends the session.
    void succeedOnMain(const APIResponseModel& reply) {
        stopObservingCancelRequests();
        ticker_.stop();
        hideContentOf(frameWindow_);
        handleUploadSuccess(reply);
        // Asked for only now, so that the session cannot end under the copy-failure alert.
        deps_.playSound(SoundManager::SoundFeedbacks::upload, kUploadSoundDelaySeconds, true);
    }

    void handleUploadSuccess(const APIResponseModel& reply) {
        const std::optional<QUrl> link = browserLink(reply, *deps_.linkRule);
        bool opened = false;
        if (deps_.shouldOpenBrowser() || reply.shouldSignIn) {
            if (link) {
                deps_.openLink(*link);
            } else {
                logger().error(
                    QStringLiteral("The link of the upload is not one of the service's; the browser "
                                   "does not get it"));
            }
            opened = true;
        }
        if (!deps_.shouldCopyUrl() || deps_.clipboard->copyLink(reply.url)) {
            return;
        }
        plat::AlertRequest alert;
        alert.messageText = plat::localized(QStringLiteral("The link could not be copied to the clipboard."));
        alert.buttons = {plat::localized(QStringLiteral("OK"))};
        if (!opened) {
            alert.buttons.append(plat::localized(QStringLiteral("Open in Browser")));
        }
        alert.defaultButton = int(alert.buttons.size()) - 1;
        alert.escapeButton = 0;
        const int answer = deps_.alerts->present(alert);
        if (answer == 1 && link) {
            deps_.openLink(*link);
        }
    }

    void finishSessionOnMain() {
        onMain([](Road& self) { self.finishSession(); });
    }

    // Runs `work` on the main thread while the controller keeps the road. The posted work holds
    // the road weakly: work the application drops unrun at its end must not be the road's last
    // owner, whose end would post again from inside the application's own teardown.
    void onMain(std::function<void(Road&)> work) {
        plat::runOnMain([weakSelf = weak_from_this(), work = std::move(work)] {
            if (const auto self = weakSelf.lock()) {
                work(*self);
            }
        });
    }

    // Main thread.
    void finishSession() {
        stopObservingCancelRequests();
        ticker_.stop();
        plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification,
                                                       std::any(owner_));
    }

    void startObservingCancelRequests() {
        // Heard only from Tarvo Menu's bus names, and from them only when their owner passes the
        // centre's sender check: anyone else who learnt the path could otherwise delete the recording.
        cancelRequestObserver_ = deps_.notificationCenter->observe(
            QString(notification::uploadCancelRequested), notification::menuBusNames(),
            [this](const plat::NotificationUserInfo& userInfo) {
                if (userInfo.textValue(QString(notification::key::path)) == notifiedPath_) {
                    token_.cancel();
                }
            });
    }

    void stopObservingCancelRequests() { cancelRequestObserver_.reset(); }

    // Main thread, every kConversionPollInterval while the road runs.
    void tick() {
        std::shared_ptr<plat::ExportSession> session;
        {
            const std::lock_guard lock(stateLock_);
            session = exportSession_;
        }
        if (session) {
            reporter_->report(UploadPhase::converting, double(session->progress()));
        }
        reporter_->repeatIfSilent();
    }

    void addTemporaryFiles(const std::vector<std::optional<QString>>& files) {
        const std::lock_guard lock(stateLock_);
        for (const auto& file : files) {
            if (file) {
                temporaryFiles_.push_back(*file);
            }
        }
    }

    // Every registered file: a cancelled recording is not kept.
    void removeTemporaryFiles() {
        std::vector<QString> files;
        {
            const std::lock_guard lock(stateLock_);
            files.swap(temporaryFiles_);
        }
        for (const QString& file : files) {
            QFile::remove(file);
        }
    }

    UploadControlling* const owner_;
    const QPointer<TROverlayWindow> frameWindow_;
    const Dependencies deps_;
    Uploader uploader_;
    UploadCancellationToken token_;
    // Set on the main thread before the road's thread starts, read-only afterwards.
    QString notifiedPath_;
    Recording recording_;
    std::unique_ptr<UploadProgressReporter> reporter_;
    // Main thread only.
    QTimer ticker_;
    plat::DistributedObserverToken cancelRequestObserver_;
    // Guards the two below.
    std::mutex stateLock_;
    std::vector<QString> temporaryFiles_;
    std::shared_ptr<plat::ExportSession> exportSession_;
    std::thread worker_;
};

UploadController::UploadController(QPointer<TROverlayWindow> frameWindow, std::shared_ptr<TRSettingStore> settingStore)
    : UploadController(std::move(frameWindow), std::move(settingStore), Dependencies()) {}

UploadController::UploadController(QPointer<TROverlayWindow> frameWindow, std::shared_ptr<TRSettingStore> settingStore,
                                   Dependencies dependencies)
    : road_(Road::make(this, std::move(frameWindow), settingStore, std::move(dependencies))) {
    // The frame around the recorded area goes as the upload begins.
    hideContentOf(road_->frameWindow());
}

UploadController::~UploadController() = default;

void UploadController::uploadVideo(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                                   const std::optional<QString>& systemAudioFilePath, bool hasWebcam,
                                   const QRectF& captureRect) {
    road_->start(Recording{videoFilePath, micAudioFilePath, systemAudioFilePath, hasWebcam, captureRect,
                           mp4TwinPath(videoFilePath)});
}

bool UploadController::cancel() { return road_->cancel(); }

QString UploadController::mp4TwinPath(const QString& moviePath) {
    const QFileInfo movie(moviePath);
    const QString base = movie.suffix().isEmpty() ? movie.fileName() : movie.completeBaseName();
    return movie.dir().filePath(base + QStringLiteral(".mp4"));
}

plat::ExportSession::Preset UploadController::presetFor(const QRectF& captureRect) {
    const double area = captureRect.width() * captureRect.height();
    return area > kLargestAreaKeptAsRecorded ? plat::ExportSession::Preset::fit1920x1080
                                             : plat::ExportSession::Preset::passthrough;
}

std::optional<QUrl> UploadController::browserLink(const APIResponseModel& reply, const ServiceLinkRule& rule) {
    if (!rule.accepts(reply.url)) {
        return std::nullopt;
    }
    if (reply.token.isEmpty()) {
        return reply.url;
    }
    return appendingQueryItems(reply.url, {{QStringLiteral("token"), reply.token}});
}

}  // namespace tarvo::video
