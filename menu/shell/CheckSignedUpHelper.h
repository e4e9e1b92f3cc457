#pragma once

#include "platform/core/Defaults.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>

namespace tarvo::menu {

// Asks the service's web host about this device's account: GET <web host>/devices/<identifier>,
// with the identifier Tarvo Video keeps in its file, answered by a JSON object.
//
// The identifier is a credential: it goes out only when it passes the identifier rule (as one
// path segment), and neither it nor the address is ever logged. Every failure (no identifier
// file, an identifier of another form, a network failure, a status other than 2xx, a body that is
// not a JSON object) answers none.
//
// The request blocks its caller: never call it on the main thread.
class CheckSignedUpHelper {
public:
    struct Limits {
        // Longest wait to connect, and longest time without a byte moving once connected: the
        // service answers within a second, and the check runs in the background.
        double timeoutIntervalSeconds = 15.0;
        // The whole request ends after this, so that a server that trickles its reply cannot
        // keep the check (and a quitting program that waits for it) busy.
        std::chrono::milliseconds totalLimit{std::chrono::seconds(30)};
        // The reply is a small JSON object; more than this is not one.
        std::size_t maximumReplyBytes = 64 * 1024;
    };

    // The service's web host from the build settings.
    CheckSignedUpHelper();
    CheckSignedUpHelper(QUrl webHost, Limits limits);

    // The device information, or none. A stop request ends the wait at once (none).
    std::optional<plat::Json> fetchDeviceInfo(std::stop_token stop = {}) const;
    // None when the information cannot be fetched; else whether the member is the Boolean true
    // or the number 1.
    std::optional<bool> accountFlag(const QString& member, std::stop_token stop = {}) const;
    std::optional<bool> isSignedUp(std::stop_token stop = {}) const;

    // The device-information address for an identifier on a web host; none when the identifier
    // does not pass the identifier rule.
    static std::optional<QUrl> deviceInfoUrl(const QUrl& webHost, const QString& identifier);
    // True for the Boolean true and for a number equal to 1 (1 and 1.0 alike); false for
    // anything else and for a missing member.
    static bool isMemberTrue(const plat::Json& deviceInfo, const QString& member);

private:
    QUrl webHost_;
    Limits limits_;
};

// Forgets the device identifier: removes the identifier file (or whatever stands at its name,
// never what a link there points to). Afterwards every device request answers none until Tarvo
// Video is given a new identifier. A removal that fails is logged and otherwise ignored.
void unlinkAccount();

}  // namespace tarvo::menu
