#include "menu/app/PendingParts.h"

#include "platform/core/Logger.h"

#include <QUrl>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("PendingParts")); }

QString describe(const plat::PeerIdentity& sender) {
    if (!sender.displayName) return QStringLiteral("an unknown sender");
    return QStringLiteral("%1 (%2)").arg(*sender.displayName,
                                         sender.trusted ? QStringLiteral("signed") : QStringLiteral("unsigned"));
}

}  // namespace

void PendingSignUpReminderModel::setReminder(std::function<void()>) {}

void PendingAnalytics::logEvent(const QString& name, const std::optional<QVariantMap>&) {
    logger().debug(QStringLiteral("Usage event %1").arg(name));
}

void PendingMenuUrlHandler::openURLs(const QStringList& urls, const plat::PeerIdentity& sender) {
    for (const QString& text : urls) {
        const QUrl url(text);
        logger().notice(QStringLiteral("A %1 URL for \"%2\" from %3 is not handled yet")
                            .arg(url.scheme(), url.host(), describe(sender)));
    }
}

void PendingOpenedFilesHandler::openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) {
    logger().notice(QStringLiteral("%1 file(s) from %2 to upload; uploading files is not built yet")
                        .arg(fileUrls.size())
                        .arg(describe(sender)));
    for (const QString& file : fileUrls) logger().debug(QStringLiteral("File to upload: %1").arg(file));
}

}  // namespace tarvo::menu
