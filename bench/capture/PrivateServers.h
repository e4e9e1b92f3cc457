#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <set>

namespace bench {

// An X server and a sound server of the benchmark's own, so that nothing on the user's screen or
// speakers takes part: Xvfb with the extensions capture needs, and PulseAudio with a null sink as
// the default sink and a sine source as the default source. Exports DISPLAY and the PulseAudio
// variables to this process (children inherit them) and stops both when it goes.
class PrivateServers {
public:
    PrivateServers() = default;
    ~PrivateServers();
    PrivateServers(const PrivateServers&) = delete;
    PrivateServers& operator=(const PrivateServers&) = delete;

    // `bare`: without Composite and Damage, as some remote-desktop and nested servers are (only the
    // capture-session engine records there).
    bool startDisplay(QSize size, const std::set<int>& cores, bool bare, QString* error);
    // False (with the reason) when PulseAudio is missing or does not come up; capture then runs
    // without a sound server.
    bool startSound(const std::set<int>& cores, QString* error);

    static QString sinkName() { return QStringLiteral("tarvo_bench_null"); }
    // The X server's process, whose CPU time the benchmark counts beside each recorder's; 0 before
    // startDisplay.
    qint64 displayProcessId() const { return display_ ? display_->processId() : 0; }

private:
    QTemporaryDir directory_;
    std::unique_ptr<QProcess> display_;
    std::unique_ptr<QProcess> sound_;
};

}  // namespace bench
