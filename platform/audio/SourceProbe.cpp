#include "platform/audio/SourceProbe.h"

#include <pulse/pulseaudio.h>

#include <memory>

namespace plat::audio {
namespace {

struct Probe {
    bool done = false;
    bool failed = false;
    int microphones = 0;
};

void onSource(pa_context*, const pa_source_info* info, int endOfList, void* data) {
    auto* probe = static_cast<Probe*>(data);
    if (endOfList != 0) {
        probe->done = true;
        probe->failed = endOfList < 0;
        return;
    }
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
        ++probe->microphones;
    }
}

}  // namespace

SourceAvailability probeMicrophones(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
    if (!loop) {
        return SourceAvailability::unreachable;
    }
    std::unique_ptr<pa_context, void (*)(pa_context*)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Tarvo"), [](pa_context* c) {
            pa_context_disconnect(c);
            pa_context_unref(c);
        });
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return SourceAvailability::unreachable;
    }
    // Runs the loop until `finished` holds or the time is up.
    auto iterateUntil = [&](auto finished) {
        while (!finished()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0 || pa_mainloop_prepare(loop.get(), int(left.count())) < 0 ||
                pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
                return false;
            }
        }
        return true;
    };
    auto state = [&] { return pa_context_get_state(context.get()); };
    const bool settled = iterateUntil([&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); });
    if (!settled || state() != PA_CONTEXT_READY) {
        return SourceAvailability::unreachable;
    }
    Probe probe;
    pa_operation* listing = pa_context_get_source_info_list(context.get(), &onSource, &probe);
    if (!listing) {
        return SourceAvailability::unreachable;
    }
    const bool listed = iterateUntil([&] { return probe.done; });
    if (pa_operation_get_state(listing) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(listing);
    }
    pa_operation_unref(listing);
    if (!listed || probe.failed) {
        return SourceAvailability::unreachable;
    }
    return probe.microphones > 0 ? SourceAvailability::available : SourceAvailability::noMicrophone;
}

}  // namespace plat::audio
