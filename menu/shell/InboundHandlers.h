#pragma once

#include "platform/dbus/PeerIdentity.h"

#include <QStringList>

namespace tarvo::menu {

// Where the URLs of Tarvo Menu's scheme go, in the order received, with the process that sent
// them (untrusted and unnamed for URLs from the command line).
class MenuUrlHandler {
public:
    virtual ~MenuUrlHandler() = default;
    virtual void openURLs(const QStringList& urls, const plat::PeerIdentity& sender) = 0;
};

// Where files handed to Tarvo Menu go (opened with it from a file manager, or named on its command
// line): the way to upload them. File URLs, in the order received.
class OpenedFilesHandler {
public:
    virtual ~OpenedFilesHandler() = default;
    virtual void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) = 0;
};

}  // namespace tarvo::menu
