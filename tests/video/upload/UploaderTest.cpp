/*
 * Takes uploads from local files to a parsed reply, against a local service that records requests
 * and can be told to reject, cut, stall or discard. An upload test builds a Harness, starts the
 * upload, waits for its completion and compares the outcome with the recorded parts, headers and
 * paths. The device identifier ties uploads together: one reply issues it, the settings keep it
 * and the next upload sends it. Failures come back as a UrlError whose code is a transfer error or
 * the HTTP status. Parsing and header texts are also tested without a network, and the last test
 * watches memory.
 */
#include "video/upload/Uploader.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/tools/upload-service/LocalUploadService.h"
#include "video/upload/APIClient.h"
#include "video/upload/UploadProgressSession.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace tarvo::video;
using tarvo::test::LocalUploadService;
using namespace std::chrono_literals;

namespace {

// An uploader aimed at a local service, with sessions of its own.
struct Harness {
    // Services takes pointers to members of this same object, so those have to be declared above
    // uploader: they are then built before it and destroyed after it.
    explicit Harness(LocalUploadService& service, bool isPloxa = false)
        : still(service.url(QStringLiteral("/still/"))),
          video(service.url(QStringLiteral("/video/"))),
          uploader(TRSettingStore(), Uploader::Services{&still, &video, &progressSession, &stillSession, isPloxa}) {}

    // Returning destroys out, which flushes and closes the file, so the upload sees the full
    // content.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    // Turns the callback interface into a blocking call. The callbacks refer to the local promise
    // and to this Harness, so both have to last until the outcome arrives. fractions has no lock
    // and is meant to be read after this returns.
    UploadResult uploadVideo(const QString& mp4, std::optional<QString> mic = {}, std::optional<QString> system = {},
                             bool webcam = false) {
        std::promise<UploadResult> result;
        auto toUrl = [](const std::optional<QString>& path) {
            return path ? std::optional(QUrl::fromLocalFile(*path)) : std::nullopt;
        };
        uploader.uploadVideo(
            QUrl::fromLocalFile(mp4), toUrl(mic), toUrl(system), webcam,
            [this](double fraction) { fractions.push_back(fraction); },
            [&](const UploadResult& outcome) {
                // Counted before the promise is set, so a test that has its result also sees the
                // count.
                completions.fetch_add(1);
                result.set_value(outcome);
            });
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    QTemporaryDir dir;
    APIClient still;
    APIClient video;
    UploadProgressSession progressSession;
    plat::HttpSession stillSession;
    Uploader uploader;
    std::vector<double> fractions;
    std::atomic<int> completions{0};
};

std::vector<std::string> partNames(const nlohmann::json& record) {
    std::vector<std::string> names;
    for (const auto& part : record["parts"]) {
        names.push_back(part["name"]);
    }
    return names;
}

// 0 stands for success, so a single comparison with a code checks both that the upload failed and
// why.
int errorCode(const UploadResult& result) {
    return std::holds_alternative<plat::UrlError>(result) ? std::get<plat::UrlError>(result).code : 0;
}

}  // namespace

TEST(Uploader, SendsTheVideoFieldsInOrderWithTheServiceHeaders) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    struct Case {
        bool microphone;
        bool system;
        bool webcam;
        std::vector<std::string> parts;
    };
    // Optional parts keep their order: microphone, system audio, then the webcam flag, which is
    // left out rather than sent as false.
    const std::vector<Case> cases = {
        {false, false, false, {"id", "data"}},
        {true, false, false, {"id", "data", "mic_audio"}},
        {true, false, true, {"id", "data", "mic_audio", "has_webcam"}},
        {true, true, true, {"id", "data", "mic_audio", "audio", "has_webcam"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // A fresh Harness starts each case with empty fractions and no completions, while the
        // service is shared, so case i is its request i.
        Harness harness(service);
        const QString mp4 = harness.file(QStringLiteral("movie.mp4"), QByteArray(70'000, 'v'));
        const QString mic = harness.file(QStringLiteral("mic.m4a"), "MIC");
        const QString system = harness.file(QStringLiteral("system.m4a"), "SYS");
        const UploadResult result = harness.uploadVideo(mp4, c.microphone ? std::optional(mic) : std::nullopt,
                                                        c.system ? std::optional(system) : std::nullopt, c.webcam);
        ASSERT_TRUE(std::holds_alternative<APIResponseModel>(result)) << errorCode(result);
        const auto record = service.requests().at(i);
        EXPECT_EQ(record["path"], "/");
        EXPECT_EQ(partNames(record), c.parts);
        EXPECT_EQ(record["parts"][1]["fileName"], "movie.mp4");
        EXPECT_EQ(record["parts"][1]["contentType"], "application/octet-stream");
        EXPECT_EQ(record["parts"][1]["size"], 70'000);
        if (c.webcam) {
            EXPECT_EQ(record["parts"].back()["value"], "true");
        }
        const auto& headers = record["headers"];
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^Tarvo-GIF/\\S+ \\(Linux\\d+\\.\\d+(\\.\\d+)?; (x86_64|arm64|unknown)\\)$"))
                        .match(QString::fromStdString(headers["user-agent"]))
                        .hasMatch())
            << headers["user-agent"];
        EXPECT_EQ(headers["x-tarvo-accept-token"], "required");
        EXPECT_FALSE(headers.contains("expect"));
        // The declared length has to match the multipart body to the byte, framing included, or
        // the service would stop early or wait for more.
        EXPECT_EQ(headers["content-length"], std::to_string(record["bodyBytes"].get<std::uint64_t>()));
        ASSERT_FALSE(harness.fractions.empty());
        EXPECT_EQ(harness.fractions.back(), 0.99);
        EXPECT_EQ(harness.completions.load(), 1);
    }
}

TEST(Uploader, TakesTheLinkTokenAndNewIdentifierFromTheReply) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    Harness harness(service);
    const QString mp4 = harness.file(QStringLiteral("movie.mp4"), "MOVIE");

    // No identifier yet: "id" goes empty and the service issues one.
    const UploadResult first = harness.uploadVideo(mp4);
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(first)) << errorCode(first);
    const auto firstRecord = service.requests().at(0);
    EXPECT_EQ(firstRecord["parts"][0]["value"], "");
    const auto& model = std::get<APIResponseModel>(first);
    EXPECT_EQ(model.url.toString().toStdString(),
              service.url(QStringLiteral("/v/")).toString().toStdString() + firstRecord["item"].get<std::string>());
    EXPECT_EQ(model.token.toStdString(), firstRecord["token"]);
    // A newly issued identifier is what sets this; the second reply below brings none, so it is
    // false there.
    EXPECT_TRUE(model.shouldSignIn);
    EXPECT_EQ(TRSettingStore().loadTarvoId().value_or(QString()).toStdString(), firstRecord["issuedId"]);

    // Next time the stored identifier goes along and nothing new is issued.
    const UploadResult second = harness.uploadVideo(mp4);
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(second));
    EXPECT_EQ(service.requests().at(1)["parts"][0]["value"], firstRecord["issuedId"]);
    EXPECT_FALSE(std::get<APIResponseModel>(second).shouldSignIn);

    LocalUploadService tokenless({"--no-token"});
    Harness withoutToken(tokenless);
    // A reply without a token is still a success. mp4 lies in the first harness's directory, which
    // lasts until the test ends.
    const UploadResult third = withoutToken.uploadVideo(mp4);
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(third));
    EXPECT_TRUE(std::get<APIResponseModel>(third).token.isEmpty());
}

TEST(Uploader, FailsForRepliesThatAreNoLinkAndForBrokenTransfers) {
    tarvo::test::TempXdg xdg;
    struct Case {
        const char* what;
        QStringList serviceArguments;
        int code;
    };
    // The status is judged before the body: "Forbidden" with 403 gives 403, while the same text
    // without an error status gives unknown. A rejection in mid-body keeps its 413, but a cut with
    // no reply has just the transfer error to give.
    const std::vector<Case> cases = {
        {"an error status, even with a link", {"--status", "500"}, 500},
        {"an error page", {"--status", "403", "--reply-body", "Forbidden"}, 403},
        {"a body that is no link", {"--reply-body", "Forbidden"}, plat::UrlError::unknown},
        {"a relative link", {"--reply-body", "/v/abc"}, plat::UrlError::unknown},
        {"a link of another scheme", {"--reply-body", "ftp://tarvo.app/v/abc"}, plat::UrlError::unknown},
        {"plain http off loopback", {"--reply-body", "http://tarvo.app/v/abc"}, plat::UrlError::unknown},
        {"a rejection while the body is coming", {"--reject-after", "1000", "--status", "413"}, 413},
        {"a connection cut before any reply", {"--cut-after", "1000"}, plat::UrlError::networkConnectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalUploadService service(c.serviceArguments);
        ASSERT_TRUE(service.isRunning());
        Harness harness(service);
        // 300,000 bytes is far past the 1000 at which the service rejects or cuts, so those cases
        // end with body still left to send.
        const UploadResult result =
            harness.uploadVideo(harness.file(QStringLiteral("m.mp4"), QByteArray(300'000, 'm')));
        EXPECT_EQ(errorCode(result), c.code);
        // The cases share one settings store, so an identifier saved by an earlier case would show
        // here as well.
        EXPECT_FALSE(TRSettingStore().loadTarvoId()) << "an identifier from a failed reply was stored";
    }

    LocalUploadService service;
    Harness harness(service);
    // The missing file is found before anything is sent, yet the caller still gets its one
    // completion.
    const UploadResult missing = harness.uploadVideo(harness.dir.filePath(QStringLiteral("gone.mp4")));
    EXPECT_EQ(errorCode(missing), plat::UrlError::fileDoesNotExist);
    EXPECT_EQ(harness.completions.load(), 1);
    EXPECT_TRUE(service.requests().empty());
}

TEST(Uploader, ParsesRepliesByTheServiceRules) {
    tarvo::test::TempXdg xdg;
    // Parsing works on the response, the body text and the transfer error it is given, so empty
    // Services will do.
    const Uploader uploader(TRSettingStore(), Uploader::Services{});
    auto reply = [](int status, std::vector<std::pair<QByteArray, QByteArray>> fields) {
        plat::HttpResponse response;
        response.statusCode = status;
        for (const auto& [name, value] : fields) {
            response.headers.add(name, value);
        }
        return std::optional(response);
    };
    // A transfer error after a response carries the response's status.
    EXPECT_EQ(errorCode(uploader.parseUploadResponse(reply(413, {}), "https://tarvo.app/v/1",
                                                     plat::UrlError::withCode(plat::UrlError::networkConnectionLost))),
              413);
    // An identifier of the wrong form is neither stored nor reported as issued.
    const UploadResult odd =
        uploader.parseUploadResponse(reply(200, {{"x-tarvo-id", "../../etc"}, {"X-TARVO-SESSION-TOKEN", "t&k n"}}),
                                     "https://tarvo.app/v/1", std::nullopt);
    // A bad identifier does not fail the upload: the link and the token are still returned. The
    // token header is found although its name is in capitals, and its value comes through
    // unchanged, space and ampersand included.
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(odd));
    EXPECT_FALSE(std::get<APIResponseModel>(odd).shouldSignIn);
    EXPECT_EQ(std::get<APIResponseModel>(odd).token, QStringLiteral("t&k n"));
    EXPECT_FALSE(TRSettingStore().loadTarvoId());
    // Text that is not UTF-8, or a link with surrounding space, is no link.
    EXPECT_EQ(errorCode(uploader.parseUploadResponse(reply(200, {}), "https://tarvo.app/\xFF", std::nullopt)),
              plat::UrlError::unknown);
    EXPECT_EQ(errorCode(uploader.parseUploadResponse(reply(200, {}), "https://tarvo.app/v/1\n", std::nullopt)),
              plat::UrlError::unknown);
}

TEST(Uploader, CancelsBeforeAndDuringTheUpload) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service({"--stall-after", "1000"});
    ASSERT_TRUE(service.isRunning());
    {
        Harness harness(service);
        // A cancel is remembered: the upload started after it ends as cancelled before a request
        // goes out.
        harness.uploader.cancel();
        const UploadResult result = harness.uploadVideo(harness.file(QStringLiteral("m.mp4"), "M"));
        EXPECT_EQ(errorCode(result), plat::UrlError::cancelled);
        EXPECT_TRUE(service.requests().empty());
    }
    Harness harness(service);
    const QString mp4 = harness.file(QStringLiteral("m.mp4"), QByteArray(4 * 1024 * 1024, 'm'));
    // uploadVideo blocks this thread, so the cancel has to come from another. It waits for the
    // request to be recorded, which puts it in the middle of the transfer: the service has stopped
    // reading at 1000 bytes. Declared after harness, the jthread is joined before harness is
    // destroyed.
    std::jthread canceller([&] {
        if (service.waitForRequests(1)) {
            harness.uploader.cancel();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const UploadResult result = harness.uploadVideo(mp4);
    EXPECT_EQ(errorCode(result), plat::UrlError::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(harness.completions.load(), 1);
}

// A small movie goes whole into the sockets' buffers while the service has read 20 kB and
// stopped: every byte is sent, yet nothing is answered, so the upload must not look finished.
TEST(Uploader, ProgressStopsShortOfTheWholeUntilTheServiceAnswers) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service({"--stall-after", "20000"});
    ASSERT_TRUE(service.isRunning());
    Harness harness(service);
    const QString mp4 = harness.file(QStringLiteral("m.mp4"), QByteArray(64 * 1024, 'm'));
    std::mutex lock;
    std::vector<double> fractions;
    std::promise<UploadResult> result;
    // Calls the uploader directly, because Harness::uploadVideo would block for a reply that is
    // not coming. The test reads fractions while the upload is still running, hence the lock.
    harness.uploader.uploadVideo(
        QUrl::fromLocalFile(mp4), std::nullopt, std::nullopt, false,
        [&](double fraction) {
            const std::lock_guard guard(lock);
            fractions.push_back(fraction);
        },
        [&](const UploadResult& outcome) { result.set_value(outcome); });
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(service.requests().at(0)["outcome"], "stalled");
    // 0.99 is where the session caps a full byte count, so reaching it is the sign that the whole
    // body was handed over.
    const auto sentAll = [&] {
        const std::lock_guard guard(lock);
        return !fractions.empty() && fractions.back() >= 0.99;
    };
    EXPECT_TRUE(tarvo::test::waitUntil(sentAll)) << "the body never left the client";
    {
        const std::lock_guard guard(lock);
        EXPECT_LE(*std::max_element(fractions.begin(), fractions.end()), 0.99);
    }
    // The callbacks refer to locals of this test, so the upload is ended and its outcome awaited
    // before they go out of scope.
    harness.uploader.cancel();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(errorCode(future.get()), plat::UrlError::cancelled);
}

TEST(Uploader, UsesTheEditionsEndpoints) {
    tarvo::test::TempXdg xdg;
    // uploadImage sends nothing without an identifier, so one is stored up front.
    TRSettingStore().saveTarvoId(QStringLiteral("DEVICE1"));
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    for (const bool team : {false, true}) {
        Harness harness(service, team);
        harness.uploadVideo(harness.file(QStringLiteral("m.mp4"), "M"));
        std::promise<UploadResult> still;
        // Content that is no image is still sent and accepted, so a few bytes of text will do.
        harness.uploader.uploadImage(QUrl::fromLocalFile(harness.file(QStringLiteral("s.png"), "not an image")),
                                     [&](const UploadResult& result) { still.set_value(result); });
        ASSERT_TRUE(std::holds_alternative<APIResponseModel>(still.get_future().get()));
    }
    // Each upload is awaited before the next one starts, so the order is fixed: requests 0 and 1
    // are the video and still of the first edition, 2 and 3 those of the team edition.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["path"], "/");
    EXPECT_EQ(requests[1]["path"], "/upload.cgi");
    EXPECT_EQ(requests[2]["path"], "/ploxa/upload");
    EXPECT_EQ(requests[3]["path"], "/ploxa/upload");
}

TEST(Uploader, SendsAStillImageWithItsScaleAndType) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    Harness harness(service);
    QImage image(288, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    // 5669 dots per metre times 0.0254 is 143.99 dots per inch; divided by 72 points that is
    // 1.9999, which goes out as 2.0.
    image.setDotsPerMeterX(5669);  // 144 dpi: two pixels a point
    image.setDotsPerMeterY(5669);
    const QString png = harness.dir.filePath(QStringLiteral("capture.png"));
    ASSERT_TRUE(image.save(png, "PNG"));

    auto upload = [&] {
        std::promise<UploadResult> result;
        harness.uploader.uploadImage(QUrl::fromLocalFile(png), [&](const UploadResult& r) { result.set_value(r); });
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    };
    // Without a device identifier nothing is sent.
    EXPECT_EQ(errorCode(upload()), plat::UrlError::userAuthenticationRequired);
    EXPECT_TRUE(service.requests().empty());

    // With an identifier stored the same file goes through. A video differs: it is sent with an
    // empty id when there is none.
    TRSettingStore().saveTarvoId(QStringLiteral("DEVICE1"));
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(upload()));
    const auto record = service.requests().at(0);
    EXPECT_EQ(partNames(record), (std::vector<std::string>{"id", "metadata", "scale", "imagedata"}));
    EXPECT_EQ(record["parts"][0]["value"], "DEVICE1");
    EXPECT_EQ(record["parts"][1]["value"], "");
    EXPECT_EQ(record["parts"][2]["value"], "2.0");
    // The file name sent is the host of the web address, not capture.png.
    EXPECT_EQ(record["parts"][3]["fileName"],
              QUrl(tarvo::build::text(tarvo::build::service::kWebURL)).host().toStdString());
    EXPECT_EQ(record["parts"][3]["contentType"], "image/png");
    EXPECT_EQ(record["parts"][3]["size"], QFileInfo(png).size());

    // A whole scale keeps its decimal, so the field has the same form for 1 and 1.5.
    EXPECT_EQ(Uploader::scaleText(1), QStringLiteral("1.0"));
    EXPECT_EQ(Uploader::scaleText(1.5), QStringLiteral("1.5"));
    EXPECT_EQ(Uploader::imageMimeType("\xFF\xD8\xFF\xE0rest"), QStringLiteral("image/jpeg"));
}

TEST(Uploader, NamesTheRunningSystemInTheUserAgent) {
    EXPECT_EQ(APIClient::userAgent(QStringLiteral("2.3"), APIClient::systemVersionText(QStringLiteral("14.5.0")),
                                   APIClient::processorName(QStringLiteral("x86_64"))),
              QStringLiteral("Tarvo-GIF/2.3 (Linux14.5; x86_64)"));
    // Text from the first hyphen on is dropped, and so is a third number of 0: 6.1.0-18-amd64
    // gives 6.1, but 6.1.55-1 keeps its 55. The 0 in 5.10 is part of the second number and stays.
    const std::vector<std::pair<QString, QString>> releases = {
        {QStringLiteral("6.1.0-18-amd64"), QStringLiteral("6.1")},
        {QStringLiteral("6.1.55-1"), QStringLiteral("6.1.55")},
        {QStringLiteral("5.10"), QStringLiteral("5.10")},
    };
    for (const auto& [release, text] : releases) {
        EXPECT_EQ(APIClient::systemVersionText(release), text);
    }
    EXPECT_EQ(APIClient::processorName(QStringLiteral("arm64")), QStringLiteral("arm64"));
    EXPECT_EQ(APIClient::processorName(QStringLiteral("riscv64")), QStringLiteral("unknown"));
}

namespace {

// The second number in statm counts resident pages; times the page size it gives bytes, so 2560
// pages of 4096 bytes are 10 MiB. If the file cannot be read the result is 0.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST(Uploader, KeepsMemoryFlatForABodyLargerThanItsBuffers) {
    tarvo::test::TempXdg xdg;
    LocalUploadService service({"--discard"});
    ASSERT_TRUE(service.isRunning());
    Harness harness(service);
    // 48 MiB without using the disk: a sparse file reads as zeros.
    const QString mp4 = harness.dir.filePath(QStringLiteral("large.mp4"));
    constexpr std::int64_t kSize = 48LL * 1024 * 1024;
    {
        QFile file(mp4);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
    }
    // Taken once the service, the harness and the file are set up, so their memory is not counted
    // as the upload's growth.
    const std::int64_t baseline = residentBytes();
    std::atomic<std::int64_t> peak{baseline};
    std::promise<UploadResult> result;
    // Memory is sampled on each progress call, that is, while the body is moving; a rise that
    // comes and goes between two calls is not seen.
    harness.uploader.uploadVideo(
        QUrl::fromLocalFile(mp4), std::nullopt, std::nullopt, false,
        [&](double) { peak = std::max(peak.load(), residentBytes()); },
        [&](const UploadResult& r) { result.set_value(r); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(std::holds_alternative<APIResponseModel>(future.get()));
    // The full size has to arrive, so the limit below cannot be met by sending less. Holding the
    // whole file would add 48 MiB, four times the 12 MiB allowed.
    EXPECT_EQ(service.requests().at(0)["parts"][1]["size"], kSize);
    // The body passes through a 1 MiB upload buffer; the file is never held.
    EXPECT_LT(peak.load() - baseline, 12 * 1024 * 1024);
}
