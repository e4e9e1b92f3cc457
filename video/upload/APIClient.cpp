/*
 * Builds the headers that describe the program to the upload hosts: defaultHeaders() reads the
 * version, kernel and processor at each call, and the static helpers shape them into the user
 * agent. The two shared clients differ here only in their root URL.
 */
#include "video/upload/APIClient.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "video/shell/BundleInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace tarvo::video {

QString APIClient::userAgent(const QString& version, const QString& systemVersion, const QString& processor) {
    // One arg() call with three values fills the places in a single pass, so a "%1" inside a value
    // is not replaced in turn.
    return QStringLiteral("Tarvo-GIF/%1 (Linux%2; %3)").arg(version, systemVersion, processor);
}

QString APIClient::systemVersionText(const QString& kernelRelease) {
    // Only the leading number is required and what follows the match is dropped: "6.1.0-18-amd64"
    // gives "6.1", "6.1.12-x" gives "6.1.12".
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = pattern.match(kernelRelease);
    if (!match.hasMatch()) {
        return kernelRelease;
    }
    const int major = match.captured(1).toInt();
    // A missing piece is captured as empty text, which toInt() reads as 0, so "6" becomes "6.0".
    const int minor = match.captured(2).toInt();
    const int patch = match.captured(3).toInt();
    QString text = QStringLiteral("%1.%2").arg(major).arg(minor);
    if (patch != 0) {
        text += QStringLiteral(".%1").arg(patch);
    }
    return text;
}

QString APIClient::processorName(const QString& architecture) {
    if (architecture == QLatin1String("arm64")) {
        return QStringLiteral("arm64");
    }
    if (architecture == QLatin1String("x86_64")) {
        return QStringLiteral("x86_64");
    }
    return QStringLiteral("unknown");
}

std::vector<std::pair<QByteArray, QByteArray>> APIClient::defaultHeaders() const {
    const QString version = BundleInfo::shortVersionString().value_or(QStringLiteral("Unknown"));
    const QString agent = userAgent(version, systemVersionText(QSysInfo::kernelVersion()),
                                    processorName(QSysInfo::currentCpuArchitecture()));
    return {{"User-Agent", agent.toUtf8()}, {"X-Tarvo-Accept-Token", "required"}};
}

const StillAPIClient& StillAPIClient::shared() {
    static const StillAPIClient client(QUrl(build::text(build::service::kStillUploadURL)));
    return client;
}

const GIFAPIClient& GIFAPIClient::shared() {
    static const GIFAPIClient client(QUrl(build::text(build::service::kVideoUploadURL)));
    return client;
}

}  // namespace tarvo::video
