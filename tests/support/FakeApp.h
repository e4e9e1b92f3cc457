#pragma once

#include "tests/support/Wait.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::test {

using namespace std::chrono_literals;

// One org.freedesktop.Application call that a fake program received.
struct RecordedCall {
    QString method;  // "Open", "Activate", "ActivateAction", or "Notification" for one observed
    QStringList uris;
    QVariantMap platformData;
    QString sender;  // the caller's (or poster's) unique bus name
    // An observed distributed notification: its name and user information.
    QString notification;
    QVariantMap userInfo;
};

// What a fake program is to do; see tests/support/fake-app/main.cpp.
struct FakeAppConfig {
    QString busName;
    QString recordFile;
    QString answerWith;  // answer each Open with Open([answerWith]) ...
    QString answerTo;    // ... on this bus name
    int exitAfterMs = 0;
    QStringList observe = {};  // distributed notifications to record among the calls
    int nameAfterMs = 0;       // takes its name this long after it started, as a slow program does
};

// The fake program: a process that owns a bus name and records every call it
// is sent. It plays the verified program (installed and signed by a fixture)
// or a squatter that holds a name it should not have.
class FakeApp {
public:
    // The fake program as built.
    static QString builtExecutable();
    // A bus name no other test process uses ("<prefix>.p<pid>.n<counter>"):
    // tests run in parallel on one bus.
    static QString uniqueBusName(const QString& prefix = QStringLiteral("com.tarvo.test"));
    // Copies the fake program into a folder (which need not exist) and answers
    // the copy's path; the copy is a program of its own, not signed by anyone.
    static QString copyExecutableTo(const QString& folder);
    // Writes the part a copy of the fake plays when it is started with nothing
    // but --service (as a cold start does): <its folder>.tarvo-fake-app.json,
    // beside the folder, so a signed copy's folder stays as it was signed.
    static bool writeConfigBeside(const QString& executable, const FakeAppConfig& config);
    // The calls in a record file, the launch line left out.
    static std::vector<RecordedCall> readCalls(const QString& recordFile);
    // The arguments the fake was started with (from its launch line); none before it started.
    static std::optional<QStringList> readLaunchArguments(const QString& recordFile);
    // Waits until the record file holds at least `count` calls.
    static bool waitForCalls(const QString& recordFile, std::size_t count,
                             std::chrono::milliseconds timeout = kWaitTimeout);
    // Sends SIGTERM to whatever process of ours owns the name and waits until
    // the name is free; for fakes that the code under test started itself.
    static bool terminateOwner(const QString& busName, std::chrono::milliseconds timeout = kWaitTimeout);

    explicit FakeApp(QString busName, QString executable = builtExecutable());
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    void answerWith(const QUrl& url, const QString& toBusName);
    void setServiceMode(bool serviceMode) { serviceMode_ = serviceMode; }
    void setExitAfter(std::chrono::milliseconds after) { exitAfter_ = after; }
    // Records every distributed notification of this name among the calls, in arrival order.
    void observe(const QString& notification) { observe_.append(notification); }

    // Starts the fake and waits until it owns its name; false when it exits
    // first (the name was taken) or does not get there in time.
    bool start(std::chrono::milliseconds timeout = kWaitTimeout);
    // Stops it (TERM, then KILL) and waits for it to end.
    void stop();
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // Waits for the fake to end by itself; answers whether it did.
    bool waitForExit(std::chrono::milliseconds timeout = kWaitTimeout);

    const QString& busName() const { return busName_; }
    const QString& executable() const { return executable_; }
    // Its connection's unique name, once started.
    const QString& uniqueName() const { return uniqueName_; }
    qint64 pid() const { return process_.processId(); }
    QString recordFile() const;
    std::vector<RecordedCall> calls() const { return readCalls(recordFile()); }
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) const {
        return waitForCalls(recordFile(), count, timeout);
    }

    // Makes the running fake post a distributed notification {key: text}
    // from its own connection; answers once the signal has left it.
    bool post(const QString& notification, const QString& text, const QString& key = QStringLiteral("text"));
    // Makes the running fake call Open([url], platformData) on a bus name, as
    // a sender of its own; the call is made, not waited for.
    bool open(const QString& busName, const QString& url, const QVariantMap& platformData);
    // Makes the running fake call Open([url]) on a bus name and wait for the answer, as the
    // product's programs report, from its main thread or a thread of its own, and then exit.
    bool openAndExit(const QString& busName, const QString& url, bool fromOwnThread);

private:
    QStringList arguments() const;
    bool activateAction(const QString& action, const QVariantList& parameters);

    QString busName_;
    QString executable_;
    QTemporaryDir dir_;
    QProcess process_;
    QString uniqueName_;
    QUrl answerWith_;
    QString answerTo_;
    bool serviceMode_ = false;
    std::chrono::milliseconds exitAfter_{0};
    QStringList observe_;
};

}  // namespace tarvo::test
