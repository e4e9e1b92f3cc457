#pragma once

#include "video/shell/AppTask.h"
#include "video/shell/UpdateController.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarvo::video {

// Hands a URL on and answers whether it went, blocking until then: the product's one outbound
// road, in turn after the URLs sent before it, unless a test says otherwise. Not for the main
// thread.
using UrlOpener = std::function<bool(const QUrl&)>;
// Hands a URL on without waiting for it to go (tarvo::openURLInBackground unless a test says
// otherwise): the main thread's way.
using UrlSender = std::function<void(const QUrl&)>;
// Asks the application to end (plat::terminate unless a test says otherwise).
using Terminator = std::function<void()>;

UrlOpener defaultUrlOpener();
UrlSender defaultUrlSender();
Terminator defaultTerminator();

// Pre task: on the first launch, asks Tarvo Menu to show its capture hint,
// then clears the first-launch flag whatever comes of it. It runs on the main
// thread before the session: it does not wait for Tarvo Menu.
class OnboardingTask final : public AppTask {
public:
    explicit OnboardingTask(QString target, UrlSender send = defaultUrlSender());
    bool isSingleUseOnly() const override { return false; }
    void run() override;
    const QString& target() const { return target_; }

private:
    QString target_;
    UrlSender send_;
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

// Post task: asks Tarvo Menu to close its capture hint, after whatever the session sent it, and
// returns once that has gone (the update check after it may end the process). It runs on a
// thread of the task queue.
class QuitOnboardingTask final : public AppTask {
public:
    explicit QuitOnboardingTask(UrlOpener open = defaultUrlOpener());
    bool isSingleUseOnly() const override { return false; }
    void run() override;

private:
    UrlOpener open_;
};

}  // namespace tarvo::video
