// Upload throughput, CPU time and peak memory of our streamed multipart upload
// against `curl -F` sending the same file to the same local upload service.
// Each upload runs in a child process of its own so that its peak memory and
// CPU time are its alone. Prints a table and ratios; never fails a build.
#include "platform/net/HttpSession.h"
#include "video/upload/MultipartForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

// One upload in this process: the product's form and HTTP session.
int uploadOnce(const QString& file, const QString& url) {
    plat::HttpSession session;
    const tarvo::video::MultipartForm form(tarvo::video::makeBoundary(), [&](tarvo::video::MultipartBuilder& parts) {
        parts.add(tarvo::video::FormField(QStringLiteral("id"), QString()));
        parts.add(tarvo::video::FileField(QStringLiteral("data"), QUrl::fromLocalFile(file)));
    });
    auto request = form.makeURLRequest("POST", QUrl(url));
    if (!request) {
        return 1;
    }
    request.value().timeoutInterval = 300;
    std::promise<bool> done;
    auto task =
        session.dataTask(std::move(request).value(), [&](const QByteArray&, const auto& response, const auto& error) {
            done.set_value(!error && response && response->statusCode == 200);
        });
    task->resume();
    return done.get_future().get() ? 0 : 1;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

Measure runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Measure measure;
    measure.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    measure.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    measure.peakMiB = usage.ru_maxrss / 1024.0;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

Measure median(std::vector<Measure> runs) {
    std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    Measure result = runs[runs.size() / 2];
    result.ok = std::all_of(runs.begin(), runs.end(), [](const Measure& m) { return m.ok; });
    return result;
}

bool writeRandomFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (qint64 written = 0; written < bytes;) {
        for (auto& word : block) {
            word = random();
        }
        const qint64 count = std::min<qint64>(bytes - written, qint64(block.size() * sizeof(std::uint64_t)));
        file.write(reinterpret_cast<const char*>(block.data()), count);
        written += count;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return uploadOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    std::vector<qint64> sizesMiB = {10, 100, 1024};
    if (argc > 1) {
        sizesMiB.clear();
        for (int i = 1; i < argc; ++i) {
            sizesMiB.push_back(std::stoll(argv[i]));
        }
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QTemporaryDir dir;
    QProcess service;
    service.start(QStringLiteral(TARVO_UPLOAD_SERVICE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--discard"),
                   QStringLiteral("--storage"), dir.filePath(QStringLiteral("service"))});
    if (!service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "upload bench: the local upload service did not start\n");
        return 0;
    }
    const QByteArray line = service.readLine().trimmed();
    const std::string url = "http://127.0.0.1:" + line.mid(10).toStdString() + "/";
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    std::printf("upload to the local service, %d runs each (median), %ld cores\n", kRuns,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%8s | %10s %10s %6s | %10s %10s | %9s %9s\n", "size", "ours MiB/s", "curl MiB/s", "ratio",
                "ours CPU/G", "curl CPU/G", "ours RSS", "curl RSS");
    for (const qint64 sizeMiB : sizesMiB) {
        const QString file = dir.filePath(QStringLiteral("upload-%1.bin").arg(sizeMiB));
        if (!writeRandomFile(file, sizeMiB * 1024 * 1024)) {
            std::fprintf(stderr, "upload bench: cannot write %s\n", qPrintable(file));
            return 0;
        }
        std::vector<Measure> ours;
        std::vector<Measure> theirs;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(runChild({self, "--child", file.toStdString(), url}));
            if (!curl.isEmpty()) {
                theirs.push_back(runChild({curl.toStdString(), "-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-F",
                                           "id=", "-F", "data=@" + file.toStdString(), url}));
            }
        }
        const Measure our = median(ours);
        const Measure their = curl.isEmpty() ? Measure{} : median(theirs);
        const double gib = sizeMiB / 1024.0;
        auto rate = [&](const Measure& m) { return m.seconds > 0 ? sizeMiB / m.seconds : 0.0; };
        std::printf("%5lld MiB | %10.1f %10.1f %6.2f | %9.2fs %9.2fs | %6.1f MiB %6.1f MiB%s\n",
                    static_cast<long long>(sizeMiB), rate(our), rate(their),
                    rate(their) > 0 ? rate(our) / rate(their) : 0.0, our.cpuSeconds / gib, their.cpuSeconds / gib,
                    our.peakMiB, their.peakMiB, our.ok && (curl.isEmpty() || their.ok) ? "" : "  (a run failed)");
        QFile::remove(file);
    }
    service.terminate();
    service.waitForFinished(3000);
    return 0;
}
