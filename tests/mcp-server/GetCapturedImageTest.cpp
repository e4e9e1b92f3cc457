/*
 * Tests how the results of uploads travel from the store to the content that the get tool answers
 * with. The fixture puts one real PNG into a temporary captures folder and issues two request
 * identifiers; the tests save results under them and read them back through a command, or through
 * the use case alone where a second thread has to wait. A result counts only under an issued
 * identifier, and reading it takes it out of the store.
 */
#include "mcp-server/GetCapturedImage.h"

#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace tarvo::mcp;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Compared with the tool's answer word for word, so new wording in the tool has to be repeated
// here.
const std::string kNotComplete =
    "The capture may not be complete yet. Please wait a little longer and try using the get-captured-image tool "
    "again to retrieve the URL and image.";

// A nullopt leaves the key out altogether, which is not the same as a key with an empty text.
plat::NotificationUserInfo uploaded(const QString& requestId, std::optional<QString> file, std::optional<QString> url) {
    plat::NotificationUserInfo info;
    info.setText("requestId", requestId);
    if (file) {
        info.setText("file", *file);
    }
    if (url) {
        info.setText("url", *url);
    }
    return info;
}

// The store, the observer's handler and the get tool, without a bus: the
// test plays the notification centre by calling the handler.
class GetCapturedImageTest : public testing::Test {
protected:
    GetCapturedImageTest() {
        const QString captures = xdg.cacheHome() + "/com.tarvo.mac/Captures";
        EXPECT_TRUE(QDir().mkpath(captures));
        image = captures + "/shot.png";
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        EXPECT_TRUE(picture.save(image, "png"));
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Read back from disk because the tool is expected to send the file's own bytes in base64,
        // not a new encoding of the picture.
        imageBytes = file.readAll();
        repository.addIssuedRequestId("ISSUED-1");
        repository.addIssuedRequestId("ISSUED-2");
    }

    // Each call builds a new use case and encoder, so only the repository carries anything over
    // from one get to the next. The 50 ms keep a get that finds nothing short.
    ToolResult get(std::chrono::milliseconds wait = 50ms) {
        GetCapturedImageCommand command(
            {"get", "", emptyObjectSchema()},
            std::make_shared<GetCapturedImageUseCase>(repository, std::make_unique<Base64Encoder>(), wait));
        return command.handle(std::nullopt, CancelToken());
    }

    // Declared first, so the temporary tree exists before the other members and outlives them.
    tarvo::test::TempXdg xdg;
    QString image;
    QByteArray imageBytes;
    CapturedImageRepositoryImpl repository;
};

TEST_F(GetCapturedImageTest, ReturnsResultsOfIssuedRequestsOnceInOrder) {
    const QString link = "https://tarvo.example/i/abc";
    // A result without a response stands for a failed upload; it still takes its place in the
    // order and becomes a text entry.
    repository.save(std::nullopt, "ISSUED-1");
    repository.save(TarvoResponse{image, link}, "ISSUED-2");
    // This identifier was not issued, so the expected content below has no trace of its link.
    repository.save(TarvoResponse{image, "https://forged"}, "NEVER-ISSUED");

    const ToolResult result = get();
    EXPECT_EQ(
        result.toJson(),
        (json{{"content",
               {{{"type", "text"}, {"text", "One image may not have been uploaded successfully."}},
                {{"type", "text"}, {"text", link.toStdString()}},
                {{"type", "image"}, {"data", imageBytes.toBase64().toStdString()}, {"mimeType", "image/png"}}}}}));
    EXPECT_FALSE(result.isError.has_value());

    // Handed out once: the next get finds nothing after its wait.
    EXPECT_EQ(get().toJson(), (json{{"content", {{{"type", "text"}, {"text", kNotComplete}}}}}));
}

// A second save under one identifier adds an entry and does not replace the first.
TEST_F(GetCapturedImageTest, SameIdentifierTwiceGivesTwoEntries) {
    repository.save(TarvoResponse{"/nowhere/a.png", "https://a"}, "ISSUED-1");
    repository.save(TarvoResponse{"/nowhere/b.png", "https://b"}, "ISSUED-1");
    // Files outside the captures folders give their links alone.
    EXPECT_EQ(
        get().toJson(),
        (json{{"content", {{{"type", "text"}, {"text", "https://a"}}, {{"type", "text"}, {"text", "https://b"}}}}}));
}

TEST(TarvoResponseTest, NeedsTextFileAndUrl) {
    EXPECT_EQ(TarvoResponse::initWithUserInfo(uploaded("R", "/f", "https://u")), (TarvoResponse{"/f", "https://u"}));
    EXPECT_FALSE(TarvoResponse::initWithUserInfo(uploaded("R", std::nullopt, "https://u")));
    EXPECT_FALSE(TarvoResponse::initWithUserInfo(uploaded("R", "/f", std::nullopt)));
    // Here the url key is present but holds a number, which must be refused just like a missing
    // one.
    plat::NotificationUserInfo numberUrl = uploaded("R", "/f", std::nullopt);
    numberUrl.setNumber("url", 3);
    EXPECT_FALSE(TarvoResponse::initWithUserInfo(numberUrl));
}

TEST_F(GetCapturedImageTest, ResultArrivingDuringTheWaitIsReturned) {
    GetCapturedImageUseCase useCase(repository, std::make_unique<Base64Encoder>(), 2000ms);
    auto call = std::async(std::launch::async, [&] { return useCase.execute(CancelToken()); });
    // The store lives on this thread; it keeps its loop running while the call found nothing
    // and went into its wait, and only then the result comes.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return useCase.callsWaiting() == 1; }));
    repository.save(TarvoResponse{image, "https://late"}, "ISSUED-1");
    // Polling with a zero timeout leaves this thread free to run its loop; a blocking get() at
    // this point would stall the store that the call needs.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return call.wait_for(0s) == std::future_status::ready; }, 5s));
    const auto outcome = call.get();
    const auto& images = std::get<std::vector<std::optional<CapturedImage>>>(outcome);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->url, "https://late");
    EXPECT_EQ(images[0]->imageData, QString::fromLatin1(imageBytes.toBase64()));
}

TEST_F(GetCapturedImageTest, CancelledWaitIsAnError) {
    GetCapturedImageCommand command(
        {"get", "", emptyObjectSchema()},
        std::make_shared<GetCapturedImageUseCase>(repository, std::make_unique<Base64Encoder>(), 10s));
    CancelToken cancel;
    // Cancelled before the call starts, so the test does not sit through the 10 s wait. Unlike a
    // wait that runs out, this answer carries isError.
    cancel.cancel();
    EXPECT_EQ(
        command.handle(std::nullopt, cancel).toJson(),
        (json{{"content", {{{"type", "text"}, {"text", "Capture failed with error: The operation was cancelled."}}}},
              {"isError", true}}));
}

}  // namespace
