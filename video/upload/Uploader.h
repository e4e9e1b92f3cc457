#pragma once

#include "platform/net/HttpSession.h"
#include "platform/net/UrlError.h"
#include "video/shell/TRSettingStore.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tarvo::video {

class APIClient;
class UploadProgressSession;

// What a successful upload answers: the item's page, the session token the
// browser link carries (empty when the reply had none), and whether the
// service has just given this device an identifier.
struct APIResponseModel {
    QUrl url;
    QString token;
    bool shouldSignIn = false;
};

using UploadResult = std::variant<APIResponseModel, plat::UrlError>;
using UploadCompletion = std::function<void(const UploadResult&)>;

// Sends a recording or a still image to the service as one multipart POST and
// turns the reply into an APIResponseModel. One uploader serves one upload.
class Uploader {
public:
    // Where the uploads go and which sessions carry them; the defaults are the
    // service's hosts of this build and the process's shared sessions.
    struct Services {
        const APIClient* stillClient = nullptr;
        const APIClient* videoClient = nullptr;
        UploadProgressSession* progressSession = nullptr;
        plat::HttpSession* stillSession = nullptr;
        bool isPloxa = false;
        // The longest time a video upload may go without a byte moving either way. Five
        // minutes, five times a still image's: after the last byte of a long recording the
        // service stores it before it answers, and that silence is no failure.
        std::chrono::seconds videoTimeoutInterval{300};
    };
    static Services defaultServices();

    explicit Uploader(TRSettingStore settingStore);
    Uploader(TRSettingStore settingStore, Services services);

    // Cancels the running video upload; a cancel before the upload starts is
    // kept and cancels it as soon as it starts. Still uploads are not cancelled.
    void cancel();

    // The completion runs once, on the progress session's worker thread;
    // progress (0 to 1) on the same thread before it.
    void uploadVideo(const QUrl& mp4File, const std::optional<QUrl>& microphoneTrack,
                     const std::optional<QUrl>& systemAudioTrack, bool hasWebcam, std::function<void(double)> progress,
                     UploadCompletion completion);
    // The completion runs once, on the still session's worker thread.
    void uploadImage(const QUrl& imageFile, UploadCompletion completion);

    // A reply succeeds with a 2xx status and a body that is an absolute https
    // link (http only to a loopback host). A new device identifier is stored
    // when it has the identifier's form.
    UploadResult parseUploadResponse(const std::optional<plat::HttpResponse>& response, const QByteArray& data,
                                     const std::optional<plat::UrlError>& error) const;

    // The path of each upload, relative to its host's root.
    static QString videoEndpointPath(bool isPloxa);
    static QString stillEndpointPath(bool isPloxa);
    // A Double as its shortest round-trip text, always with a fraction ("1.0").
    static QString scaleText(double scale);
    // The type of an image by its first bytes: JPEG, else PNG.
    static QString imageMimeType(const QByteArray& data);

private:
    struct State;
    static UploadResult parseReply(const TRSettingStore& settingStore,
                                   const std::optional<plat::HttpResponse>& response, const QByteArray& data,
                                   const std::optional<plat::UrlError>& error);
    static UploadResult replyOrFailure(const TRSettingStore& settingStore,
                                       const std::optional<plat::HttpResponse>& response, const QByteArray& data,
                                       const std::optional<plat::UrlError>& error);
    TRSettingStore settingStore_;
    Services services_;
    std::shared_ptr<State> state_;
};

}  // namespace tarvo::video
