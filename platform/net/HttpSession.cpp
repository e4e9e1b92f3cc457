#include "platform/net/HttpSession.h"

#include <QHostAddress>

#include <curl/curl.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

std::atomic<std::int64_t> nextTaskIdentifier{1};

// A transfer's inactivity time-out is looked at when libcurl runs it, so while transfers run the
// worker runs them at least this often even when no socket stirs: a time-out fires at most a
// second late.
constexpr int kLongestTransferWaitMilliseconds = 1000;
// The peer's acknowledgements wake no one: while body bytes wait in a send queue for them, the
// worker looks this often, so the body's progress moves with the peer in steps of a tenth of a
// second. Only while such bytes exist.
constexpr int kAcknowledgementLookMilliseconds = 100;
// With no transfer the worker sleeps until it is woken: new tasks, cancels, queued functions and
// stop() all wake it (curl_multi_wakeup), and libcurl shortens the wait to any timer of its own. A
// program that keeps a session all day must not wake for nothing.
constexpr int kIdleWaitMilliseconds = std::numeric_limits<int>::max();

// Bytes written to the socket that its peer has not acknowledged yet (the kernel's send queue);
// none when the socket cannot say.
std::optional<std::int64_t> unacknowledgedBytes(curl_socket_t socket) {
    int queued = 0;
    if (socket == CURL_SOCKET_BAD || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return std::nullopt;
    }
    return queued;
}

// Makes the close of the socket a reset, which drops what its send queue still holds. A plain
// close would go on delivering a body the transfer gave up on, and a slow service would read it to
// the end and complete an upload that was cancelled or had failed here.
void resetOnClose(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) {
        return;
    }
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

struct HttpTask::State {
    std::weak_ptr<HttpSession::Worker> worker;
    HttpRequest request;
    HttpSession::Completion completion;
    HttpSession::BodyProgress progress;
    HttpSession::BodySink sink;
    HttpSession::DownloadProgress downloadProgress;
    std::size_t maximumResponseBodyBytes = 0;
    long uploadBufferBytes = 0;

    // Worker-thread state.
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    QByteArray responseBody;
    HttpHeaders responseHeaders;
    std::int64_t bodyBytesProduced = 0;
    std::int64_t lastReportedSent = 0;
    // The sockets libcurl opened for this transfer and has not closed yet: while it sends, the one
    // of its connection (a request with a body never shares its connection).
    std::vector<curl_socket_t> sockets;
    // Body bytes handed to the socket wait for the peer's acknowledgement, and a progress
    // handler follows them.
    bool awaitingAcknowledgement = false;
    std::int64_t lastReportedReceived = 0;
    // The inactivity limit: the last time a byte moved either way.
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastUploaded = 0;
    curl_off_t lastAcknowledged = 0;
    curl_off_t lastDownloaded = 0;
    std::optional<UrlError> failure;  // the reason the transfer was aborted from our side
    bool completed = false;
    // Held while the body is read or progress reported, so that cancel() can
    // wait either out: after it returns, neither happens again.
    std::mutex callbackLock;
};

HttpTask::HttpTask() : identifier_(nextTaskIdentifier.fetch_add(1)), state_(std::make_unique<State>()) {}

HttpTask::~HttpTask() = default;

struct HttpSession::Worker : std::enable_shared_from_this<HttpSession::Worker> {
    explicit Worker(Configuration configuration) : configuration(configuration) {
        initializeCurlOnce();
        multi = curl_multi_init();
    }
    ~Worker() { curl_multi_cleanup(multi); }

    void start() {
        thread = std::thread([this] { run(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    void wake() { curl_multi_wakeup(multi); }

    void enqueue(std::shared_ptr<HttpTask> task) {
        {
            std::lock_guard lock(mutex);
            arrivals.push_back(std::move(task));
        }
        wake();
    }

    void enqueue(std::function<void()> function) {
        {
            std::lock_guard lock(mutex);
            functions.push_back(std::move(function));
        }
        wake();
    }

    void run();
    void startOrFinish(const std::shared_ptr<HttpTask>& task);
    std::optional<UrlError> configure(HttpTask& task);
    void finish(const std::shared_ptr<HttpTask>& task, std::optional<CURLcode> result);

    static size_t readBody(char* buffer, size_t size, size_t count, void* userdata);
    static size_t produceBody(HttpTask& task, char* buffer, size_t capacity);
    static int transferInfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static bool followTransfer(HttpTask& task, curl_off_t expectedDownload, curl_off_t downloaded, curl_off_t uploaded);
    static curl_off_t acknowledgedBodyBytes(HttpTask& task, curl_off_t uploaded);
    static int socketOpened(void* userdata, curl_socket_t socket, curlsocktype purpose);
    static int closeSocket(void* userdata, curl_socket_t socket);
    static curl_socket_t transferSocket(const HttpTask& task);
    bool awaitsAcknowledgement() const;
    int waitMilliseconds() const;
    static size_t receiveHeader(char* buffer, size_t size, size_t count, void* userdata);
    static size_t receiveBody(char* buffer, size_t size, size_t count, void* userdata);

    const Configuration configuration;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    bool stopping = false;
    std::deque<std::shared_ptr<HttpTask>> arrivals;  // resumed or cancelled tasks
    std::deque<std::function<void()>> functions;

    // Worker-thread only.
    std::map<CURL*, std::shared_ptr<HttpTask>> running;
};

void HttpSession::Worker::run() {
    for (;;) {
        std::deque<std::shared_ptr<HttpTask>> newTasks;
        std::deque<std::function<void()>> newFunctions;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
            newTasks.swap(arrivals);
            newFunctions.swap(functions);
        }
        for (const auto& task : newTasks) {
            startOrFinish(task);
        }
        std::vector<std::shared_ptr<HttpTask>> cancelled;
        for (const auto& [easy, task] : running) {
            if (task->isCancelled()) {
                cancelled.push_back(task);
            }
        }
        for (const auto& task : cancelled) {
            finish(task, std::nullopt);
        }
        for (auto& function : newFunctions) {
            function();
        }

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto found = running.find(message->easy_handle);
            if (found != running.end()) {
                const auto task = found->second;
                finish(task, message->data.result);
            }
        }
        curl_multi_poll(multi, nullptr, 0, waitMilliseconds(), nullptr);
    }
    for (const auto& [easy, task] : running) {
        curl_multi_remove_handle(multi, easy);
    }
    running.clear();
}

int HttpSession::Worker::waitMilliseconds() const {
    if (running.empty()) {
        return kIdleWaitMilliseconds;
    }
    return awaitsAcknowledgement() ? kAcknowledgementLookMilliseconds : kLongestTransferWaitMilliseconds;
}

bool HttpSession::Worker::awaitsAcknowledgement() const {
    return std::any_of(running.begin(), running.end(),
                       [](const auto& entry) { return entry.second->state_->awaitingAcknowledgement; });
}

void HttpSession::Worker::startOrFinish(const std::shared_ptr<HttpTask>& task) {
    HttpTask::State& state = *task->state_;
    if (state.completed || state.easy) {
        return;  // already running (a cancel of a running task is handled by the scan) or done
    }
    if (task->isCancelled()) {
        finish(task, std::nullopt);
        return;
    }
    if (auto error = configure(*task)) {
        state.failure = std::move(error);
        finish(task, std::nullopt);
        return;
    }
    running.emplace(state.easy.get(), task);
    curl_multi_add_handle(multi, state.easy.get());
}

bool HttpSession::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<UrlError> HttpSession::Worker::configure(HttpTask& task) {
    HttpTask::State& state = *task.state_;
    const HttpRequest& request = state.request;
    const QUrl& url = request.url;
    if (!url.isValid() || url.host().isEmpty()) {
        return UrlError::withCode(UrlError::badURL);
    }
    const QString scheme = url.scheme().toLower();
    const bool plainLoopback = scheme == QLatin1String("http") && HttpSession::isLoopbackHost(url.host());
    if (scheme != QLatin1String("https") && !plainLoopback) {
        return UrlError::withCode(UrlError::unsupportedURL);
    }

    state.easy.reset(curl_easy_init());
    if (!state.easy) {
        return UrlError::withCode(UrlError::unknown);
    }
    CURL* easy = state.easy.get();
    const QByteArray encodedUrl = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, encodedUrl.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, plainLoopback ? "http" : "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &task);

    // An inactivity limit, as the platform's request time-out is: a long
    // upload that keeps moving is never cut.
    if (!(state.request.timeoutInterval > 0)) {
        state.request.timeoutInterval = HttpRequest::kDefaultTimeoutIntervalSeconds;
    }
    const double interval = request.timeoutInterval;
    state.lastActivity = std::chrono::steady_clock::now();
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(interval * 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(interval))));

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers.fields()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Expect", Qt::CaseInsensitive) == 0) {
            continue;
        }
        list = curl_slist_append(list, QByteArray(name + ": " + value).constData());
    }
    // No "Expect: 100-continue": the body follows the header at once.
    list = curl_slist_append(list, "Expect:");
    state.headerList.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    const QByteArray method = request.method.toUpper();
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Worker::readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, &task);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, state.uploadBufferBytes);
        // A connection of its own, opened and closed with the transfer, so that the transfer knows
        // its socket: to follow what the peer acknowledged of the body, and to reset it when the
        // transfer is given up. One handshake more per upload is nothing beside its body.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Worker::socketOpened);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &task);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Worker::closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &task);
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Worker::transferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &task);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::receiveHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &task);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
    return std::nullopt;
}

size_t HttpSession::Worker::readBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto& task = *static_cast<HttpTask*>(userdata);
    const size_t produced = produceBody(task, buffer, size * count);
    if (produced == CURL_READFUNC_ABORT) {
        resetOnClose(transferSocket(task));
    }
    return produced;
}

size_t HttpSession::Worker::produceBody(HttpTask& task, char* buffer, size_t bufferSize) {
    HttpTask::State& state = *task.state_;
    std::lock_guard lock(state.callbackLock);
    if (task.isCancelled() || state.failure) {
        return CURL_READFUNC_ABORT;
    }
    const auto remaining = static_cast<std::size_t>(state.request.bodyLength - state.bodyBytesProduced);
    if (remaining == 0) {
        return 0;
    }
    const std::size_t capacity = std::min(bufferSize, remaining);
    const HttpBodySource::Chunk chunk = state.request.body->read(buffer, capacity);
    if (chunk.error) {
        state.failure = chunk.error;
        return CURL_READFUNC_ABORT;
    }
    if (chunk.size == 0 || chunk.size > capacity) {
        // The source ended before the announced length (or overran it): a body
        // that differs from its Content-Length is never sent.
        state.failure = UrlError::withCode(UrlError::requestBodyStreamExhausted);
        return CURL_READFUNC_ABORT;
    }
    state.bodyBytesProduced += static_cast<std::int64_t>(chunk.size);
    return chunk.size;
}

// What libcurl counts as uploaded is what it wrote to the socket, and the kernel's send buffer takes
// a whole small body at once however slowly the peer reads. The body's progress is what the peer
// has acknowledged: the bytes written less those still waiting in the socket's send queue (which
// may still hold the end of the request head, or TLS framing: the count errs low, never high).
curl_off_t HttpSession::Worker::acknowledgedBodyBytes(HttpTask& task, curl_off_t uploaded) {
    HttpTask::State& state = *task.state_;
    const auto queued = uploaded > 0 ? unacknowledgedBytes(transferSocket(task)) : std::nullopt;
    if (!queued) {
        // Without a socket to ask, what was written is all there is to tell.
        state.awaitingAcknowledgement = false;
        return uploaded;
    }
    // Looked at often only for whoever follows the progress.
    state.awaitingAcknowledgement = *queued > 0 && state.progress;
    return std::clamp<curl_off_t>(uploaded - *queued, 0, uploaded);
}

int HttpSession::Worker::socketOpened(void* userdata, curl_socket_t socket, curlsocktype) {
    static_cast<HttpTask*>(userdata)->state_->sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

int HttpSession::Worker::closeSocket(void* userdata, curl_socket_t socket) {
    std::erase(static_cast<HttpTask*>(userdata)->state_->sockets, socket);
    return ::close(socket);
}

// The socket of the transfer's connection; none while it is still connecting (several attempts
// may be open) or once it has closed.
curl_socket_t HttpSession::Worker::transferSocket(const HttpTask& task) {
    const std::vector<curl_socket_t>& sockets = task.state_->sockets;
    return sockets.size() == 1 ? sockets.front() : CURL_SOCKET_BAD;
}

int HttpSession::Worker::transferInfo(void* userdata, curl_off_t expectedDownload, curl_off_t downloaded, curl_off_t,
                                      curl_off_t uploaded) {
    auto& task = *static_cast<HttpTask*>(userdata);
    if (!followTransfer(task, expectedDownload, downloaded, uploaded)) {
        resetOnClose(transferSocket(task));
        return 1;
    }
    return 0;
}

// Reports the transfer's progress; false ends it (cancelled, or nothing moved for its time-out).
bool HttpSession::Worker::followTransfer(HttpTask& task, curl_off_t expectedDownload, curl_off_t downloaded,
                                         curl_off_t uploaded) {
    HttpTask::State& state = *task.state_;
    std::lock_guard lock(state.callbackLock);
    if (task.isCancelled()) {
        return false;
    }
    const curl_off_t acknowledged = state.request.body ? acknowledgedBodyBytes(task, uploaded) : uploaded;
    const auto now = std::chrono::steady_clock::now();
    // The peer taking bytes out of the send queue is activity too: a slow reader behind a full send
    // buffer is a slow line, not a stalled one.
    if (uploaded != state.lastUploaded || acknowledged != state.lastAcknowledged ||
        downloaded != state.lastDownloaded) {
        state.lastUploaded = uploaded;
        state.lastAcknowledged = acknowledged;
        state.lastDownloaded = downloaded;
        state.lastActivity = now;
    } else if (now - state.lastActivity > std::chrono::duration<double>(state.request.timeoutInterval)) {
        // libcurl's own low-speed check averages over several seconds; this
        // one ends the transfer when nothing has moved for the interval.
        state.failure = UrlError::withCode(UrlError::timedOut);
        return false;
    }
    if (acknowledged > state.lastReportedSent && state.progress) {
        const std::int64_t delta = acknowledged - state.lastReportedSent;
        state.lastReportedSent = acknowledged;
        state.progress(task, delta, acknowledged, state.request.bodyLength);
    }
    if (downloaded > state.lastReportedReceived && state.downloadProgress) {
        state.lastReportedReceived = downloaded;
        state.downloadProgress(task, downloaded, expectedDownload > 0 ? expectedDownload : -1);
    }
    return true;
}

size_t HttpSession::Worker::receiveHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& task = *static_cast<HttpTask*>(userdata);
    const std::size_t length = size * count;
    const QByteArray line = QByteArray(buffer, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line: the fields of any interim reply are dropped.
        task.state_->responseHeaders.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        task.state_->responseHeaders.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return length;
}

size_t HttpSession::Worker::receiveBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto& task = *static_cast<HttpTask*>(userdata);
    HttpTask::State& state = *task.state_;
    const std::size_t length = size * count;
    if (state.sink) {
        std::lock_guard lock(state.callbackLock);
        if (task.isCancelled()) {
            return 0;
        }
        if (auto error = state.sink(buffer, length)) {
            state.failure = std::move(error);
            return 0;
        }
        return length;
    }
    if (static_cast<std::size_t>(state.responseBody.size()) + length > state.maximumResponseBodyBytes) {
        state.failure = UrlError::withCode(UrlError::dataLengthExceedsMaximum);
        return 0;
    }
    state.responseBody.append(buffer, static_cast<qsizetype>(length));
    return length;
}

void HttpSession::Worker::finish(const std::shared_ptr<HttpTask>& task, std::optional<CURLcode> result) {
    HttpTask::State& state = *task->state_;
    if (state.completed) {
        return;
    }
    state.completed = true;

    std::optional<HttpResponse> response;
    if (state.easy) {
        long status = 0;
        curl_easy_getinfo(state.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) {
            response = HttpResponse{state.request.url, static_cast<int>(status), state.responseHeaders};
        }
        if (task->isCancelled() || state.failure) {
            resetOnClose(transferSocket(*task));
        }
        running.erase(state.easy.get());
        curl_multi_remove_handle(multi, state.easy.get());
    }

    std::optional<UrlError> error;
    if (task->isCancelled()) {
        error = UrlError::withCode(UrlError::cancelled);
    } else if (state.failure) {
        error = state.failure;
    } else if (!result) {
        error = UrlError::withCode(UrlError::unknown);
    } else if (*result != CURLE_OK) {
        error = UrlError::fromCurlCode(*result);
    }

    state.easy.reset();
    state.headerList.reset();
    state.request.body.reset();
    auto completion = std::move(state.completion);
    state.progress = nullptr;
    state.downloadProgress = nullptr;
    state.sink = nullptr;
    const QByteArray body = std::exchange(state.responseBody, {});
    if (completion) {
        completion(error ? QByteArray() : body, response, error);
    }
}

void HttpTask::resume() {
    if (resumed_.exchange(true)) {
        return;
    }
    if (auto worker = state_->worker.lock()) {
        worker->enqueue(shared_from_this());
    }
}

void HttpTask::cancel() {
    if (cancelled_.exchange(true)) {
        return;
    }
    auto worker = state_->worker.lock();
    if (worker && worker->thread.get_id() != std::this_thread::get_id()) {
        // A read or report that is running now ends before cancel() returns; none follows.
        std::lock_guard wait(state_->callbackLock);
    }
    if (worker) {
        worker->enqueue(shared_from_this());
    }
}

HttpSession::HttpSession() : HttpSession(Configuration{}) {}

HttpSession::HttpSession(Configuration configuration) : worker_(std::make_shared<Worker>(configuration)) {
    worker_->start();
}

HttpSession::~HttpSession() { worker_->stop(); }

HttpSession& HttpSession::shared() {
    static HttpSession session;
    return session;
}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, Completion completion, BodyProgress progress) {
    std::shared_ptr<HttpTask> task(new HttpTask());
    HttpTask::State& state = *task->state_;
    state.worker = worker_;
    state.request = std::move(request);
    state.completion = std::move(completion);
    state.progress = std::move(progress);
    state.maximumResponseBodyBytes = worker_->configuration.maximumResponseBodyBytes;
    state.uploadBufferBytes = worker_->configuration.uploadBufferBytes;
    return task;
}

std::shared_ptr<HttpTask> HttpSession::downloadTask(HttpRequest request, BodySink sink, Completion completion,
                                                    DownloadProgress progress) {
    auto task = dataTask(std::move(request), std::move(completion));
    task->state_->sink = std::move(sink);
    task->state_->downloadProgress = std::move(progress);
    return task;
}

void HttpSession::dispatch(std::function<void()> function) { worker_->enqueue(std::move(function)); }

bool HttpSession::isWorkerThread() const { return worker_->thread.get_id() == std::this_thread::get_id(); }

}  // namespace plat
