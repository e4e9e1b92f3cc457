/*
 * Sends real HTTP requests to a local upload service and checks both sides of the exchange: the
 * reply the client receives, and the record and stored file the service leaves behind. Requests
 * are built by form() and post(), and send() turns the asynchronous session into a blocking call.
 * Each test starts a service of its own, so its records begin empty.
 */
#include "platform/net/HttpSession.h"
#include "tests/tools/upload-service/LocalUploadService.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <future>

using tarvo::test::LocalUploadService;

namespace {

struct Reply {
    QByteArray body;
    std::optional<plat::HttpResponse> response;
    std::optional<plat::UrlError> error;
};

// Blocks until the reply is in. The callback writes to a promise on this stack frame, so the
// function must not return earlier; get() sees to that even when the 20 seconds have passed and
// the check has failed.
Reply send(plat::HttpRequest request) {
    static plat::HttpSession session;
    std::promise<Reply> promise;
    auto task =
        session.dataTask(std::move(request), [&](const QByteArray& body, const auto& response, const auto& error) {
            promise.set_value(Reply{body, response, error});
        });
    task->resume();
    // Taking the future after resume() is fine: a value set in the meantime is kept in the
    // promise's shared state.
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

// The default boundary is the one form() writes into its bodies, so the two have to change
// together.
plat::HttpRequest post(const QUrl& url, const QByteArray& body, const QByteArray& boundary = "B0UNDARY") {
    plat::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = std::make_shared<plat::HttpBytesBody>(body);
    request.bodyLength = body.size();
    return request;
}

QByteArray form(const QByteArray& id, const QByteArray& content) {
    return "--B0UNDARY\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + id +
           "\r\n--B0UNDARY\r\nContent-Disposition: form-data; name=\"data\"; filename=\"r.mp4\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           content + "\r\n--B0UNDARY--\r\n";
}

}  // namespace

TEST(UploadService, StoresTheFilesAndAnswersWithALinkATokenAndANewIdentifier) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    // Comes close to a delimiter twice: first a CRLF and a boundary lacking its last letter, then
    // a CRLF and two dashes right before the real delimiter. The stored file must still match byte
    // for byte.
    const QByteArray content = "\r\n--B0UNDAR not the end\r\n--";
    // The empty id stands for a device that has no identifier yet, so the service issues one,
    // checked below against its record.
    const Reply reply = send(post(service.url(), form("", content)));
    ASSERT_FALSE(reply.error);
    ASSERT_TRUE(reply.response);
    EXPECT_EQ(reply.response->statusCode, 200);
    EXPECT_TRUE(reply.body.startsWith(service.url("/v/").toEncoded())) << reply.body.constData();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& record = requests[0];
    EXPECT_EQ(record["outcome"], "answered");
    EXPECT_EQ(reply.response->headers.value("x-tarvo-session-token").value_or(""),
              QByteArray::fromStdString(record["token"].get<std::string>()));
    EXPECT_EQ(reply.response->headers.value("X-TARVO-ID").value_or(""),
              QByteArray::fromStdString(record["issuedId"].get<std::string>()));
    // The parts are in the order form() writes them: 0 is the id and 1 the file.
    ASSERT_EQ(record["parts"].size(), 2u);
    QFile stored(QString::fromStdString(record["parts"][1]["file"].get<std::string>()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), content);

    // A device that sends its identifier gets no new one.
    const Reply known = send(post(service.url(), form("ABC123", "x")));
    ASSERT_TRUE(known.response);
    EXPECT_FALSE(known.response->headers.contains("X-Tarvo-Id"));
}

TEST(UploadService, RejectsAMalformedBodyAndServesItsLinks) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    // The body stops within the part's headers, with no blank line and no closing delimiter, while
    // its stated length is correct. The service answers 400 and still records the request.
    const Reply malformed = send(post(service.url(), "--B0UNDARY\r\nno header end"));
    ASSERT_TRUE(malformed.response);
    EXPECT_EQ(malformed.response->statusCode, 400);
    EXPECT_EQ(service.requests().at(0)["outcome"], "malformed");

    plat::HttpRequest get;
    // Nothing was stored under ABC in this test, so the page is served without a matching upload.
    get.url = service.url("/v/ABC");
    const Reply page = send(get);
    ASSERT_TRUE(page.response);
    EXPECT_EQ(page.response->statusCode, 200);
}
