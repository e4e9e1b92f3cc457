/*
 * Accepts files handed over for upload and only logs them: one notice with the count and the
 * sender, then a debug line per file.
 */
#include "menu/app/PendingParts.h"

#include "platform/core/Logger.h"

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("PendingParts")); }

// displayName is tested first because it is dereferenced below; a sender without one is logged as
// unknown whatever its trusted flag says.
QString describe(const plat::PeerIdentity& sender) {
    if (!sender.displayName) return QStringLiteral("an unknown sender");
    return QStringLiteral("%1 (%2)").arg(*sender.displayName,
                                         sender.trusted ? QStringLiteral("signed") : QStringLiteral("unsigned"));
}

}  // namespace

void PendingOpenedFilesHandler::openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) {
    logger().notice(QStringLiteral("%1 file(s) from %2 to upload; uploading files is not built yet")
                        .arg(fileUrls.size())
                        .arg(describe(sender)));
    for (const QString& file : fileUrls) logger().debug(QStringLiteral("File to upload: %1").arg(file));
}

}  // namespace tarvo::menu
