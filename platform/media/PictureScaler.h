#pragma once

// Picture conversions through swscale into memory laid out the way swscale writes, for every place
// in platform/ that converts a picture: movie frames, camera pictures, scaled screen frames.

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/SampleBuffer.h"

#include <QImage>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat::libav {

// Where the planes of a picture lie in memory that swscale writes. Its vector code stores whole
// blocks of pixels: into lines exactly as long as the picture is wide it writes past the end of a
// line (measured with libswscale 6 on x86-64, YUV 4:2:0 to RGBA: 32 bytes at 600 pixels wide, 60
// at one) and past the last line into whatever follows, or, where a block would cross the line's
// end, leaves the line's last pixels unconverted (598 pixels wide). So here every line is a
// multiple of kAlignment bytes and kAlignment bytes more follow the last line, as av_image_alloc
// lays a picture out with that alignment.
struct PictureLayout {
    // Bytes: the widest vector store (AVX-512), which also keeps each plane's start aligned for it.
    static constexpr int kAlignment = 64;

    std::array<int, 4> strides{};          // bytes from one line to the next, in each plane
    std::array<std::size_t, 4> offsets{};  // of each plane from the start of the memory
    std::size_t bytes = 0;                 // all of it, the spare bytes after the last line included

    // None for a format or size libav does not take.
    static std::optional<PictureLayout> of(AVPixelFormat format, int width, int height);
};

// A picture swscale reads: its planes and the bytes from one line to the next in each. swscale
// reads past the last pixel too, so the memory stays readable for VideoPayload::kPaddingBytes
// after it (libav's own frames do; our pictures carry the padding).
struct SourcePicture {
    const std::uint8_t* const* planes = nullptr;
    const int* strides = nullptr;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// A picture in memory of PictureLayout's layout, shared-owned so that images and frames can hold
// it.
struct PictureBuffer {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    PictureLayout layout;
    std::shared_ptr<std::uint8_t> memory;  // at least layout.bytes, aligned as the layout says

    std::uint8_t* plane(int index) const { return memory.get() + layout.offsets[static_cast<std::size_t>(index)]; }

    // None for a format or size libav does not take, or when the memory cannot be had.
    static std::optional<PictureBuffer> allocate(AVPixelFormat format, int width, int height);
};

// The rows of a `targetHeight` picture of `targetFormat` that rows `changedRows` of a
// `sourceHeight` picture of `sourceFormat` reach through the vertical filter of swscale's `flags`
// (sorted, apart, on the bounds of the target's colour rows): those whose conversion changes when
// those source rows do. All of them for a filter whose reach this does not know.
std::vector<RowSpan> rowsReachedThroughFilter(const std::vector<RowSpan>& changedRows, int sourceHeight,
                                              AVPixelFormat sourceFormat, int targetHeight, AVPixelFormat targetFormat,
                                              int flags);

// Converts only `targetRows` (rowsReachedThroughFilter's answer) of the target, whose planes and
// strides are given, from the whole of `source` through `context`, each row as the whole
// conversion makes it; the target's other rows keep what they hold. False when swscale refuses,
// and for a part of a target with fewer colour rows than rows (4:2:0), whose slices libswscale 6
// writes in the wrong place.
bool scaleRowsThrough(SwsContext* context, const SourcePicture& source, std::uint8_t* const* targetPlanes,
                      const int* targetStrides, int targetWidth, int targetHeight, AVPixelFormat targetFormat,
                      const std::vector<RowSpan>& targetRows);

// Converts and scales pictures with swscale, keeping its context while the sizes, formats and
// colour details stay the same. One thread at a time.
class PictureScaler {
public:
    explicit PictureScaler(int flags = SWS_BILINEAR) : flags_(flags) {}

    // The colour matrices (SWS_CS_* numbers) and ranges of the conversions from now on; swscale's
    // defaults until this is called.
    void setColourDetails(int sourceSpace, bool sourceFullRange, int targetSpace, bool targetFullRange);

    // Converts `source` into `target`, writing nothing outside target's memory. False when
    // swscale cannot convert between the two.
    bool scale(const SourcePicture& source, const PictureBuffer& target);
    // The same into new memory of the format and size given.
    std::optional<PictureBuffer> scale(const SourcePicture& source, AVPixelFormat format, int width, int height);
    // The rows of `target` that rows `changedRows` of `source` reach through the vertical filter
    // (sorted, apart, on the bounds of the target's colour rows): those whose conversion changes
    // when those source rows do. All of them for a filter whose reach this does not know.
    std::vector<RowSpan> targetRowsReached(const SourcePicture& source, const PictureBuffer& target,
                                           const std::vector<RowSpan>& changedRows) const;
    // Converts only `targetRows` of `target` (targetRowsReached's answer), each as the whole
    // conversion makes it; the other rows keep what they hold. So a target that holds the
    // conversion of a picture that differs from `source` only in some rows is brought up to date
    // by converting the rows they reach. False when swscale cannot convert between the two.
    bool scaleRows(const SourcePicture& source, const PictureBuffer& target, const std::vector<RowSpan>& targetRows);
    // The same as a new image of `size` over that memory (its lines are the longer ones of the
    // layout): QImage::Format_RGBA8888, Format_RGB32 or Format_ARGB32. Null on failure.
    QImage scaleToImage(const SourcePicture& source, QSize size, QImage::Format format);

private:
    struct ContextFree {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    struct ColourDetails {
        int sourceSpace;
        bool sourceFullRange;
        int targetSpace;
        bool targetFullRange;
    };

    // The context for converting `source` into `target`, made afresh when either changed.
    SwsContext* contextFor(const SourcePicture& source, const PictureBuffer& target);

    int flags_;
    std::unique_ptr<SwsContext, ContextFree> context_;
    std::array<int, 6> contextKey_{};  // the sizes and formats the context converts between
    std::optional<ColourDetails> colour_;
};

}  // namespace plat::libav
