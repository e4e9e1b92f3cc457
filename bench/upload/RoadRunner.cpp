// tarvo-road-run: our side of the road benchmark as a program of its own, so that it is timed the
// way ffmpeg and curl are, as a whole process from exec to exit. It runs the steps Tarvo Video runs
// from the stop of a recording to its link: the conversion to MP4 by the product's export session
// (passthrough, index first for streaming), then the upload of the MP4 and the audio tracks in the
// product's streamed multipart body on its HTTP session.
//
//   tarvo-road-run road <movie> <out.mp4> <mic> <system audio> <url>
//       both steps, as Tarvo Video runs them in one process; prints "conversion <seconds>" and
//       "upload <seconds>", each step by this process's own clock (start-up and exit left out)
//   tarvo-road-run convert <movie> <out.mp4>
//       the conversion alone, to be timed as a whole process beside ffmpeg's
//   tarvo-road-run upload <url> <movie> [<mic> <system audio>]
//       the upload alone, to be timed as a whole process beside curl's
//
// Exit status 0 when the service took the upload, 1 when a step failed, 2 for a wrong command line.

#include "FormUpload.h"
#include "platform/media/ExportSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <optional>
#include <string>

namespace {

bool convert(const QString& movie, const QString& mp4) {
    QFile::remove(mp4);
    plat::ExportSession session(movie, plat::ExportSession::Preset::passthrough);
    session.setOutputPath(mp4);
    session.setShouldOptimizeForNetworkUse(true);
    session.exportAsynchronously({});
    session.waitUntilFinished();
    return session.status() == plat::ExportSession::Status::completed;
}

// The fields of a video upload, as the upload client sends them.
bool upload(const QString& mp4, const std::optional<QString>& microphone, const std::optional<QString>& systemAudio,
            const QString& url) {
    using namespace tarvo::video;
    const MultipartForm form(makeBoundary(), [&](MultipartBuilder& parts) {
        parts.add(FormField(QStringLiteral("id"), QString()));
        parts.add(FileField(QStringLiteral("data"), QUrl::fromLocalFile(mp4)));
        if (microphone) {
            parts.add(FileField(QStringLiteral("mic_audio"), QUrl::fromLocalFile(*microphone)));
        }
        if (systemAudio) {
            parts.add(FileField(QStringLiteral("audio"), QUrl::fromLocalFile(*systemAudio)));
        }
    });
    return bench::postForm(form, QUrl(url));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    const auto argument = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (command == "road" && argc == 7) {
        QElapsedTimer timer;
        timer.start();
        if (!convert(argument(2), argument(3))) {
            std::fprintf(stderr, "tarvo-road-run: the conversion failed\n");
            return 1;
        }
        const double conversionSeconds = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        if (!upload(argument(3), argument(4), argument(5), argument(6))) {
            std::fprintf(stderr, "tarvo-road-run: the upload failed\n");
            return 1;
        }
        std::printf("conversion %.6f\nupload %.6f\n", conversionSeconds, double(timer.nsecsElapsed()) / 1e9);
        return 0;
    }
    if (command == "convert" && argc == 4) {
        return convert(argument(2), argument(3)) ? 0 : 1;
    }
    if (command == "upload" && (argc == 4 || argc == 6)) {
        const auto track = [&](int i) { return argc == 6 ? std::optional(argument(i)) : std::nullopt; };
        return upload(argument(3), track(4), track(5), argument(2)) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: tarvo-road-run road <movie> <out.mp4> <mic> <system audio> <url>\n"
                 "       tarvo-road-run convert <movie> <out.mp4>\n"
                 "       tarvo-road-run upload <url> <movie> [<mic> <system audio>]\n");
    return 2;
}
