#pragma once

// A microphone of a test's own, for recordings that need sound at a real-time pace.

#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::test {

// A microphone of the test's own: the monitor of a null sink, remapped as a source, with a reader
// at 10 ms keeping the sink at a real-time pace (the harness's sine sources deliver two-second
// bursts stamped in the past), optionally hearing a steady tone.
class OwnMicrophone {
public:
    explicit OwnMicrophone(std::optional<int> toneHz = std::nullopt)
        : sink_(QStringLiteral("tarvo_own_feed_%1").arg(QCoreApplication::applicationPid())),
          microphone_(QStringLiteral("tarvo_own_mic_%1").arg(QCoreApplication::applicationPid())) {
        load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink_});
        if (toneHz) {
            load({QStringLiteral("module-sine"), QStringLiteral("sink=") + sink_,
                  QStringLiteral("frequency=%1").arg(*toneHz)});
        }
        load({QStringLiteral("module-remap-source"), QStringLiteral("master=%1.monitor").arg(sink_),
              QStringLiteral("source_name=") + microphone_});
        reader_.start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
                                                QStringLiteral("-d"), sink_ + QStringLiteral(".monitor")});
        QObject::connect(&reader_, &QProcess::readyReadStandardOutput, [this] {
            reader_.readAllStandardOutput();
            ++blocksRead_;
        });
    }
    ~OwnMicrophone() {
        reader_.kill();
        reader_.waitForFinished(kReaderStopTimeoutMs);
        while (!modules_.empty()) modules_.pop_back();  // the source before the sink it listens to
    }
    bool isRunning() {
        return loaded_ && tarvo::test::waitUntil([&] { return blocksRead_ >= 20; }, std::chrono::seconds(5));
    }
    const QString& sink() const { return sink_; }
    const QString& microphone() const { return microphone_; }

private:
    void load(const QStringList& arguments) {
        sound::LoadedModule module(arguments);
        loaded_ = loaded_ && module.isLoaded();
        modules_.push_back(std::move(module));
    }
    static constexpr int kReaderStopTimeoutMs = 5'000;  // parec ends at once on KILL; this only reaps it
    QString sink_, microphone_;
    std::vector<sound::LoadedModule> modules_;
    bool loaded_ = true;
    QProcess reader_;
    int blocksRead_ = 0;
};

}  // namespace tarvo::test
