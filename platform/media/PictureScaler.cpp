#include "platform/media/PictureScaler.h"

#include "platform/media/LibavSupport.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace plat::libav {

namespace {

// How far swscale's vertical filter reaches from a target row's centre, in the larger of the
// two pictures' rows: the filter's support (bicubic: two rows; the bilinear and area filters,
// and a nearest pixel: one). 0 for the filters this does not know, whose rows are all converted.
int filterReachRows(int flags) {
    if (flags & (SWS_BICUBIC | SWS_BICUBLIN)) return 2;
    if (flags & (SWS_BILINEAR | SWS_FAST_BILINEAR | SWS_AREA | SWS_POINT | SWS_X)) return 1;
    return 0;
}

int chromaRowShift(AVPixelFormat format) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    return description ? description->log2_chroma_h : 0;
}

// A picture whose memory libav must not free: it only borrows it for the frame's life.
void borrowedMemory(void*, std::uint8_t*) {}

// `frame` over `planes` without copying them (a frame that owns no buffer would be copied by
// swscale's frame calls); false when libav has no memory for the reference.
bool borrowPlanes(AVFrame& frame, const std::uint8_t* const* planes, const int* strides, int width, int height,
                  AVPixelFormat format) {
    frame.format = format;
    frame.width = width;
    frame.height = height;
    for (std::size_t plane = 0; plane < 4; ++plane) {
        frame.data[plane] = const_cast<std::uint8_t*>(planes[plane]);
        frame.linesize[plane] = planes[plane] ? strides[plane] : 0;
    }
    // The size is not looked at: only the frame's own pointers are read and written.
    frame.buf[0] = av_buffer_create(frame.data[0], 1, borrowedMemory, nullptr, 0);
    return frame.buf[0] != nullptr;
}

}  // namespace

// The target rows whose filter window takes in any of `changedRows` of the source. swscale puts
// target row j's centre at (j + 0.5) × scale - 0.5 source rows and weighs the source rows within
// the filter's reach of it (a chroma row's reach counted in chroma rows); rounding of its filter
// positions, a filter lengthened for vector code, and windows at the picture's edges moved
// inward (their weights folded onto the edge row, which is inside the reach) stay within
// kSlackRows more.
std::vector<RowSpan> rowsReachedThroughFilter(const std::vector<RowSpan>& changedRows, int sourceHeight,
                                              AVPixelFormat sourceFormat, int targetHeight, AVPixelFormat targetFormat,
                                              int flags) {
    if (sourceHeight <= 0 || targetHeight <= 0) return {};
    const int reach = filterReachRows(flags);
    if (reach == 0) return {RowSpan{0, targetHeight}};
    constexpr double kSlackRows = 3;
    const double scale = double(sourceHeight) / targetHeight;
    const int chromaRows = 1 << std::max(chromaRowShift(sourceFormat), chromaRowShift(targetFormat));
    const double radius = reach * std::max(scale, 1.0) * chromaRows + kSlackRows;
    std::vector<RowSpan> reached;
    for (const RowSpan& span : changedRows) {
        if (span.count <= 0) continue;
        // Rows j with (j + 0.5) × scale - 0.5 within `radius` of [top, end - 1].
        const int first = std::max(0, int(std::ceil((span.top - radius + 0.5) / scale - 0.5)));
        const int last = std::min(targetHeight - 1, int(std::floor((span.end() - 1 + radius + 0.5) / scale - 0.5)));
        if (first <= last) reached.push_back({first, last - first + 1});
    }
    // swscale converts a slice of the target that starts and ends on its colour rows' bounds.
    const int alignment = 1 << chromaRowShift(targetFormat);
    for (RowSpan& span : reached) {
        const int top = span.top / alignment * alignment;
        const int end = std::min(targetHeight, (span.end() + alignment - 1) / alignment * alignment);
        span = {top, end - top};
    }
    return joinRowSpans(std::move(reached));
}

bool scaleRowsThrough(SwsContext* context, const SourcePicture& source, std::uint8_t* const* targetPlanes,
                      const int* targetStrides, int targetWidth, int targetHeight, AVPixelFormat targetFormat,
                      const std::vector<RowSpan>& targetRows) {
    if (!context) return false;
    if (targetRows.empty()) return true;
    // libswscale 6 writes the brightness rows of a slice of a target with fewer colour rows at
    // half the slice's start (measured: rows from 20 land at 10): such a target is converted only
    // whole.
    const bool whole = targetRows.size() == 1 && targetRows.front() == RowSpan{0, targetHeight};
    if (chromaRowShift(targetFormat) > 0 && !whole) return false;
    // swscale's frame calls convert any slice of the target from the whole source, each row as
    // the whole conversion makes it.
    const FramePtr from(av_frame_alloc());
    const FramePtr into(av_frame_alloc());
    if (!from || !into ||
        !borrowPlanes(*from, source.planes, source.strides, source.width, source.height, source.format) ||
        !borrowPlanes(*into, targetPlanes, targetStrides, targetWidth, targetHeight, targetFormat) ||
        sws_frame_start(context, into.get(), from.get()) < 0) {
        return false;
    }
    bool converted = sws_send_slice(context, 0, unsigned(source.height)) >= 0;
    for (const RowSpan& span : targetRows) {
        converted = converted && span.top >= 0 && span.end() <= targetHeight &&
                    sws_receive_slice(context, unsigned(span.top), unsigned(span.count)) >= 0;
    }
    sws_frame_end(context);
    return converted;
}

std::optional<PictureLayout> PictureLayout::of(AVPixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0 || av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0) {
        return std::nullopt;
    }
    // Whole blocks of eight pixels a line, as av_image_alloc reckons them, before the alignment.
    constexpr int kPixelBlock = 8;
    std::array<int, 4> lines{};
    if (av_image_fill_linesizes(lines.data(), format, FFALIGN(width, kPixelBlock)) < 0) return std::nullopt;
    PictureLayout layout;
    std::array<std::ptrdiff_t, 4> strides{};
    for (std::size_t plane = 0; plane < lines.size(); ++plane) {
        layout.strides[plane] = FFALIGN(lines[plane], kAlignment);
        strides[plane] = layout.strides[plane];
    }
    std::array<std::size_t, 4> sizes{};
    if (av_image_fill_plane_sizes(sizes.data(), format, height, strides.data()) < 0) return std::nullopt;
    std::size_t offset = 0;
    for (std::size_t plane = 0; plane < sizes.size(); ++plane) {
        layout.offsets[plane] = offset;
        offset += sizes[plane];
    }
    layout.bytes = offset + kAlignment;
    return layout;
}

std::optional<PictureBuffer> PictureBuffer::allocate(AVPixelFormat format, int width, int height) {
    const std::optional<PictureLayout> layout = PictureLayout::of(format, width, height);
    if (!layout) return std::nullopt;
    // av_malloc aligns for the widest vector code of the libav build, as its own frames are.
    auto* bytes = static_cast<std::uint8_t*>(av_malloc(layout->bytes));
    if (!bytes) return std::nullopt;
    return PictureBuffer{format, width, height, *layout, std::shared_ptr<std::uint8_t>(bytes, av_free)};
}

void PictureScaler::setColourDetails(int sourceSpace, bool sourceFullRange, int targetSpace, bool targetFullRange) {
    const ColourDetails details{sourceSpace, sourceFullRange, targetSpace, targetFullRange};
    if (colour_ && colour_->sourceSpace == sourceSpace && colour_->sourceFullRange == sourceFullRange &&
        colour_->targetSpace == targetSpace && colour_->targetFullRange == targetFullRange) {
        return;
    }
    colour_ = details;
    context_.reset();
}

SwsContext* PictureScaler::contextFor(const SourcePicture& source, const PictureBuffer& target) {
    if (!source.planes || !source.strides || source.width <= 0 || source.height <= 0 || !target.memory ||
        target.width <= 0 || target.height <= 0) {
        return nullptr;
    }
    const std::array<int, 6> key{source.width, source.height, source.format,
                                 target.width, target.height, target.format};
    if (!context_ || key != contextKey_) {
        context_.reset(sws_getContext(source.width, source.height, source.format, target.width, target.height,
                                      target.format, flags_, nullptr, nullptr, nullptr));
        if (!context_) return nullptr;
        contextKey_ = key;
        if (colour_) {
            sws_setColorspaceDetails(context_.get(), sws_getCoefficients(colour_->sourceSpace),
                                     colour_->sourceFullRange ? 1 : 0, sws_getCoefficients(colour_->targetSpace),
                                     colour_->targetFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        }
    }
    return context_.get();
}

bool PictureScaler::scale(const SourcePicture& source, const PictureBuffer& target) {
    SwsContext* context = contextFor(source, target);
    if (!context) return false;
    std::array<std::uint8_t*, 4> planes{};
    for (std::size_t plane = 0; plane < planes.size(); ++plane) {
        if (target.layout.strides[plane] > 0) planes[plane] = target.plane(int(plane));
    }
    return sws_scale(context, source.planes, source.strides, 0, source.height, planes.data(),
                     target.layout.strides.data()) == target.height;
}

std::vector<RowSpan> PictureScaler::targetRowsReached(const SourcePicture& source, const PictureBuffer& target,
                                                      const std::vector<RowSpan>& changedRows) const {
    return rowsReachedThroughFilter(changedRows, source.height, source.format, target.height, target.format, flags_);
}

bool PictureScaler::scaleRows(const SourcePicture& source, const PictureBuffer& target,
                              const std::vector<RowSpan>& targetRows) {
    std::array<std::uint8_t*, 4> planes{};
    for (std::size_t plane = 0; plane < planes.size(); ++plane) {
        if (target.layout.strides[plane] > 0) planes[plane] = target.plane(int(plane));
    }
    return scaleRowsThrough(contextFor(source, target), source, planes.data(), target.layout.strides.data(),
                            target.width, target.height, target.format, targetRows);
}

std::optional<PictureBuffer> PictureScaler::scale(const SourcePicture& source, AVPixelFormat format, int width,
                                                  int height) {
    std::optional<PictureBuffer> picture = PictureBuffer::allocate(format, width, height);
    if (!picture || !scale(source, *picture)) return std::nullopt;
    return picture;
}

QImage PictureScaler::scaleToImage(const SourcePicture& source, QSize size, QImage::Format format) {
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    switch (format) {
        case QImage::Format_RGBA8888:
            pixels = AV_PIX_FMT_RGBA;
            break;
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            // One 32-bit word a pixel, alpha (or 0xff) in its top byte, in the machine's byte order.
            pixels = AV_PIX_FMT_RGB32;
            break;
        default:
            return {};
    }
    const std::optional<PictureBuffer> picture = scale(source, pixels, size.width(), size.height());
    if (!picture) return {};
    // The image holds the memory for as long as it or a copy of it lives.
    auto owner = std::make_unique<std::shared_ptr<std::uint8_t>>(picture->memory);
    QImage image(
        picture->plane(0), size.width(), size.height(), picture->layout.strides[0], format,
        [](void* info) { delete static_cast<std::shared_ptr<std::uint8_t>*>(info); }, owner.get());
    if (image.isNull()) return {};
    owner.release();
    return image;
}

}  // namespace plat::libav
