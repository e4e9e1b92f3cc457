/*
 * Runs uploads through an HTTP session against a local service and checks the outcome, the
 * progress reports and what the service recorded. upload builds a request, Transfer turns it into
 * a task, and resume starts it. The callbacks store their results in the Transfer, where the test
 * thread picks them up through a future, a mutex and an atomic counter. The callbacks hold a
 * pointer to the Transfer, so it has to stay in place until its completion has run. The body
 * sources defined between the tests slow down or count the reads.
 */
#include "platform/net/HttpSession.h"
#include "tests/tools/upload-service/LocalUploadService.h"

#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using tarvo::test::LocalUploadService;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    QByteArray body;
    std::optional<plat::HttpResponse> response;
    std::optional<plat::UrlError> error;
    // Filled in inside the completion callback, because the test thread cannot find out later
    // where that ran.
    bool onWorkerThread = false;
};

// A request in flight, with its progress reports and its one completion.
class Transfer {
public:
    // Creates the task without starting it, so a test can cancel before it calls resume. The task
    // is made in the constructor's body, when the mutex, promise and counter declared after task_
    // already exist for the callbacks.
    Transfer(plat::HttpSession& session, plat::HttpRequest request) : session_(session) {
        task_ = session.dataTask(
            std::move(request),
            [this](const QByteArray& body, const auto& response, const auto& error) {
                // Counted before the promise is set, so a thread that returns from wait already
                // sees this completion in completions().
                completions_.fetch_add(1);
                promise_.set_value(Outcome{body, response, error, session_.isWorkerThread()});
            },
            [this](plat::HttpTask&, std::int64_t, std::int64_t total, std::int64_t expected) {
                // Tests read the reports while a transfer is still running, hence the lock here
                // and in the getters.
                std::lock_guard lock(mutex_);
                progress_.push_back(total);
                expected_ = expected;
            });
        future_ = promise_.get_future();
    }
    plat::HttpTask& task() { return *task_; }
    // Returns nothing if the time runs out, and may then be called again. Once it has returned an
    // outcome the future is used up, and another call is not allowed.
    std::optional<Outcome> wait(std::chrono::milliseconds timeout = 20s) {
        if (future_.wait_for(timeout) != std::future_status::ready) {
            return std::nullopt;
        }
        return future_.get();
    }
    std::vector<std::int64_t> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    std::int64_t expected() {
        std::lock_guard lock(mutex_);
        return expected_;
    }
    int completions() const { return completions_.load(); }

private:
    plat::HttpSession& session_;
    std::shared_ptr<plat::HttpTask> task_;
    std::promise<Outcome> promise_;
    std::future<Outcome> future_;
    std::mutex mutex_;
    std::vector<std::int64_t> progress_;
    std::int64_t expected_ = 0;
    std::atomic<int> completions_{0};
};

// The parts and boundaries add 170 bytes to the content, so a contentSize of 0 still gives a body
// of 170 bytes. Lengths are therefore compared with the whole body and not with contentSize.
QByteArray multipartBody(qsizetype contentSize) {
    return "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nABC\r\n"
           "--B\r\nContent-Disposition: form-data; name=\"data\"; filename=\"f\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           QByteArray(contentSize, 'x') + "\r\n--B--\r\n";
}

// The boundary in the header must match the one multipartBody writes. A test that puts in another
// body has to set bodyLength as well, since the two are separate fields.
plat::HttpRequest upload(const QUrl& url, qsizetype contentSize, double timeout = 60) {
    plat::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.timeoutInterval = timeout;
    request.headers.set("Content-Type", "multipart/form-data; boundary=B");
    const QByteArray body = multipartBody(contentSize);
    request.body = std::make_shared<plat::HttpBytesBody>(body);
    request.bodyLength = body.size();
    return request;
}

// Listening without a port number lets the system pick a free one. Closing the server leaves a
// port on which nothing listens.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

}  // namespace

TEST(HttpSession, SendsTheBodyWithItsLengthAndNoExpectAndReportsProgress) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    // Declared after the service and before the transfer: locals go in reverse order, so the
    // session ends while the service is still there.
    plat::HttpSession session;
    plat::HttpRequest request = upload(service.url(), 3 * 1024 * 1024 + 5);
    request.headers.set("X-Custom", "yes");
    // Saved now because the request is moved into the transfer below.
    const std::int64_t length = request.bodyLength;
    Transfer transfer(session, std::move(request));
    transfer.task().resume();
    const auto outcome = transfer.wait();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error) << outcome->error->description.toStdString();
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 200);
    EXPECT_TRUE(outcome->onWorkerThread);
    // Reply fields compare without regard to case.
    EXPECT_TRUE(outcome->response->headers.contains("x-TARVO-session-token"));
    EXPECT_TRUE(outcome->body.startsWith("http://127.0.0.1:"));

    const auto record = service.requests().at(0);
    EXPECT_EQ(record["outcome"], "answered");
    // libcurl adds "Expect: 100-continue" to large uploads by default, and this body of 3145903
    // bytes is large enough for that.
    EXPECT_FALSE(record["headers"].contains("expect")) << record["headers"].dump();
    EXPECT_EQ(record["headers"]["x-custom"], "yes");
    EXPECT_EQ(record["headers"]["content-length"], std::to_string(length));
    EXPECT_EQ(record["bodyBytes"], length);

    const auto progress = transfer.progress();
    ASSERT_FALSE(progress.empty());
    // The totals are cumulative, so they may repeat but not fall, and the last one has to be the
    // full length.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), length);
    EXPECT_EQ(transfer.expected(), length);
    EXPECT_EQ(transfer.completions(), 1);
}

// Between transfers the worker sleeps until it is woken, with no look of its own: a task resumed
// then, and the session's end, must wake it.
TEST(HttpSession, ASessionThatWentIdleRunsTheNextTaskAtOnce) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    plat::HttpSession session;
    for (const int round : {1, 2, 3}) {
        SCOPED_TRACE(round);
        Transfer transfer(session, upload(service.url(), 1024));
        transfer.task().resume();
        // The worker has nothing else to do after each completion, so the next round starts idle.
        const auto outcome = transfer.wait(5s);
        ASSERT_TRUE(outcome) << "the idle worker did not notice the new task";
        EXPECT_FALSE(outcome->error);
    }
    Transfer cancelled(session, upload(service.url(), 1024));
    // The cancel may reach the worker before or after it takes up the task, so the test asks for
    // an outcome within the time and not for a particular one.
    cancelled.task().resume();
    cancelled.task().cancel();
    const auto outcome = cancelled.wait(5s);
    ASSERT_TRUE(outcome);
}

TEST(HttpSession, MapsFailuresToUrlErrorCodes) {
    struct Case {
        const char* what;
        QStringList serviceArguments;
        double timeout;
        int expectedCode;
    };
    const std::vector<Case> cases = {
        {"a stalled upload times out", {"--stall-after", "0"}, 1, plat::UrlError::timedOut},
        {"a cut connection is lost", {"--cut-after", "1000"}, 10, plat::UrlError::networkConnectionLost},
        {"a reply larger than the cap", {"--reply-size", "5000"}, 10, plat::UrlError::dataLengthExceedsMaximum},
    };
    // One session serves all the cases, so each also shows that the failure before it left the
    // session usable. The 5000-byte reply exceeds this cap of 1024.
    plat::HttpSession session(plat::HttpSession::Configuration{.maximumResponseBodyBytes = 1024});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is set by the service's start arguments, so each case needs a service of its
        // own.
        LocalUploadService service(c.serviceArguments);
        ASSERT_TRUE(service.isRunning());
        Transfer transfer(session, upload(service.url(), 64 * 1024, c.timeout));
        transfer.task().resume();
        // The default wait of 20 seconds is longer than the longest request time-out here, 10
        // seconds. A failure that wrongly ends as a time-out thus shows up as a wrong code, not as
        // a missing outcome.
        const auto outcome = transfer.wait();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->code, c.expectedCode) << outcome->error->description.toStdString();
        // Holds for the oversized reply too: the part received before the cap is not handed over.
        EXPECT_TRUE(outcome->body.isEmpty());
    }

    const std::vector<std::pair<QUrl, int>> unreachable = {
        {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), plat::UrlError::cannotConnectToHost},
        // Plain http goes to loopback only; nothing is connected.
        {QUrl(QStringLiteral("http://example.com/")), plat::UrlError::unsupportedURL},
        {QUrl(QStringLiteral("ftp://127.0.0.1/")), plat::UrlError::unsupportedURL},
    };
    for (const auto& [url, code] : unreachable) {
        SCOPED_TRACE(url.toString().toStdString());
        Transfer transfer(session, upload(url, 10, 5));
        transfer.task().resume();
        const auto outcome = transfer.wait();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->code, code);
        EXPECT_FALSE(outcome->response);
    }

    // libcurl results without a transfer to provoke them here.
    const std::vector<std::pair<int, int>> curlCodes = {
        {6, plat::UrlError::cannotFindHost},               // CURLE_COULDNT_RESOLVE_HOST
        {28, plat::UrlError::timedOut},                    // CURLE_OPERATION_TIMEDOUT
        {52, plat::UrlError::networkConnectionLost},       // CURLE_GOT_NOTHING
        {35, plat::UrlError::secureConnectionFailed},      // CURLE_SSL_CONNECT_ERROR
        {60, plat::UrlError::serverCertificateUntrusted},  // CURLE_PEER_FAILED_VERIFICATION
    };
    for (const auto& [curlCode, code] : curlCodes) {
        EXPECT_EQ(plat::UrlError::fromCurlCode(curlCode).code, code) << curlCode;
    }
    // 413 has no text of its own and gets the general sentence with its number, while cancelled
    // has a fixed text.
    EXPECT_EQ(plat::UrlError::withCode(413).description,
              QStringLiteral("The operation couldn’t be completed. (error 413.)"));
    EXPECT_EQ(plat::UrlError::withCode(plat::UrlError::cancelled).description, QStringLiteral("cancelled"));
}

// A body that trickles out: a few KiB every 50 ms, like a slow disk.
class TricklingBody final : public plat::HttpBodySource {
public:
    explicit TricklingBody(QByteArray bytes) : inner_(std::move(bytes)) {}
    Chunk read(char* buffer, std::size_t capacity) override {
        std::this_thread::sleep_for(50ms);
        // Returning less than the capacity does not end the body; a read of zero bytes does.
        return inner_.read(buffer, std::min<std::size_t>(capacity, 4096));
    }

private:
    plat::HttpBytesBody inner_;
};

TEST(HttpSession, ASlowButSteadyUploadOutlivesItsTimeout) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    plat::HttpSession session;
    // About two and a half seconds of sending against a one-second time-out.
    plat::HttpRequest request = upload(service.url(), 0, 1);
    // 48 * 4096 + 170 = 196778 bytes, which takes 48 full reads and one of 170. At 50 ms each,
    // these 49 reads last about 2.45 seconds.
    const QByteArray body = multipartBody(48 * 4096);
    request.body = std::make_shared<TricklingBody>(body);
    request.bodyLength = body.size();
    Transfer transfer(session, std::move(request));
    const auto started = std::chrono::steady_clock::now();
    transfer.task().resume();
    const auto outcome = transfer.wait(30s);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error) << outcome->error->description.toStdString();
    EXPECT_EQ(outcome->response->statusCode, 200);
    // Shows that the upload really ran past its one-second time-out; a faster one would prove
    // nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpSession, DoesNotFollowRedirects) {
    LocalUploadService service({"--status", "302"});
    ASSERT_TRUE(service.isRunning());
    plat::HttpSession session;
    Transfer transfer(session, upload(service.url(), 10));
    transfer.task().resume();
    const auto outcome = transfer.wait();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 302);
    // A followed redirect could have come back to this service as a second request.
    EXPECT_EQ(service.requests().size(), 1u);
}

class CountingBody final : public plat::HttpBodySource {
public:
    explicit CountingBody(QByteArray bytes) : inner_(std::move(bytes)) {}
    Chunk read(char* buffer, std::size_t capacity) override {
        // Counted before the read itself, so a read that has begun is already visible to the test
        // thread.
        reads.fetch_add(1);
        return inner_.read(buffer, capacity);
    }
    std::atomic<int> reads{0};

private:
    plat::HttpBytesBody inner_;
};

TEST(HttpSession, CancelEndsATaskBeforeAndDuringItsTransfer) {
    LocalUploadService service({"--stall-after", "1000"});
    ASSERT_TRUE(service.isRunning());
    plat::HttpSession session;

    Transfer early(session, upload(service.url(), 10));
    // Cancelled before it was ever started, the task must still deliver its one completion after
    // resume.
    early.task().cancel();
    early.task().resume();
    const auto cancelledEarly = early.wait(5s);
    ASSERT_TRUE(cancelledEarly);
    EXPECT_EQ(cancelledEarly->error.value_or(plat::UrlError{}).code, plat::UrlError::cancelled);

    plat::HttpRequest request = upload(service.url(), 0);
    const QByteArray body = multipartBody(4 * 1024 * 1024);
    // The test keeps its own pointer, so the count can be read after the request has been moved
    // away.
    auto counting = std::make_shared<CountingBody>(body);
    request.body = counting;
    request.bodyLength = body.size();
    Transfer running(session, std::move(request));
    running.task().resume();
    // Makes sure the cancel meets a transfer that has reached the service, unlike the early one
    // above.
    ASSERT_TRUE(service.waitForRequests(1));
    const std::size_t reportsBeforeCancel = running.progress().size();
    const auto cancelledAt = std::chrono::steady_clock::now();
    running.task().cancel();
    // Taken once cancel has returned. From here to the completion neither the reports nor the body
    // reads may grow, while reports that came in before cancel returned are allowed.
    const std::size_t reportsAtCancel = running.progress().size();
    const int readsAtCancel = counting->reads.load();
    const auto outcome = running.wait(5s);
    ASSERT_TRUE(outcome);
    // Far below the request's 60-second time-out, so the end must come from the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 2s);
    EXPECT_EQ(outcome->error.value_or(plat::UrlError{}).code, plat::UrlError::cancelled);
    EXPECT_LE(reportsBeforeCancel, reportsAtCancel);
    EXPECT_EQ(running.progress().size(), reportsAtCancel);
    EXPECT_EQ(running.completions(), 1);
    EXPECT_EQ(counting->reads.load(), readsAtCancel) << "the body was read after the cancel";
    // Only the second task reached the service.
    EXPECT_EQ(service.requests().size(), 1u);
}
