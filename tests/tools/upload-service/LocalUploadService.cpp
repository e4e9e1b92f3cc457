/*
 * Runs the upload service as a child process and reads back the files it leaves in a temporary
 * folder. The constructor blocks until the service prints its port on standard output; on failure
 * it records a test failure and port_ stays 0, which isRunning() reports, so a test checks that
 * before it builds a URL. The queries keep nothing between calls: they open and parse their file
 * afresh, which lets the wait methods simply repeat a query until enough records are there.
 */
#include "tests/tools/upload-service/LocalUploadService.h"

#include "tests/support/StopProcess.h"
#include "tests/support/Wait.h"

#include <QDeadlineTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tarvo::test {
namespace {

// The service starts and announces its port within milliseconds; these only bound a start that
// hangs, with room for a heavily loaded machine.
constexpr int kStartTimeoutMs = 5'000;
constexpr int kAnnounceTimeoutMs = 10'000;
// How often the start-up loop looks for the announcement while the service is silent (milliseconds).
constexpr int kAnnouncePollMs = 100;

}  // namespace

LocalUploadService::LocalUploadService(const QStringList& arguments) {
    process_.setProgram(QStringLiteral(TARVO_UPLOAD_SERVICE));
    process_.setArguments(
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--storage"), storage_.path()} +
        arguments);
    // Only standard error is passed through to the test's output; standard output has to stay
    // readable here, as the port is announced on it.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        ADD_FAILURE() << "the local upload service did not start";
        return;
    }
    const QDeadlineTimer deadline(kAnnounceTimeoutMs);
    QByteArray output;
    // The announcement may arrive in pieces, so output is gathered until a newline. A service that
    // exits early ends the loop at once instead of using up the deadline.
    while (!output.contains('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(kAnnouncePollMs);
        output += process_.readAllStandardOutput();
    }
    // Without a newline this line is empty and fails the check below, so a port number cut off
    // halfway is not taken for the whole one.
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("listening ")) {
        ADD_FAILURE() << "the local upload service did not announce its port: " << output.constData();
        return;
    }
    // Skips the ten characters of "listening ": "listening 45123" gives 45123. Text that is no
    // number gives 0, the same as not running.
    port_ = static_cast<quint16>(line.mid(10).toUInt());
}

// The process is stopped before the members are destroyed, so the storage folder is removed only
// after that.
LocalUploadService::~LocalUploadService() { stopProcess(process_); }

QUrl LocalUploadService::url(const QString& path) const {
    // The path goes in last, so an escape in it such as %20 is not mistaken for a placeholder. It
    // has to begin with a slash, since none is added after the port.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

std::vector<nlohmann::json> LocalUploadService::records(const QString& fileName) const {
    std::vector<nlohmann::json> records;
    QFile log(storage_.filePath(fileName));
    // A file that does not exist yet counts as no records, so a wait can begin before the first
    // request.
    if (!log.open(QIODevice::ReadOnly)) {
        return records;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            records.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        }
    }
    return records;
}

std::vector<nlohmann::json> LocalUploadService::requests() const { return records(QStringLiteral("requests.jsonl")); }

std::vector<nlohmann::json> LocalUploadService::deviceRequests() const {
    return records(QStringLiteral("devices.jsonl"));
}

std::vector<nlohmann::json> LocalUploadService::analyticsBatches() const {
    return records(QStringLiteral("analytics.jsonl"));
}

std::optional<LocalUploadService::Reading> LocalUploadService::reading() const {
    QFile file(storage_.filePath(QStringLiteral("reading.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    // Text that does not parse gives a discarded value instead of an exception; it is no object,
    // so it ends here as nullopt.
    if (!json.is_object() || !json.contains("bodyBytes") || !json.contains("contentLength")) {
        return std::nullopt;
    }
    return Reading{json["bodyBytes"].get<std::uint64_t>(), json["contentLength"].get<std::uint64_t>()};
}

bool LocalUploadService::waitForAnalyticsBatches(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return analyticsBatches().size() >= count; }, timeout);
}

// The count is a total since the service started, not the number of new requests since this call.
bool LocalUploadService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return requests().size() >= count; }, timeout);
}

}  // namespace tarvo::test
