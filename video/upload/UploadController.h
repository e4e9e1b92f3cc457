#pragma once

#include "platform/media/ExportSession.h"
#include "shared/ServiceLinkRule.h"
#include "video/shell/SoundManager.h"
#include "video/upload/UploadControlling.h"
#include "video/upload/UploadProgressReporter.h"
#include "video/upload/Uploader.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class TROverlayWindow;

namespace plat {
class AlertPresenter;
class DistributedNotificationCenter;
}  // namespace plat

namespace tarvo::video {

class LinkClipboard;
class TRSettingStore;

// Takes one finished recording to a link on the service, and then lets the session end.
//
// The road: the files are registered; "upload-begin" tells Tarvo Menu the path of the MP4 file the
// conversion will write (every later message names the upload by it); the movie is converted to
// MP4 with "converting" progress; the MP4 and the audio tracks are uploaded with "uploading"
// progress; then exactly one end:
// - success: the browser gets the link with its session token when the settings (or a new device
//   identifier) say so, the clipboard gets the link, Tarvo Menu hears "uploaded", and the upload
//   sound two seconds later ends the session;
// - failure: "upload-failed" with the reason and code, or, when Tarvo Menu cannot be told, an
//   alert; the files stay;
// - cancellation (a "tarvoUploadCancelRequested" for the announced path, heard only from Tarvo
//   Menu's bus names, at any stage): "upload-canceled", and the recording's files are deleted;
// - a failed conversion: the session ends without a word to Tarvo Menu, whose own time-out shows
//   the failure; the files stay.
//
// Created and called on the main thread. The road runs on a thread of its own, progress and the
// reply arrive on the upload session's thread; the steps that touch windows, the clipboard, alerts
// and the session's end run on the main thread.
class UploadController final : public UploadControlling {
public:
    // The controller's parts; every one left empty is the program's own.
    struct Dependencies {
        // Where the upload goes. default: Uploader::defaultServices()
        std::optional<Uploader::Services> uploadServices;
        // Progress goes out and cancel requests come in here. default: the session bus's centre
        plat::DistributedNotificationCenter* notificationCenter = nullptr;
        // The browser. default: tarvo::openURL, which hands web links to the desktop's handler
        std::function<bool(const QUrl&)> openLink;
        // default: DesktopLinkClipboard
        std::shared_ptr<LinkClipboard> clipboard;
        // default: plat::QtAlertPresenter
        std::shared_ptr<plat::AlertPresenter> alerts;
        // The upload sound, after which the session ends. default: the shared SoundManager
        std::function<void(SoundManager::SoundFeedbacks, double delaySeconds, bool endsSession)> playSound;
        // What the user chose to happen after an upload. default: UserDefaultsHelper
        std::function<bool()> shouldOpenBrowser;
        std::function<bool()> shouldCopyUrl;
        // The links the browser may get. default: ServiceLinkRule::forBuild()
        std::optional<ServiceLinkRule> linkRule;
        // Times the repeat of the progress messages. default: std::chrono::steady_clock
        UploadProgressReporter::Clock clock;
    };

    // How often the conversion's progress is looked at, and whether the last progress message is
    // due again: ten times a second is smooth enough for a percentage and costs nothing.
    static constexpr std::chrono::milliseconds kConversionPollInterval{100};
    // Recorded areas above this many points (1920 × 1080) are scaled to fit 1920 × 1080; smaller
    // ones are converted without re-encoding.
    static constexpr double kLargestAreaKeptAsRecorded = 1920.0 * 1080.0;
    // The upload sound waits this long after the link is ready.
    static constexpr double kUploadSoundDelaySeconds = 2.0;
    // The code of the "upload-failed" report of a failed conversion: the transport's codes are
    // negative from -1 to -2000 and the service's are its HTTP statuses, so this one is neither.
    static constexpr int kConversionFailedCode = -3000;

    // Hides the content of the window that frames the recorded area at once (held weakly).
    UploadController(QPointer<TROverlayWindow> frameWindow, std::shared_ptr<TRSettingStore> settingStore);
    UploadController(QPointer<TROverlayWindow> frameWindow, std::shared_ptr<TRSettingStore> settingStore,
                     Dependencies dependencies);
    ~UploadController() override;
    UploadController(const UploadController&) = delete;
    UploadController& operator=(const UploadController&) = delete;

    // Starts the road and returns; once per controller.
    void uploadVideo(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                     const std::optional<QString>& systemAudioFilePath, bool hasWebcam,
                     const QRectF& captureRect) override;
    // Cancels the upload at whatever stage it is; true only for the call that cancelled.
    bool cancel();

    // The MP4 file the conversion writes: beside the movie, its last extension replaced by "mp4"
    // ("a.b.mov" gives "a.b.mp4", "a" gives "a.mp4").
    static QString mp4TwinPath(const QString& moviePath);
    static plat::ExportSession::Preset presetFor(const QRectF& captureRect);
    // The link the browser gets: the item's link with the session token as a query item (when
    // there is one); none when the link is not one of the service's.
    static std::optional<QUrl> browserLink(const APIResponseModel& reply, const ServiceLinkRule& rule);

private:
    class Road;
    std::shared_ptr<Road> road_;
};

}  // namespace tarvo::video
