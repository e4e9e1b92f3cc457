/*
 * Turns upload notifications into stored results. The observer's handler reads the request
 * identifier and builds a response from the same user info, and the store keeps it for takeAll. An
 * identifier must be added before its notification arrives, or save drops the result.
 */
#include "mcp-server/CapturedImageRepository.h"

#include "shared/ProgramContracts.h"

namespace tarvo::mcp {

namespace key = tarvo::notification::key;

std::optional<TarvoResponse> TarvoResponse::initWithUserInfo(const plat::NotificationUserInfo& userInfo) {
    const auto file = userInfo.textValue(key::file);
    const auto url = userInfo.textValue(key::url);
    if (!file || !url) {
        return std::nullopt;
    }
    return TarvoResponse{*file, *url};
}

void CapturedImageRepositoryImpl::addIssuedRequestId(const QString& requestId) { issuedRequestIds_.insert(requestId); }

void CapturedImageRepositoryImpl::save(std::optional<TarvoResponse> response, const QString& requestId) {
    // A match does not remove the identifier, so two reports for one request are both kept.
    if (issuedRequestIds_.contains(requestId)) {
        capturedImages_.push_back(std::move(response));
    }
}

std::vector<std::optional<TarvoResponse>> CapturedImageRepositoryImpl::takeAll() {
    return std::exchange(capturedImages_, {});
}

UploadObserver::UploadObserver(CapturedImageRepository& repository, plat::DistributedNotificationCenter& center)
    : repository_(repository) {
    const QString name = tarvo::notification::menuDidDetectUploadedImage;
    observer_ = center.observe(name, tarvo::notification::allowedSenderBusNames(name),
                               [this](const plat::NotificationUserInfo& userInfo) { handleUploadedImage(userInfo); });
}

void UploadObserver::handleUploadedImage(const plat::NotificationUserInfo& userInfo) {
    const auto requestId = userInfo.textValue(key::requestId);
    if (!requestId) {
        return;
    }
    // A report that lacks the file or the link is still saved, as an absent result, so the gap
    // shows up when results are taken.
    repository_.save(TarvoResponse::initWithUserInfo(userInfo), *requestId);
}

}  // namespace tarvo::mcp
