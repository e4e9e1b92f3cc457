#pragma once

#include "platform/dbus/PeerIdentity.h"

#include <QString>

#include <optional>

namespace tarvo::video {

// Who sent the request being handled.
struct URLRequestSender {
    // The sender runs code signed by the maker's team (any identifier).
    bool isTarvo = false;
    // What to call it in front of the user; none when it cannot be told.
    std::optional<QString> displayName;
    // The sender's executable, shown beside the name; empty when unknown.
    QString executable;

    // The sender of the Open call being handled, as the bus daemon and the
    // signature check identified it. URLs from the command line come from an
    // unknown sender: untrusted and unnamed.
    static URLRequestSender from(const plat::PeerIdentity& peer);
};

}  // namespace tarvo::video
