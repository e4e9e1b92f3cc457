#pragma once

#include "mcp-server/CapturedImageRepository.h"
#include "mcp-server/CommandHandler.h"
#include "mcp-server/ImageEncoder.h"

#include <QString>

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
    static constexpr qint64 kMaxImageBytes = 750000;
    static constexpr std::chrono::milliseconds kWait{2000};

    GetCapturedImageUseCase(CapturedImageRepository& repository, std::unique_ptr<ImageEncoder> encoder,
                            std::chrono::milliseconds wait = kWait)
        : repository_(repository), encoder_(std::move(encoder)), wait_(wait) {}

    // Every result that arrived, waiting once when none has. Runs off the main thread.
    std::variant<std::vector<std::optional<CapturedImage>>, WaitCancelled> execute(const CancelToken& cancel);

private:
    std::vector<std::optional<TarvoResponse>> takeAll();
    std::optional<CapturedImage> encode(const TarvoResponse& response);

    CapturedImageRepository& repository_;
    // The encoder holds the image in hand, so overlapping calls take turns.
    std::mutex encoderMutex_;
    std::unique_ptr<ImageEncoder> encoder_;
    const std::chrono::milliseconds wait_;
};

class GetCapturedImageCommand : public Command<GetCapturedImageUseCase> {
public:
    using Command::Command;
    ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) override;
};

}  // namespace tarvo::mcp
