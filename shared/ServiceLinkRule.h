#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo {

// Which links count as the service's own: an https link on the service's web
// domain or one of its subdomains (scheme and host compared without letter
// case). Tarvo Menu's URL handler checks "uploaded" links with it and its
// recent list filters its stored records with it at load; Tarvo Video opens
// only such links in the browser.
struct ServiceLinkRule {
    // Lower case, e.g. "tarvo.app".
    QString domain;
    // A development build also takes links on the local development service's
    // own origin (scheme, host and port), which serves plain http on loopback.
    std::optional<QUrl> developmentOrigin;

    bool accepts(const QUrl& link) const;
    // The text is read as a URL first; text that is no URL is refused.
    bool accepts(const QString& linkText) const;

    // The domain of the build's web address, with the development origin in a
    // development build.
    static ServiceLinkRule forBuild();
};

}  // namespace tarvo
