/*
 * Asks a running child to end, waits, and forces it when that wait runs out, so two timeouts may
 * pass.
 */
#include "tests/support/StopProcess.h"

namespace tarvo::test {

void stopProcess(QProcess& process, std::chrono::milliseconds timeout) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(static_cast<int>(timeout.count()));
    }
}

}  // namespace tarvo::test
