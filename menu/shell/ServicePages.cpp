/*
 * Gives the addresses of the service's pages. Each is built on the first call, from a build
 * constant or a localised text, and kept in a function's static, so later calls return a reference
 * to the same object.
 */
#include "menu/shell/ServicePages.h"

#include "platform/core/Localization.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QString>

namespace tarvo::menu::Constants {
namespace {

// A page of the service's web host.
QUrl webPage(const QString& path, const QString& query = QString()) {
    QUrl url(build::text(build::service::kWebURL));
    url.setPath(path);
    if (!query.isEmpty()) {
        // Set only when there is one, since an empty but non-null query would leave a bare "?" at
        // the end.
        url.setQuery(query);
    }
    return url;
}

}  // namespace

const QUrl& helpURL() {
    // The text is looked up once, so a later change of language does not alter this address.
    static const QUrl url(plat::localized(QStringLiteral("help-url")));
    return url;
}

const QUrl& capturesURL() {
    static const QUrl url = webPage(QStringLiteral("/captures"));
    return url;
}

const QUrl& ploxaCapturesURL() {
    static const QUrl url = webPage(QStringLiteral("/ploxa/captures"));
    return url;
}

const QUrl& downloadURL() {
    static const QUrl url = webPage(QStringLiteral("/download"));
    return url;
}

const QUrl& signUpURL() {
    static const QUrl url =
        webPage(QStringLiteral("/signup"), QStringLiteral("utm_source=tarvo_macos&utm_campaign=remind_signup"));
    return url;
}

const QUrl& updatesURL() {
    static const QUrl url(build::text(build::service::kUpdatesURL));
    return url;
}

}  // namespace tarvo::menu::Constants
