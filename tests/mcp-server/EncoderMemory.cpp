// Measures the MCP server's image encoder on the hostile files, as the get tool runs it (setPath,
// then compress to 750,000 bytes), each file in the still-capture application's Captures folder
// of a temporary XDG tree. It prints the resident memory (VmRSS) and its peak (VmHWM) before and
// after each file; the server's own resident memory comes on top of the figures before.
//
//   tarvo-mcp-encoder-memory            every hostile file, one after another
//   tarvo-mcp-encoder-memory <name>     that one alone: the peak of one decode

#include "mcp-server/ImageEncoder.h"
#include "shared/StillCaptureContract.h"
#include "tests/platform/media/HostileImages.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TempXdg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::TempXdg xdg;
    const QString captures = tarvo::stillCaptureCapturesDirectory(false);
    QDir().mkpath(captures);
    const QString only = app.arguments().value(1);
    tarvo::mcp::Base64Encoder encoder;
    std::printf("%-30s VmRSS %7.1f MiB   VmHWM %7.1f MiB\n", "before", tarvo::test::processStatusMiB("VmRSS"),
                tarvo::test::processStatusMiB("VmHWM"));
    for (const auto& [name, bytes] : tarvo::test::hostileImageFiles()) {
        if (!only.isEmpty() && name != only) {
            continue;
        }
        QFile file(captures + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        encoder.setPath(file.fileName());
        encoder.compress(750000);
        std::printf(
            "%-30s VmRSS %7.1f MiB   VmHWM %7.1f MiB   %s\n", qPrintable(name), tarvo::test::processStatusMiB("VmRSS"),
            tarvo::test::processStatusMiB("VmHWM"),
            encoder.data() ? qPrintable(QStringLiteral("%1 bytes sent").arg(encoder.data()->size())) : "no image sent");
        std::fflush(stdout);
    }
    return 0;
}
