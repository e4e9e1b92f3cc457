// tarvo-flash-and-tone: a window that turns white while a tone burst plays into a sink, at the same
// instants, once a period; in a process of its own, so that a recording sees another program's
// window and hears another program's sound.
//
//   tarvo-flash-and-tone --geometry WxH+X+Y [--sink NAME] [--period-ms N] [--burst-ms N]
//
// The window is on $DISPLAY, the sound goes to NAME (default: the server's default sink). It
// prints "ready" once the window is shown and the sink plays the stream in real time, then at every burst
// "latency <seconds>": the playback latency, how long after it is written the tone is heard. It
// exits with status 0 on SIGTERM or SIGINT.

#include "tests/support/x11/XClient.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kChunkMs = 10;  // the pattern's step: the flash turns on and off at a chunk's start
// A short playback buffer: the tone is heard about 20 ms after it is written.
constexpr int kPlaybackBufferMs = 20;
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 26000;  // of 32767
// Periods and bursts beyond these are refused: nobody measures sync with a burst a minute apart.
constexpr int kMaxPeriodMs = 60'000;
// A sink that no client asked for low latency yet (an idle null sink) renders up to two seconds at
// a time, so the first writes return at once and the next one blocks for the rest of that block:
// the window would stay white and the sink silent meanwhile. Silence is written until the writes
// keep a real-time pace (the last 200 ms of sound took at least 150 ms to write), within 10 s.
constexpr std::size_t kPaceChunks = 20;
constexpr std::int64_t kPaceMinimumMs = 150;
constexpr std::int64_t kPaceTimeoutMs = 10'000;

volatile sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

struct Options {
    int x = 0, y = 0, width = 0, height = 0;
    std::string sink;
    int periodMs = 1000;
    int burstMs = 100;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--geometry") && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d+%d+%d", &options.width, &options.height, &options.x, &options.y) != 4)
                return false;
        } else if (!std::strcmp(argv[i], "--sink") && hasValue) {
            options.sink = argv[++i];
        } else if (!std::strcmp(argv[i], "--period-ms") && hasValue) {
            options.periodMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--burst-ms") && hasValue) {
            options.burstMs = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && options.periodMs >= 2 * kChunkMs &&
           options.periodMs <= kMaxPeriodMs && options.burstMs >= kChunkMs && options.burstMs < options.periodMs;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: tarvo-flash-and-tone --geometry WxH+X+Y [--sink NAME] [--period-ms N] [--burst-ms N]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    tarvo::test::x11::XClient client;
    if (!client.isConnected()) {
        std::fprintf(stderr, "no X connection\n");
        return 1;
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
    const auto bytes = static_cast<std::uint32_t>(kSampleRate * 2 * kPlaybackBufferMs / 1000);
    constexpr auto kServerDefault = std::numeric_limits<std::uint32_t>::max();
    pa_buffer_attr attr{kServerDefault, bytes, kServerDefault, kServerDefault, kServerDefault};
    int code = 0;
    pa_simple* player = pa_simple_new(nullptr, "tarvo-flash-and-tone", PA_STREAM_PLAYBACK,
                                      options.sink.empty() ? nullptr : options.sink.c_str(), "flash and tone", &spec,
                                      nullptr, &attr, &code);
    if (!player) {
        std::fprintf(stderr, "no sound stream: %s\n", pa_strerror(code));
        return 1;
    }
    const xcb_window_t window = client.showWindow(QRect(options.x, options.y, options.width, options.height), 0x000000);
    client.sync();

    std::vector<std::int16_t> tone(kSampleRate * kChunkMs / 1000), silence(tone.size(), 0);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(kToneAmplitude * std::sin(2 * M_PI * kToneHz * double(i) / kSampleRate));
    }
    using Clock = std::chrono::steady_clock;
    const auto millisecondsBetween = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    const auto pacingStarted = Clock::now();
    std::deque<Clock::time_point> written;  // when each of the last chunks was written
    for (;;) {
        if (stopping) return 0;
        if (pa_simple_write(player, silence.data(), silence.size() * sizeof(std::int16_t), &code) < 0) {
            std::fprintf(stderr, "playback failed: %s\n", pa_strerror(code));
            return 1;
        }
        written.push_back(Clock::now());
        if (written.size() > kPaceChunks) written.pop_front();
        if (written.size() == kPaceChunks && millisecondsBetween(written.front(), written.back()) >= kPaceMinimumMs) {
            break;
        }
        if (millisecondsBetween(pacingStarted, Clock::now()) > kPaceTimeoutMs) {
            std::fprintf(stderr, "the sink does not play in real time\n");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const int periodChunks = options.periodMs / kChunkMs;
    const int burstChunks = options.burstMs / kChunkMs;
    int status = 0;
    for (int chunk = 0; !stopping; ++chunk) {
        const int phase = chunk % periodChunks;
        if (phase == 0 || phase == burstChunks) {
            const bool on = phase == 0;
            if (on) {
                const pa_usec_t latency = pa_simple_get_latency(player, &code);
                std::printf("latency %.6f\n", double(latency) / 1e6);
                std::fflush(stdout);
            }
            const std::uint32_t colour = on ? 0xFFFFFF : 0x000000;
            xcb_change_window_attributes(client.connection(), window, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(client.connection(), 0, window, 0, 0, 0, 0);
            xcb_flush(client.connection());
        }
        const auto& samples = phase < burstChunks ? tone : silence;
        // Blocks while the server's buffer is full: the loop runs at the sound's pace.
        if (pa_simple_write(player, samples.data(), samples.size() * sizeof(std::int16_t), &code) < 0) {
            if (!stopping) {
                std::fprintf(stderr, "playback failed: %s\n", pa_strerror(code));
                status = 1;
            }
            break;
        }
    }
    pa_simple_free(player);
    return status;
}
