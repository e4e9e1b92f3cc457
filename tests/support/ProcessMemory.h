#pragma once

#include <QFile>
#include <QLatin1String>
#include <QRegularExpression>

namespace tarvo::test {

// A memory figure of this process from /proc/self/status in MiB ("VmRSS": resident now, "VmHWM":
// its peak so far); -1 when it cannot be read. For the programs that measure what reading
// pictures costs.
inline double processStatusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024 : -1;
}

}  // namespace tarvo::test
