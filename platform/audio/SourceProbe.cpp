/*
 * Turns the result of a microphone query into three states: no answer, an empty list, or at least
 * one entry.
 */
#include "platform/audio/SourceProbe.h"

#include "platform/audio/AudioCapture.h"

namespace plat::audio {

SourceAvailability probeMicrophones(std::chrono::milliseconds timeout) {
    const auto found = queryMicrophones(timeout);
    if (!found) return SourceAvailability::unreachable;
    return found->empty() ? SourceAvailability::noMicrophone : SourceAvailability::available;
}

}  // namespace plat::audio
