#pragma once

#include "platform/media/SampleBuffer.h"

#include <vector>

namespace tarvo::video {

// Silence in a microphone buffer's format from a start time up to that buffer: the lead-in of a
// microphone track that joins a recording late. It comes in pieces of at most one second that
// share one zeroed block, so a long gap never takes one large allocation.
class SilentBufferCreator {
public:
    static constexpr int kMaxChunkSeconds = 1;

    // Empty when the buffer is not after `start` or is not audio.
    std::vector<plat::SampleBuffer> makeSilentBuffers(plat::MediaTime start,
                                                      const plat::SampleBuffer& microphoneBuffer) const;
};

}  // namespace tarvo::video
