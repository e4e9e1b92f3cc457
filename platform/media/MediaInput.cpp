#include "platform/media/MediaInput.h"

#include "platform/media/MediaInputPrivate.h"

#include "platform/core/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace plat {
namespace libav {
namespace {

int interrupted(void* opaque) {
    const auto* guard = static_cast<const InterruptGuard*>(opaque);
    if (guard->cancelled && guard->cancelled->load()) return 1;
    return std::chrono::steady_clock::now() > guard->deadline ? 1 : 0;
}

}  // namespace

InputPtr openMediaFile(const QString& path, InterruptGuard* guard, QString* error, const char* formats,
                       const ProbeDecoderOptions& probeOptions) {
    quietLibraryLog();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("Not a regular file");
        return nullptr;
    }
    // libavformat opens the file again by name; the name of our descriptor gives it the very file
    // checked above, whatever has been put at the path since.
    const QString checkedPath = QStringLiteral("/proc/self/fd/%1").arg(file.get());
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        *error = QStringLiteral("Out of memory");
        return nullptr;
    }
    raw->interrupt_callback = AVIOInterruptCB{interrupted, guard};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", formats, 0);
    const int result = avformat_open_input(&raw, fileUrl(checkedPath).constData(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        *error = QStringLiteral("Cannot open the media file: %1").arg(errorText(result));
        return nullptr;
    }
    InputPtr input(raw);
    std::vector<AVDictionary*> streamOptions;
    if (probeOptions) {
        streamOptions.resize(raw->nb_streams, nullptr);
        for (unsigned int index = 0; index < raw->nb_streams; ++index) {
            probeOptions(*raw->streams[index], &streamOptions[index]);
        }
    }
    const int found = avformat_find_stream_info(raw, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& options : streamOptions) av_dict_free(&options);
    if (found < 0) {
        *error = QStringLiteral("Cannot read the media file: %1").arg(errorText(found));
        return nullptr;
    }
    return input;
}

}  // namespace libav

namespace {
// Opening and probing a local file takes milliseconds; one that takes ten seconds is a stalled
// device or a file made to hang the reader, and is abandoned.
constexpr auto kProbeDeadline = std::chrono::seconds(10);
}  // namespace

std::optional<MediaTime> AssetInfo::duration(const QString& path) {
    libav::InterruptGuard guard{std::chrono::steady_clock::now() + kProbeDeadline, nullptr};
    QString error;
    const libav::InputPtr input = libav::openMediaFile(path, &guard, &error);
    if (!input || input->duration == AV_NOPTS_VALUE || input->duration < 0) return std::nullopt;
    return MediaTime::make(input->duration, AV_TIME_BASE);
}

std::optional<std::pair<int, int>> AssetInfo::videoSize(const QString& path) {
    libav::InterruptGuard guard{std::chrono::steady_clock::now() + kProbeDeadline, nullptr};
    QString error;
    const libav::InputPtr input = libav::openMediaFile(path, &guard, &error);
    if (!input) return std::nullopt;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return std::nullopt;
    const AVCodecParameters* parameters = input->streams[index]->codecpar;
    return std::pair{parameters->width, parameters->height};
}

}  // namespace plat
