/*
 * Finds out whether this device's account has signed up, by asking the web host about the
 * identifier kept in a local file. A question runs from accountFlag() through fetchDeviceInfo(),
 * which reads the identifier, builds the address, sends one request and waits for the session's
 * worker to fill a shared slot. An empty optional means the answer is unknown, which callers must
 * keep apart from false. unlinkAccount() removes the same file, and since it is read anew for each
 * question, the next one already finds no identifier.
 */
#include "menu/shell/CheckSignedUpHelper.h"

#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/net/HttpSession.h"
#include "shared/BuildText.h"
#include "shared/DeviceIdentifier.h"
#include "tarvo/BuildInfo.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("CheckSignedUpHelper")); }

// The identifier file as it is, not trimmed; none when there is no regular file of at most the
// longest identifier's size, or when its text is not an identifier.
std::optional<QString> storedIdentifier() {
    const auto bytes = plat::readSmallFile(plat::Paths::deviceIdentifierFile(), kDeviceIdentifierMaxLength);
    if (!bytes) return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    if (!isValidDeviceIdentifier(text)) {
        logger().info(QStringLiteral("The device identifier file does not hold an identifier"));
        return std::nullopt;
    }
    return text;
}

struct Reply {
    QByteArray body;
    std::optional<plat::HttpResponse> response;
    std::optional<plat::UrlError> error;
};

// Where the session's worker leaves the reply for the waiting caller.
struct ReplySlot {
    // The reply is written and read under this mutex, as the worker and the caller are different
    // threads.
    std::mutex mutex;
    // The _any form is needed because its waits accept a stop token; std::condition_variable has
    // none that do.
    std::condition_variable_any arrived;
    std::optional<Reply> reply;
};

}  // namespace

CheckSignedUpHelper::CheckSignedUpHelper()
    : CheckSignedUpHelper(QUrl(build::text(build::service::kWebURL)), Limits{}) {}

CheckSignedUpHelper::CheckSignedUpHelper(QUrl webHost, Limits limits) : webHost_(std::move(webHost)), limits_(limits) {}

std::optional<QUrl> CheckSignedUpHelper::deviceInfoUrl(const QUrl& webHost, const QString& identifier) {
    if (!isValidDeviceIdentifier(identifier) || !webHost.isValid() || webHost.host().isEmpty()) return std::nullopt;
    // Trailing slashes are dropped so that the join has exactly one: a host path of "/base/" gives
    // "/base/devices/<identifier>", and an empty path gives "/devices/<identifier>".
    QString path = webHost.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Encoded as one segment: nothing in it can end the segment or start a query.
    path += QStringLiteral("/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(identifier));
    // Query, fragment and user info of the configured host are not carried into the request.
    QUrl url = webHost.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    // The path is already percent-encoded, so it is set in strict mode, which takes it as it
    // stands instead of correcting it.
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool CheckSignedUpHelper::isMemberTrue(const plat::Json& deviceInfo, const QString& member) {
    if (!deviceInfo.is_object()) return false;
    const auto found = deviceInfo.find(member.toStdString());
    if (found == deviceInfo.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    // Integers and fractions share one comparison as doubles, so 2 and 0.5 are both false, as is
    // the string "true", which never gets here.
    if (found->is_number()) return found->get<double>() == 1.0;
    return false;
}

std::optional<plat::Json> CheckSignedUpHelper::fetchDeviceInfo(std::stop_token stop) const {
    const auto identifier = storedIdentifier();
    if (!identifier) return std::nullopt;
    const auto url = deviceInfoUrl(webHost_, *identifier);
    if (!url) {
        logger().error(QStringLiteral("The service's web host does not make a device-information address"));
        return std::nullopt;
    }

    plat::HttpRequest request;
    request.url = *url;
    request.timeoutInterval = limits_.timeoutIntervalSeconds;
    plat::HttpSession::Configuration configuration;
    configuration.maximumResponseBodyBytes = limits_.maximumReplyBytes;
    // A session of its own: its worker is joined when the request is over, so nothing of it
    // outlives the check.
    plat::HttpSession session(configuration);
    // Shared with the completion handler, so the slot lives as long as either side still uses it,
    // even when the caller gives up first.
    const auto slot = std::make_shared<ReplySlot>();
    const auto task =
        session.dataTask(std::move(request), [slot](const QByteArray& body, const auto& response, const auto& error) {
            {
                const std::lock_guard lock(slot->mutex);
                slot->reply = Reply{body, response, error};
            }
            slot->arrived.notify_all();
        });
    task->resume();

    std::unique_lock lock(slot->mutex);
    // The condition is tested before sleeping, so a reply that came before the wait began is not
    // missed. It also has the last word: a reply already in the slot is used even if a stop or the
    // deadline comes at the same moment.
    const bool arrived = slot->arrived.wait_until(lock, stop, std::chrono::steady_clock::now() + limits_.totalLimit,
                                                  [&] { return slot->reply.has_value(); });
    if (!arrived) {
        // The completion handler locks this mutex, so it is released before the task is cancelled.
        lock.unlock();
        task->cancel();
        logger().info(stop.stop_requested() ? QStringLiteral("The device-information request was stopped")
                                            : QStringLiteral("The device-information request took too long"));
        return std::nullopt;
    }
    const Reply reply = std::move(*slot->reply);
    lock.unlock();

    if (reply.error) {
        logger().info(QStringLiteral("The device information could not be fetched (error %1)").arg(reply.error->code));
        return std::nullopt;
    }
    if (!reply.response || reply.response->statusCode < 200 || reply.response->statusCode > 299) {
        logger().info(QStringLiteral("The device information could not be fetched (status %1)")
                          .arg(reply.response ? reply.response->statusCode : 0));
        return std::nullopt;
    }
    // With exceptions off, a malformed or empty body yields a discarded value, which is not an
    // object. A 204 reply therefore passes the status check and still ends as none here.
    plat::Json info = plat::Json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr,
                                        /*allow_exceptions=*/false);
    if (!info.is_object()) {
        logger().info(QStringLiteral("The device information is not a JSON object"));
        return std::nullopt;
    }
    return info;
}

// A reply that lacks the member answers false, not none: none is kept for information that could
// not be fetched.
std::optional<bool> CheckSignedUpHelper::accountFlag(const QString& member, std::stop_token stop) const {
    const auto info = fetchDeviceInfo(std::move(stop));
    if (!info) return std::nullopt;
    return isMemberTrue(*info, member);
}

std::optional<bool> CheckSignedUpHelper::isSignedUp(std::stop_token stop) const {
    return accountFlag(QStringLiteral("signed_up"), std::move(stop));
}

void unlinkAccount() {
    const QString path = plat::Paths::deviceIdentifierFile();
    // exists() follows a link; a dangling link at the name is still removed.
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path)) return;
    if (QFile::remove(path)) {
        logger().notice(QStringLiteral("The device identifier was removed"));
    } else {
        logger().error(QStringLiteral("The device identifier file could not be removed"));
    }
}

}  // namespace tarvo::menu
