#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <utility>
#include <vector>

namespace tarvo::video {

// The root URL of one of the service's upload hosts and the headers every
// upload carries.
class APIClient {
public:
    explicit APIClient(QUrl baseURL) : baseURL_(std::move(baseURL)) {}
    virtual ~APIClient() = default;

    const QUrl& baseURL() const { return baseURL_; }
    virtual std::vector<std::pair<QByteArray, QByteArray>> defaultHeaders() const;

    // "Tarvo-GIF/<version> (Linux<kernel version>; <processor>)".
    static QString userAgent(const QString& version, const QString& systemVersion, const QString& processor);
    // A kernel release such as "6.1.0-18-amd64" as major.minor, with .patch
    // only when it is not 0.
    static QString systemVersionText(const QString& kernelRelease);
    // "arm64", "x86_64" or "unknown" for Qt's name of a processor architecture.
    static QString processorName(const QString& architecture);

private:
    const QUrl baseURL_;
};

// The still-image upload host.
class StillAPIClient : public APIClient {
public:
    using APIClient::APIClient;
    static const StillAPIClient& shared();
};

// The video upload host.
class GIFAPIClient : public APIClient {
public:
    using APIClient::APIClient;
    static const GIFAPIClient& shared();
};

}  // namespace tarvo::video
