#include "platform/media/PictureScaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace plat::libav {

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

bool PictureScaler::scale(const SourcePicture& source, const PictureBuffer& target) {
    if (!source.planes || !source.strides || source.width <= 0 || source.height <= 0 || !target.memory ||
        target.width <= 0 || target.height <= 0) {
        return false;
    }
    const std::array<int, 6> key{source.width, source.height, source.format,
                                 target.width, target.height, target.format};
    if (!context_ || key != contextKey_) {
        context_.reset(sws_getContext(source.width, source.height, source.format, target.width, target.height,
                                      target.format, flags_, nullptr, nullptr, nullptr));
        if (!context_) return false;
        contextKey_ = key;
        if (colour_) {
            sws_setColorspaceDetails(context_.get(), sws_getCoefficients(colour_->sourceSpace),
                                     colour_->sourceFullRange ? 1 : 0, sws_getCoefficients(colour_->targetSpace),
                                     colour_->targetFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        }
    }
    std::array<std::uint8_t*, 4> planes{};
    for (std::size_t plane = 0; plane < planes.size(); ++plane) {
        if (target.layout.strides[plane] > 0) planes[plane] = target.plane(int(plane));
    }
    return sws_scale(context_.get(), source.planes, source.strides, 0, source.height, planes.data(),
                     target.layout.strides.data()) == target.height;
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
