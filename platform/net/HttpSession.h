#pragma once

#include "platform/net/HttpFileBody.h"
#include "platform/net/HttpTypes.h"
#include "platform/net/UrlError.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {

class HttpSession;

// One request of a session. It is made suspended; `resume` starts it. Its
// completion runs exactly once, on the session's worker thread, unless the
// session itself is destroyed first.
class HttpTask : public std::enable_shared_from_this<HttpTask> {
public:
    ~HttpTask();
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    // Unique across the process; assigned when the task is made.
    std::int64_t identifier() const { return identifier_; }
    void resume();
    // Ends the task with UrlError::cancelled: at once when it never started,
    // else as soon as the worker wakes. No body byte is produced and no
    // progress is reported after this call returns.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class HttpSession;
    struct State;
    HttpTask();

    const std::int64_t identifier_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> resumed_{false};
    std::unique_ptr<State> state_;
};

// A session of HTTP requests on libcurl's multi interface. Every session has
// one worker thread: transfers, body reads, progress reports and completions
// all happen there, in order, so it is the session's serial delegate queue.
//
// Policy: TLS peers are verified; plain http is allowed only to loopback
// hosts; redirects are not followed; a request's time-out is the longest time
// without progress, never a limit on the whole transfer.
class HttpSession {
public:
    struct Configuration {
        // Replies with a larger body fail with UrlError::dataLengthExceedsMaximum. The service
        // answers with a link or a short JSON text; 1 MiB is far above that and keeps what a
        // misbehaving server can make this process hold small.
        std::size_t maximumResponseBodyBytes = 1024 * 1024;
        // How much of the body the transfer asks its source for at a time: the file body's
        // read size, so each pull is one read of the file.
        long uploadBufferBytes = static_cast<long>(HttpFileBody::kReadSizeBytes);
    };

    using Completion = std::function<void(const QByteArray& data, const std::optional<HttpResponse>& response,
                                          const std::optional<UrlError>& error)>;
    // Body progress: body bytes the peer has acknowledged since the last report, in total, and the
    // body's length. Not what was written to the socket: a send buffer can take a whole body at
    // once while the peer has read little of it.
    using BodyProgress = std::function<void(HttpTask& task, std::int64_t bytesSent, std::int64_t totalBytesSent,
                                            std::int64_t totalBytesExpectedToSend)>;
    // Where a download's body goes, piece by piece, on the worker thread, in order. An error it
    // answers ends the transfer with that error.
    using BodySink = std::function<std::optional<UrlError>(const char* data, std::size_t size)>;
    // Download progress: bytes received in total, and the length the server announced (-1 when
    // it announced none).
    using DownloadProgress =
        std::function<void(HttpTask& task, std::int64_t totalBytesReceived, std::int64_t totalBytesExpected)>;

    HttpSession();
    explicit HttpSession(Configuration configuration);
    // Stops the worker; tasks still running are dropped without completion.
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The process's general-purpose session, made on first use.
    static HttpSession& shared();

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion completion, BodyProgress progress = {});
    // A request whose reply body goes to `sink` instead of memory, so it has no size cap of the
    // session's; the completion's data is empty. The sink also gets the body of a reply that is
    // not 2xx: the caller judges the status.
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, BodySink sink, Completion completion,
                                           DownloadProgress progress = {});

    // Runs the function on the worker thread, after what is queued already.
    void dispatch(std::function<void()> function);
    bool isWorkerThread() const;

    // Whether plain http may be used for this host (loopback only).
    static bool isLoopbackHost(const QString& host);

    struct Worker;

private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace plat
