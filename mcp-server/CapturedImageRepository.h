#pragma once

#include "platform/dbus/DistributedNotifications.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo::mcp {

// What the still-capture application reported for one of our requests: the
// local image file and the uploaded image's link, both required.
struct TarvoResponse {
    QString file;
    QString url;

    // Absent unless both "file" and "url" are texts.
    static std::optional<TarvoResponse> initWithUserInfo(const plat::NotificationUserInfo& userInfo);
    bool operator==(const TarvoResponse&) const = default;
};

// The result store: the request identifiers this process issued and the
// results that came back for them. Used on the main thread only.
class CapturedImageRepository {
public:
    virtual ~CapturedImageRepository() = default;
    virtual void addIssuedRequestId(const QString& requestId) = 0;
    // Keeps the result (also an absent one) when the identifier was issued here.
    virtual void save(std::optional<TarvoResponse> response, const QString& requestId) = 0;
    // Every result kept so far, in order of arrival; the store is left empty.
    virtual std::vector<std::optional<TarvoResponse>> takeAll() = 0;
};

class CapturedImageRepositoryImpl : public CapturedImageRepository {
public:
    void addIssuedRequestId(const QString& requestId) override;
    void save(std::optional<TarvoResponse> response, const QString& requestId) override;
    std::vector<std::optional<TarvoResponse>> takeAll() override;

    bool isIssued(const QString& requestId) const { return issuedRequestIds_.contains(requestId); }
    qsizetype issuedCount() const { return issuedRequestIds_.size(); }

private:
    std::vector<std::optional<TarvoResponse>> capturedImages_;
    QSet<QString> issuedRequestIds_;
};

// Listens for "tarvoMenuDidDetectUploadedImage" for as long as it lives and
// feeds the store. Only Tarvo Menu's bus names may send it: the notification
// names a file that the server reads and hands to the assistant.
class UploadObserver {
public:
    UploadObserver(CapturedImageRepository& repository, plat::DistributedNotificationCenter& center);
    UploadObserver(const UploadObserver&) = delete;
    UploadObserver& operator=(const UploadObserver&) = delete;

    bool isObserving() const { return observer_.isActive(); }

    // The handler, on the main thread.
    void handleUploadedImage(const plat::NotificationUserInfo& userInfo);

private:
    CapturedImageRepository& repository_;
    plat::DistributedObserverToken observer_;
};

}  // namespace tarvo::mcp
