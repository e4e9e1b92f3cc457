#pragma once

#include "mcp-server/CapturedImageRepository.h"
#include "mcp-server/CommandHandler.h"
#include "platform/apps/AppLocation.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo::mcp {

enum class TarvoTarget { crop, display, window };
QString targetText(TarvoTarget target);

struct TarvoSettings {
    TarvoTarget target = TarvoTarget::crop;
    std::optional<std::uint32_t> windowId;

    // The URL of the still-capture application's "tarvo" scheme that asks for this capture.
    QUrl captureURL(const QString& requestId) const;
};

// A capture failure, as the still-capture request reports it.
struct CaptureError {
    static inline const QString kDomain = QStringLiteral("com.tarvo.mcp.capturer");
    static constexpr int kTarvoNotInstalled = 1003;
    static constexpr int kMenuNotInstalled = 1004;

    QString domain;
    int code = 0;
    QString description;
};

// How a capture finds, checks and opens the programs; the sibling-app
// destination unless a test puts its own in.
struct AppDestinationAccess {
    std::function<std::vector<plat::AppLocation>(const QString& bundleIdentifier)> appURLs;
    std::function<bool(const plat::AppLocation& app, const QString& bundleIdentifier)> isSignedByMaker;
    std::function<bool(const QUrl& url, const plat::AppLocation& app, bool activate)> openWithApp;
    // The identifier the copy at that location carries; none when it cannot be read.
    std::function<std::optional<QString>(const plat::AppLocation& app)> readBundleIdentifier;

    static AppDestinationAccess system();
};

class Capturable {
public:
    virtual ~Capturable() = default;
    virtual TarvoSettings settings() const = 0;
    virtual void setSettings(const TarvoSettings& settings) = 0;
    // Captures with the settings given, which the caller took as one step with
    // whatever it stored, so overlapping calls never mix their windows.
    virtual std::optional<CaptureError> capture(const QString& requestId, const TarvoSettings& settings) = 0;
    std::optional<CaptureError> capture(const QString& requestId) { return capture(requestId, settings()); }
};

class Capturer : public Capturable {
public:
    explicit Capturer(TarvoSettings settings, AppDestinationAccess access = AppDestinationAccess::system());

    TarvoSettings settings() const override;
    void setSettings(const TarvoSettings& settings) override;
    std::optional<CaptureError> capture(const QString& requestId, const TarvoSettings& settings) override;

private:
    mutable std::mutex mutex_;
    TarvoSettings settings_;
    const AppDestinationAccess access_;
};

// Issues request identifiers into the store, which lives on the main thread.
class RequestIdIssuer {
public:
    explicit RequestIdIssuer(CapturedImageRepository& repository) : repository_(repository) {}
    // A new upper-case UUID, recorded as issued before anything is opened.
    QString issue();

private:
    CapturedImageRepository& repository_;
};

class CaptureScreenUseCase {
public:
    CaptureScreenUseCase(std::shared_ptr<Capturable> capturer, CapturedImageRepository& repository)
        : capturer_(std::move(capturer)), issuer_(repository) {}
    std::optional<CaptureError> execute();

private:
    std::shared_ptr<Capturable> capturer_;
    RequestIdIssuer issuer_;
};

class CaptureWindowUseCase {
public:
    CaptureWindowUseCase(std::shared_ptr<Capturable> capturer, CapturedImageRepository& repository)
        : capturer_(std::move(capturer)), issuer_(repository) {}
    std::optional<CaptureError> execute(std::uint32_t windowId);

private:
    std::shared_ptr<Capturable> capturer_;
    std::mutex settingsMutex_;
    RequestIdIssuer issuer_;
};

// The tool results of a capture.
ToolResult captureResult(const std::optional<CaptureError>& error);

class CaptureScreenCommand : public Command<CaptureScreenUseCase> {
public:
    using Command::Command;
    ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) override;
};

class CaptureWindowCommand : public Command<CaptureWindowUseCase> {
public:
    using Command::Command;
    ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) override;

    static ToolDefinition definition();
};

}  // namespace tarvo::mcp
