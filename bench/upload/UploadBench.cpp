// Upload throughput, CPU time and peak memory of our streamed multipart upload
// against `curl -F` sending the same file to the same local upload service.
// Each upload runs in a child process of its own, timed from exec to exit, so
// that its start-up, peak memory and CPU time are its alone, as curl's are.
// Prints medians with their range and speed as ours ÷ curl; never fails a build.
#include "FormUpload.h"
#include "MeasuredProcess.h"
#include "RandomFile.h"
#include "Spread.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs of each upload; the median is printed with the range.
constexpr int kRuns = 5;

// One upload in this process: the product's form and HTTP session.
int uploadOnce(const QString& file, const QString& url) {
    // The form carries the same two fields as the curl command in `main`: an empty `id` and the
    // file as `data`. A field added to one side must be added to the other, or the two would no
    // longer send the same request.
    const tarvo::video::MultipartForm form(tarvo::video::makeBoundary(), [&](tarvo::video::MultipartBuilder& parts) {
        parts.add(tarvo::video::FormField(QStringLiteral("id"), QString()));
        parts.add(tarvo::video::FileField(QStringLiteral("data"), QUrl::fromLocalFile(file)));
    });
    return bench::postForm(form, QUrl(url)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return uploadOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // The parent needs an application object too, as `applicationFilePath` below depends on it.
    // The child branch has its own and returns, so a process never holds two.
    QCoreApplication app(argc, argv);
    // Arguments replace the default sizes rather than add to them: `10 50` measures 10 MiB and 50
    // MiB only.
    std::vector<qint64> sizesMiB = {10, 100, 1024};
    if (argc > 1) {
        sizesMiB.clear();
        for (int i = 1; i < argc; ++i) {
            sizesMiB.push_back(std::stoll(argv[i]));
        }
    }
    // Empty when curl is not on the search path; the loop below then skips the curl runs and
    // measures our side alone.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QTemporaryDir dir;
    // Declared after `dir`, so it is destroyed first: on an early return the `QProcess` destructor
    // kills the service before its storage directory is removed.
    QProcess service;
    service.start(QStringLiteral(TARVO_UPLOAD_SERVICE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--discard"),
                   QStringLiteral("--storage"), dir.filePath(QStringLiteral("service"))});
    if (!service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "upload bench: the local upload service did not start\n");
        return 0;
    }
    const QByteArray line = service.readLine().trimmed();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(line.mid(10)));
    const QString self = QCoreApplication::applicationFilePath();

    std::printf(
        "upload to the local service, both sides whole processes, %d runs each: medians [range]; "
        "speed is ours ÷ curl (above 1: ours is faster); %ld cores\n",
        kRuns, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%8s | %-24s %-24s %6s | %10s %10s | %9s %9s\n", "size", "ours MiB/s", "curl MiB/s", "speed",
                "ours CPU/G", "curl CPU/G", "ours RSS", "curl RSS");
    for (const qint64 sizeMiB : sizesMiB) {
        const QString file = dir.filePath(QStringLiteral("upload-%1.bin").arg(sizeMiB));
        // Both sides send this one file, so they upload identical bytes. A size of 10 makes
        // 10,485,760 bytes.
        if (!bench::writeRandomFile(file, sizeMiB * 1024 * 1024)) {
            std::fprintf(stderr, "upload bench: cannot write %s\n", qPrintable(file));
            return 0;
        }
        // The samples of one side for one file size; a fresh pair is made for each size, so sizes
        // never mix.
        struct Side {
            std::vector<double> rates, cpuPerGiB, peakMiB;
            int failures = 0;
            void add(const bench::Measurement& m, double sizeMiB) {
                // A failed run is only counted and leaves no sample, so it cannot distort the
                // medians. The time check also keeps the division below from dividing by zero.
                if (!m.succeeded() || m.wallSeconds <= 0) {
                    ++failures;
                    return;
                }
                rates.push_back(sizeMiB / m.wallSeconds);
                // CPU time is scaled to one GiB so that sizes can be compared: 0.05 s for 100 MiB
                // is 0.05 / (100 / 1024) = 0.512 s per GiB.
                cpuPerGiB.push_back(m.cpuSeconds() / (sizeMiB / 1024.0));
                peakMiB.push_back(m.peakRssMiB);
            }
        } ours, theirs;
        // The two sides take turns within each run, so a slow change in the machine's load touches
        // both.
        for (int run = 0; run < kRuns; ++run) {
            ours.add(bench::runMeasured({self, {QStringLiteral("--child"), file, url}}), double(sizeMiB));
            if (!curl.isEmpty()) {
                // `-f` makes curl fail on an HTTP error status instead of ending as a success. The
                // empty `Expect:` removes that header, so curl does not pause for a `100 Continue`
                // before sending the body.
                theirs.add(bench::runMeasured({curl,
                                               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), QStringLiteral("-H"),
                                                QStringLiteral("Expect:"), QStringLiteral("-F"), QStringLiteral("id="),
                                                QStringLiteral("-F"), QStringLiteral("data=@") + file, url}}),
                           double(sizeMiB));
            }
        }
        const bench::Spread ourRate = bench::spreadOf(ours.rates);
        const bench::Spread theirRate = bench::spreadOf(theirs.rates);
        // The speed column divides the two median rates; it is not a median of run-by-run ratios.
        // The strings behind `c_str()` are temporaries that live until this whole statement ends.
        std::printf("%5lld MiB | %-24s %-24s %6.2f | %9.2fs %9.2fs | %6.1f MiB %6.1f MiB%s\n",
                    static_cast<long long>(sizeMiB), bench::describe(ourRate, "%.1f").c_str(),
                    bench::describe(theirRate, "%.1f").c_str(), bench::oursOverTheirs(ourRate.median, theirRate.median),
                    bench::spreadOf(ours.cpuPerGiB).median, bench::spreadOf(theirs.cpuPerGiB).median,
                    bench::spreadOf(ours.peakMiB).median, bench::spreadOf(theirs.peakMiB).median,
                    ours.failures || theirs.failures ? "  (a run failed)" : "");
        // Removed before the next size is written, so only one test file takes up disk space at a
        // time.
        QFile::remove(file);
    }
    // Asks the service to end and gives it three seconds; if it is still running then, the
    // `QProcess` destructor kills it.
    service.terminate();
    service.waitForFinished(3000);
    return 0;
}
