/*
 * Answers a tool call with the captures that were reported since the last one. The use case
 * empties the store on the main thread, waits once if there was nothing, and encodes each result;
 * the command then turns the outcome into content items. Taking is final: a result handed to one
 * call is not seen by the next.
 */
#include "mcp-server/GetCapturedImage.h"

#include "platform/core/MainThread.h"

namespace tarvo::mcp {

namespace {

const std::string kNotComplete =
    "The capture may not be complete yet. Please wait a little longer and try using the get-captured-image tool "
    "again to retrieve the URL and image.";
const std::string kMaybeNotUploaded = "One image may not have been uploaded successfully.";

}  // namespace

std::vector<std::optional<TarvoResponse>> GetCapturedImageUseCase::takeAll() {
    std::vector<std::optional<TarvoResponse>> taken;
    // The lambda fills a local by reference, so this call must not return before the lambda has
    // run.
    plat::runOnMainSync([&] { taken = repository_.takeAll(); });
    return taken;
}

std::optional<CapturedImage> GetCapturedImageUseCase::encode(const TarvoResponse& response) {
    // Held until the data is copied out, because data() returns a reference into the encoder that
    // the next setPath resets.
    const std::lock_guard lock(encoderMutex_);
    encoder_->setPath(response.file);
    encoder_->compress(kMaxImageBytes);
    CapturedImage image{response.url, std::nullopt, encoder_->mimeType()};
    if (const auto& data = encoder_->data()) {
        image.imageData = QString::fromLatin1(data->toBase64());
    }
    return image;
}

std::variant<std::vector<std::optional<CapturedImage>>, WaitCancelled> GetCapturedImageUseCase::execute(
    const CancelToken& cancel) {
    auto taken = takeAll();
    if (taken.empty()) {
        // The main thread stays free meanwhile, so a result that comes in during the wait is kept.
        ++callsWaiting_;
        const bool waited = cancel.sleepFor(wait_);
        --callsWaiting_;
        if (!waited) {
            // Leaving before the second take keeps anything that arrived during the wait in the
            // store for a later call.
            return WaitCancelled{};
        }
        taken = takeAll();
    }
    std::vector<std::optional<CapturedImage>> images;
    images.reserve(taken.size());
    for (const auto& response : taken) {
        // An absent result keeps its place in the list, so the output order matches the order of
        // arrival.
        images.push_back(response ? encode(*response) : std::nullopt);
    }
    return images;
}

ToolResult GetCapturedImageCommand::handle(const std::optional<nlohmann::json>&, const CancelToken& cancel) {
    const auto outcome = useCase().execute(cancel);
    if (const auto* cancelled = std::get_if<WaitCancelled>(&outcome)) {
        return ToolResult::text("Capture failed with error: " + cancelled->description.toStdString(), true);
    }
    const auto& images = std::get<std::vector<std::optional<CapturedImage>>>(outcome);
    if (images.empty()) {
        return ToolResult::text(kNotComplete);
    }
    ToolResult result;
    for (const auto& image : images) {
        if (!image) {
            result.content.push_back(ContentItem::makeText(kMaybeNotUploaded));
            continue;
        }
        result.content.push_back(ContentItem::makeText(image->url.toStdString()));
        // Without image bytes the link alone is sent. One absent result and one complete result
        // give three items: the notice, the link and the image.
        if (image->imageData && image->mimeType) {
            result.content.push_back(
                ContentItem::makeImage(image->imageData->toStdString(), image->mimeType->toStdString()));
        }
    }
    return result;
}

}  // namespace tarvo::mcp
