/*
 * Sends a recording or a still image to the service as a multipart form and turns the reply into a
 * link or an error. Both uploads build the form, add the client's default headers, start a task
 * and pass its outcome through replyOrFailure() to parseReply(), which also stores a device
 * identifier the service issues. Failures found before anything is sent are dispatched to the
 * session, so the completion does not run inside the call. The video task is kept in a State
 * shared with its completion, and cancel() works through that.
 */
#include "video/upload/Uploader.h"

#include "platform/core/Logger.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "video/shell/PloxaHelper.h"
#include "video/upload/APIClient.h"
#include "video/upload/ImageOptimizer.h"
#include "video/upload/MultipartForm.h"
#include "video/upload/UploadProgressSession.h"

#include <QFile>
#include <QStringDecoder>

#include <charconv>
#include <mutex>

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("Uploader"));
    return logger;
}

void applyDefaultHeaders(plat::HttpRequest& request, const APIClient& client) {
    for (const auto& [name, value] : client.defaultHeaders()) {
        request.headers.set(name, value);
    }
}

// Accepts the body only when the whole of it is one absolute link with a host. Bytes that are not
// UTF-8, an empty body or a relative address give none, and plain http passes only for a loopback
// host.
std::optional<QUrl> linkFromBody(const QByteArray& data) {
    // Stateless makes a character cut off at the end of the body count as an error at once,
    // instead of being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError() || text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && plat::HttpSession::isLoopbackHost(url.host()))) {
        return url;
    }
    return std::nullopt;
}

// The still part's fixed file name: the service's domain name.
QString serviceDomainName() { return QUrl(build::text(build::service::kWebURL)).host(); }

}  // namespace

// Held by shared_ptr so that the video completion can keep a weak reference and still run after
// the Uploader is gone. The lock guards both the task and the flag.
struct Uploader::State {
    std::mutex lock;
    std::shared_ptr<plat::HttpTask> uploadTask;
    bool cancelRequested = false;
};

Uploader::Services Uploader::defaultServices() {
    return Services{&StillAPIClient::shared(), &GIFAPIClient::shared(), &UploadProgressSession::shared(),
                    &plat::HttpSession::shared(), PloxaHelper::isPloxa()};
}

Uploader::Uploader(TRSettingStore settingStore) : Uploader(settingStore, defaultServices()) {}

Uploader::Uploader(TRSettingStore settingStore, Services services)
    : settingStore_(settingStore), services_(services), state_(std::make_shared<State>()) {}

QString Uploader::videoEndpointPath(bool isPloxa) {
    return isPloxa ? QStringLiteral("/ploxa/upload") : QStringLiteral("/");
}

QString Uploader::stillEndpointPath(bool isPloxa) {
    return isPloxa ? QStringLiteral("/ploxa/upload") : QStringLiteral("/upload.cgi");
}

// The shortest text that reads back as the same number, independent of the locale, with ".0" added
// to whole numbers: 2 gives "2.0", 1.5 stays "1.5". Text with an exponent, "nan" or "inf" is left
// as it is, since a suffix would spoil it.
QString Uploader::scaleText(double scale) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, scale);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')) &&
        !text.contains(QLatin1Char('i'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// Goes by the first three bytes, the JPEG signature, and not by the file name; anything else is
// declared as PNG.
QString Uploader::imageMimeType(const QByteArray& data) {
    // The optimizer may have rewritten a PNG capture as JPEG under its old name.
    return data.startsWith("\xFF\xD8\xFF") ? QStringLiteral("image/jpeg") : QStringLiteral("image/png");
}

void Uploader::cancel() {
    std::shared_ptr<plat::HttpTask> task;
    {
        std::lock_guard lock(state_->lock);
        // The flag covers a cancel that comes before uploadVideo() has stored its task. It is
        // never cleared, so a video upload started later on the same Uploader is cancelled too.
        state_->cancelRequested = true;
        task = state_->uploadTask;
    }
    if (task) {
        // Called on a copy of the pointer, outside the lock, because the video completion takes
        // the same lock.
        task->cancel();
    }
}

void Uploader::uploadVideo(const QUrl& mp4File, const std::optional<QUrl>& microphoneTrack,
                           const std::optional<QUrl>& systemAudioTrack, bool hasWebcam,
                           std::function<void(double)> progress, UploadCompletion completion) {
    // The endpoint path starts with a slash, so it replaces any path the base URL has.
    const QUrl endpoint = services_.videoClient->baseURL().resolved(QUrl(videoEndpointPath(services_.isPloxa)));
    // A device without an identifier still uploads, with an empty "id"; the reply may then bring
    // one, which parseReply() stores.
    const QString identifier = settingStore_.loadTarvoId().value_or(QString());
    const MultipartForm form(makeBoundary(), [&](MultipartBuilder& parts) {
        parts.add(FormField(QStringLiteral("id"), identifier));
        parts.add(FileField(QStringLiteral("data"), mp4File));
        if (microphoneTrack) {
            parts.add(FileField(QStringLiteral("mic_audio"), *microphoneTrack));
        }
        if (systemAudioTrack) {
            parts.add(FileField(QStringLiteral("audio"), *systemAudioTrack));
        }
        if (hasWebcam) {
            // The field is sent only when there was a webcam; its absence stands for no.
            parts.add(FormField(QStringLiteral("has_webcam"), QStringLiteral("true")));
        }
    });
    UploadProgressSession& progressSession = *services_.progressSession;
    auto request = form.makeURLRequest("POST", endpoint);
    if (!request) {
        // Nothing is sent; the one completion still comes from the session's thread.
        progressSession.session().dispatch([completion, error = request.error()] { completion(error); });
        return;
    }
    plat::HttpRequest& prepared = request.value();
    applyDefaultHeaders(prepared, *services_.videoClient);
    prepared.timeoutInterval = std::chrono::duration<double>(services_.videoTimeoutInterval).count();

    // A weak reference, because State holds the task: a strong one in the task's own completion
    // would make a cycle.
    const std::weak_ptr<State> weakState = state_;
    auto onComplete = [weakState, store = settingStore_, completion](const QByteArray& data,
                                                                     const std::optional<plat::HttpResponse>& response,
                                                                     const std::optional<plat::UrlError>& error) {
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->lock);
            state->uploadTask.reset();
        }
        // A cancellation is passed on unchanged even when a response had already begun;
        // parseReply() would replace its code with the HTTP status, and the caller could no longer
        // tell it from a failure.
        if (error && error->code == plat::UrlError::cancelled) {
            completion(*error);
        } else {
            completion(replyOrFailure(store, response, data, error));
        }
    };
    auto task = progressSession.dataTask(std::move(prepared), std::move(progress), std::move(onComplete));
    // Storing the task and reading the flag in one locked step leaves no gap: a cancel() before it
    // is seen here, and one after it finds the task.
    bool cancelled = false;
    {
        std::lock_guard lock(state_->lock);
        state_->uploadTask = task;
        cancelled = state_->cancelRequested;
    }
    if (cancelled) {
        // Cancelled before it started: it completes as cancelled and never connects.
        task->cancel();
    }
    task->resume();
}

void Uploader::uploadImage(const QUrl& imageFile, UploadCompletion completion) {
    plat::HttpSession& session = *services_.stillSession;
    // Hands an early failure to the session's queue, so the caller gets its completion the same
    // way as for a finished transfer.
    auto fail = [&](plat::UrlError error) { session.dispatch([completion, error] { completion(error); }); };

    const QUrl endpoint = services_.stillClient->baseURL().resolved(QUrl(stillEndpointPath(services_.isPloxa)));
    const auto identifier = settingStore_.loadTarvoId();
    // Unlike a video, a still image is not sent without an identifier.
    if (!identifier) {
        fail(plat::UrlError::withCode(plat::UrlError::userAuthenticationRequired));
        return;
    }
    const QString path = imageFile.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(plat::UrlError::withCode(file.exists() ? plat::UrlError::noPermissionsToReadFile
                                                    : plat::UrlError::fileDoesNotExist));
        return;
    }
    const QByteArray content = file.readAll();
    // readAll() returns what it got even when reading broke off, so the error state has to be
    // checked, or a truncated image would be uploaded.
    if (file.error() != QFileDevice::NoError) {
        fail(plat::UrlError::withCode(plat::UrlError::cannotOpenFile));
        return;
    }
    const auto image = ImageOptimizer::loadImage(imageFile);
    // An image that cannot be decoded is still uploaded, with scale 1.0.
    const double scale = image ? ImageOptimizer::imageScale(*image) : 1.0;

    const MultipartForm form(makeBoundary(), [&](MultipartBuilder& parts) {
        parts.add(FormField(QStringLiteral("id"), *identifier));
        parts.add(FormField(QStringLiteral("metadata"), QString()));
        parts.add(FormField(QStringLiteral("scale"), scaleText(scale)));
        // The type is judged from the same bytes that are sent, so the two cannot disagree.
        parts.add(DataField(QStringLiteral("imagedata"), content, serviceDomainName(), imageMimeType(content)));
    });
    auto request = form.makeURLRequest("POST", endpoint);
    if (!request) {
        fail(request.error());
        return;
    }
    applyDefaultHeaders(request.value(), *services_.stillClient);
    auto task = session.dataTask(
        std::move(request).value(),
        [store = settingStore_, completion](const QByteArray& data, const std::optional<plat::HttpResponse>& response,
                                            const std::optional<plat::UrlError>& error) {
            completion(replyOrFailure(store, response, data, error));
        });
    task->resume();
}

// Parses a reply without a transfer. With no response the status counts as 0, which gives an error
// with code 0.
UploadResult Uploader::parseUploadResponse(const std::optional<plat::HttpResponse>& response, const QByteArray& data,
                                           const std::optional<plat::UrlError>& error) const {
    return parseReply(settingStore_, response, data, error);
}

// A transfer that got no reply fails with the transport's own reason (refused, timed out, cut),
// which is what the user can act on; "unknown" is left for a failure that has none.
UploadResult Uploader::replyOrFailure(const TRSettingStore& settingStore,
                                      const std::optional<plat::HttpResponse>& response, const QByteArray& data,
                                      const std::optional<plat::UrlError>& error) {
    if (response) {
        return parseReply(settingStore, response, data, error);
    }
    return error ? *error : plat::UrlError::withCode(plat::UrlError::unknown);
}

UploadResult Uploader::parseReply(const TRSettingStore& settingStore, const std::optional<plat::HttpResponse>& response,
                                  const QByteArray& data, const std::optional<plat::UrlError>& error) {
    const int status = response ? response->statusCode : 0;
    // When a response came but the transfer then failed, the HTTP status becomes the code: a 502
    // whose body was cut off gives 502.
    if (error) {
        return plat::UrlError::withCode(status);
    }
    if (status < 200 || status > 299) {
        // An error page must never become the item's link.
        return plat::UrlError::withCode(status);
    }
    const auto link = linkFromBody(data);
    if (!link) {
        return plat::UrlError::withCode(plat::UrlError::unknown);
    }
    APIResponseModel model{*link, QString(), false};
    if (response) {
        // Without the header the token is an empty string, and the upload still succeeds.
        model.token = QString::fromUtf8(response->headers.value("X-Tarvo-Session-Token").value_or(QByteArray()));
        if (const auto issued = response->headers.value("X-Tarvo-Id")) {
            const QString identifier = QString::fromUtf8(*issued);
            // The identifier is checked before it is stored, because later uploads send it as
            // their "id". A malformed one leaves the stored one and shouldSignIn untouched, and
            // the link is still returned.
            if (TRSettingStore::isValidIdentifier(identifier)) {
                settingStore.saveTarvoId(identifier);
                model.shouldSignIn = true;
            } else {
                log().error(QStringLiteral("The service issued a device identifier of unexpected form; ignored"));
            }
        }
    }
    return model;
}

}  // namespace tarvo::video
