#pragma once

#include "tests/support/Wait.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::test {

// The local upload service (tools/upload-service) on a free loopback port,
// with its own storage folder, for the lifetime of the object. Extra
// arguments make it misbehave (see `tarvo-upload-service --help`).
class LocalUploadService {
public:
    explicit LocalUploadService(const QStringList& arguments = {});
    ~LocalUploadService();
    LocalUploadService(const LocalUploadService&) = delete;
    LocalUploadService& operator=(const LocalUploadService&) = delete;

    bool isRunning() const { return port_ != 0; }
    quint16 port() const { return port_; }
    // http://127.0.0.1:<port>/ plus the path.
    QUrl url(const QString& path = QStringLiteral("/")) const;
    QString storageDirectory() const { return storage_.path(); }

    // One JSON object per upload the service has seen, in order.
    std::vector<nlohmann::json> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) const;
    // One per device-information request ({"path", "identifier", "status"}), in order.
    std::vector<nlohmann::json> deviceRequests() const;
    // One per analytics batch ({"path", "apiKey", "outcome", "body"}), in order.
    std::vector<nlohmann::json> analyticsBatches() const;
    bool waitForAnalyticsBatches(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) const;
    // With `--read-rate`: how much of the body of the upload being read the service has taken
    // from its socket so far; none before a paced upload began.
    struct Reading {
        std::uint64_t bodyBytes = 0;
        std::uint64_t contentLength = 0;
    };
    std::optional<Reading> reading() const;

private:
    std::vector<nlohmann::json> records(const QString& fileName) const;

    QTemporaryDir storage_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace tarvo::test
