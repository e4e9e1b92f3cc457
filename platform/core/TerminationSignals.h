#pragma once

#include <QObject>

#include <csignal>
#include <vector>

class QSocketNotifier;

namespace plat {

// Brings the signals that ask a program to end (SIGTERM from a session's end or `kill`, SIGHUP
// when the terminal goes, SIGINT for Ctrl-C) into the event loop, where ending is safe: the
// handler only writes the signal's number into a pipe, and received() is emitted from the loop of
// the thread that made this object, so the program can quit the way the user's Quit does and
// leave nothing half written.
//
// Each signal is caught once: its handler is reset to the default as it runs, so a second
// SIGTERM ends a program that no longer returns to its loop. One object at a time per process;
// its destructor puts back the handlers it replaced.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static std::vector<int> defaultSignals() { return {SIGTERM, SIGHUP, SIGINT}; }

    explicit TerminationSignals(std::vector<int> signalNumbers = defaultSignals(), QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the signals could not be caught (another object catches them, or no pipe).
    bool isActive() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    struct Replaced {
        int signalNumber;
        struct sigaction previous;
    };
    std::vector<Replaced> replaced_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace plat
