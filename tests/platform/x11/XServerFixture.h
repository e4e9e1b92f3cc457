#pragma once

// An Xvfb of a test's own. Tests that change what the X server shows or holds use one, since the
// harness's display is shared with tests that run at the same time; they make windows on it with
// the tests' X client (tests/support/x11/XClient.h).

#include "tests/support/StopProcess.h"
#include "tests/support/x11/XClient.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace tarvo::test::x11 {

class PrivateXServer {
    // Xvfb takes its display within a second; a loaded machine may take several.
    static constexpr int kStartTimeoutMs = 10'000;

public:
    // `extraArguments` go after the screen, e.g. {"-extension", "RANDR"}.
    explicit PrivateXServer(const QString& screen = QStringLiteral("320x240x24"),
                            const QStringList& extraArguments = {}) {
        int fds[2];
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || ::pipe(fds) != 0) {
            return;
        }
        // The write end stays open across exec, so the server writes its number into it.
        process_.setProgram(xvfb);
        process_.setArguments(QStringList{QStringLiteral("-displayfd"), QString::number(fds[1]),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          // Without it the server resets, refusing connections for a
                                          // moment, each time its last client leaves.
                                          QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          screen} +
                              extraArguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies (a crash, a sanitizer's report) takes its server along: a server left
        // behind would hold CTest's output pipe open, and CTest would wait for it to close.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start();
        ::close(fds[1]);
        QByteArray number;
        pollfd readEnd{fds[0], POLLIN, 0};
        while (::poll(&readEnd, 1, kStartTimeoutMs) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number.append(c);
        }
        ::close(fds[0]);
        if (!number.isEmpty()) {
            display_ = ':' + number;
        }
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const QByteArray& display() const { return display_; }

    // Ends the server the way it cleans up after itself (its lock file and socket), so that a
    // server started later cannot trip over them.
    void stop() { stopProcess(process_); }

private:
    QProcess process_;
    QByteArray display_;
};

// A test with an X server of its own and the X client connected to it.
class PrivateXServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(client.isConnected());
    }

    PrivateXServer server;
    XClient client{server.display()};
};

// This process's name as the system gives it (/proc/self/comm): what a listing shows for a window
// that names only its process.
inline QString ownProcessName() {
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

}  // namespace tarvo::test::x11
