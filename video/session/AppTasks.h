#pragma once

#include "video/session/AppTask.h"
#include "video/session/UpdateController.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarvo::video {

// Hands a URL on (the product's one outbound road, tarvo::openURL, unless a test says otherwise).
using UrlOpener = std::function<bool(const QUrl&)>;
// Asks the application to end (plat::terminate unless a test says otherwise).
using Terminator = std::function<void()>;

UrlOpener defaultUrlOpener();
Terminator defaultTerminator();

// Pre task: on the first launch, asks Tarvo Menu to show its capture hint,
// then clears the first-launch flag whatever came of it.
class OnboardingTask final : public AppTask {
public:
    explicit OnboardingTask(QString target, UrlOpener open = defaultUrlOpener());
    bool isSingleUseOnly() const override { return false; }
    void run() override;
    const QString& target() const { return target_; }

private:
    QString target_;
    UrlOpener open_;
};

// Pre task: ends the application when the screen cannot be recorded.
class AccessControlTask final : public AppTask {
public:
    explicit AccessControlTask(std::function<bool()> requestScreenCaptureAccess = {},
                               Terminator terminate = defaultTerminator());
    bool isSingleUseOnly() const override { return false; }
    void run() override;

private:
    std::function<bool()> requestAccess_;
    Terminator terminate_;
};

// Ends the application (the first task of a "grantaccess" launch).
class SkipTask final : public AppTask {
public:
    explicit SkipTask(Terminator terminate = defaultTerminator());
    bool isSingleUseOnly() const override { return true; }
    void run() override;

private:
    Terminator terminate_;
};

// Post task: the update check, on the main thread; it ends the process.
class UpdateTask final : public AppTask {
public:
    explicit UpdateTask(std::shared_ptr<UpdateController> updateController);
    bool isSingleUseOnly() const override { return false; }
    void run() override;

private:
    std::shared_ptr<UpdateController> updateController_;
};

// Post task: asks Tarvo Menu to close its capture hint.
class QuitOnboardingTask final : public AppTask {
public:
    explicit QuitOnboardingTask(UrlOpener open = defaultUrlOpener());
    bool isSingleUseOnly() const override { return false; }
    void run() override;

private:
    UrlOpener open_;
};

}  // namespace tarvo::video
