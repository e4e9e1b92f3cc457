#pragma once

#include "mcp-server/CapturedImageRepository.h"
#include "mcp-server/CommandHandler.h"
#include "mcp-server/ImageEncoder.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tarvo::mcp {

struct CapturedImage {
    QString url;
    std::optional<QString> imageData;  // base64
    std::optional<QString> mimeType;
};

// The wait was cancelled before anything was taken.
struct WaitCancelled {
    QString description = QStringLiteral("The operation was cancelled.");
};

class GetCapturedImageUseCase {
public:
    // Image bytes at or above this many are re-encoded as JPEG: in base64 (4 characters for 3
    // bytes) an image item then stays below 1,000,000 characters, what assistants commonly take
    // for one image.
    static constexpr qint64 kMaxImageBytes = 750000;
    // How long a call that found nothing waits once for a result: long enough that a report
    // arriving just after the call still makes it, short enough not to hold the assistant.
    static constexpr std::chrono::milliseconds kWait{2000};

    GetCapturedImageUseCase(CapturedImageRepository& repository, std::unique_ptr<ImageEncoder> encoder,
                            std::chrono::milliseconds wait = kWait)
        : repository_(repository), encoder_(std::move(encoder)), wait_(wait) {}

    // Every result that arrived, waiting once when none has. Runs off the main thread.
    std::variant<std::vector<std::optional<CapturedImage>>, WaitCancelled> execute(const CancelToken& cancel);

    // How many calls found nothing and are in their wait now: so one can see that a call took
    // what there was and waits for more.
    int callsWaiting() const { return callsWaiting_; }

private:
    std::vector<std::optional<TarvoResponse>> takeAll();
    std::optional<CapturedImage> encode(const TarvoResponse& response);

    CapturedImageRepository& repository_;
    // The encoder holds the image in hand, so overlapping calls take turns.
    std::mutex encoderMutex_;
    std::unique_ptr<ImageEncoder> encoder_;
    const std::chrono::milliseconds wait_;
    std::atomic<int> callsWaiting_{0};
};

class GetCapturedImageCommand : public Command<GetCapturedImageUseCase> {
public:
    using Command::Command;
    ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) override;
};

}  // namespace tarvo::mcp
