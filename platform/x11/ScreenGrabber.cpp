#include "platform/x11/ScreenGrabber.h"

#include "platform/core/Logger.h"
#include "platform/core/ThreadName.h"
#include "platform/media/PictureScaler.h"
#include "platform/x11/ScreenGrabberCursor.h"
#include "platform/x11/ScreenGrabberExclusion.h"
#include "platform/x11/ScreenGrabberShmPool.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace plat::x11 {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// A stop is noticed within this time even when the frame interval is long.
constexpr std::int64_t kLongestSleepNanoseconds = 50'000'000;
// A frame interval shorter than this (1000 fps) is taken as this: no screen changes that often,
// and a grab takes longer anyway.
constexpr std::int64_t kShortestIntervalNanoseconds = 1'000'000;
// The interval of a configuration that names none: the recorder's default 30 fps.
constexpr std::int64_t kDefaultIntervalNanoseconds = kNanosecondsPerSecond / 30;
// Damaged rows fewer than this many rows apart are grabbed as one band: each band is a request
// the server handles on its own, and a few rows more cost less than that.
constexpr int kBandJoinGapRows = 32;
// A grab asks for at most this many bands (the nearest are joined); their answers come in one
// round trip.
constexpr std::size_t kMostBandsPerGrab = 8;
// Damage comes as one rectangle per drawing: past this many kept spans they are joined.
constexpr std::size_t kMostDamagedSpansKept = 256;
// Once three quarters of the area's rows are damaged the whole area is grabbed: one request, and
// no rows to copy from the last frame.
constexpr int kWholeGrabNumerator = 3;
constexpr int kWholeGrabDenominator = 4;
// Frames whose changed rows are remembered: a free pool slot holds one of the last
// kPoolSlotCount frames at most, so this covers any slot that can come free.
constexpr std::size_t kRecentChangesKept = 2 * ScreenGrabber::kPoolSlotCount;

// Empty when the server has every extension the grabber uses, in a version that has the requests
// it sends (XFixes 2 for the cursor's image, Composite 0.2 for window pixmaps); else what lacks.
QString missingExtension(xcb_connection_t* connection) {
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
    xcb_prefetch_extension_data(connection, &xcb_damage_id);
    xcb_prefetch_extension_data(connection, &xcb_composite_id);
    const auto present = [connection](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
        return data && data->present;
    };
    if (!present(&xcb_shm_id)) return QStringLiteral("MIT-SHM");
    if (!present(&xcb_xfixes_id)) return QStringLiteral("XFIXES");
    if (!present(&xcb_damage_id)) return QStringLiteral("DAMAGE");
    if (!present(&xcb_composite_id)) return QStringLiteral("Composite");
    // XFixes and Damage must be told the client's version before any other request.
    const auto shm = xcb_shm_query_version(connection);
    const auto xfixes = xcb_xfixes_query_version(connection, 5, 0);
    const auto damage = xcb_damage_query_version(connection, 1, 1);
    const auto composite = xcb_composite_query_version(connection, 0, 4);
    const auto shmVersion = ownedReply(xcb_shm_query_version_reply(connection, shm, nullptr));
    const auto xfixesVersion = ownedReply(xcb_xfixes_query_version_reply(connection, xfixes, nullptr));
    const auto damageVersion = ownedReply(xcb_damage_query_version_reply(connection, damage, nullptr));
    const auto compositeVersion = ownedReply(xcb_composite_query_version_reply(connection, composite, nullptr));
    if (!shmVersion) return QStringLiteral("MIT-SHM");
    if (!xfixesVersion || xfixesVersion->major_version < 2) return QStringLiteral("XFIXES 2");
    if (!damageVersion) return QStringLiteral("DAMAGE");
    if (!compositeVersion || (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2)) {
        return QStringLiteral("Composite 0.2");
    }
    return {};
}

// What a plain grabber can use of this server: shared memory (when the server can attach this
// process's segments) and the cursor's image (XFixes 2). It never needs either.
struct PlainFeatures {
    bool sharedMemory = false;
    bool cursor = false;
};

PlainFeatures plainFeatures(xcb_connection_t* connection) {
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
    const auto present = [connection](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
        return data && data->present;
    };
    PlainFeatures features;
    if (present(&xcb_shm_id)) {
        features.sharedMemory =
            ownedReply(xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)) != nullptr;
    }
    if (present(&xcb_xfixes_id)) {
        // XFixes must be told the client's version before any other request.
        const auto version =
            ownedReply(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        features.cursor = version && version->major_version >= 2;
    }
    return features;
}

QString missingExtensionText(const QString& missing) {
    return QStringLiteral("The X server lacks the %1 extension needed to grab the screen").arg(missing);
}

// Frames are handed out as B, G, R, X bytes exactly as the server stores the root's pixels, so
// the screen must be true colour at 32 bits a pixel with red in the third byte.
QString unsupportedPixelFormat(xcb_connection_t* connection, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const QString description = QStringLiteral(
                                    "The X screen's pixel format cannot be grabbed (depth %1): only 24- or "
                                    "32-bit true colour with 32 bits a pixel, red in the high byte, is")
                                    .arg(screen->root_depth);
    const bool hostIsLittleEndian = std::endian::native == std::endian::little;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostIsLittleEndian) {
        return description;
    }
    if (screen->root_depth != 24 && screen->root_depth != 32) {
        return description;
    }
    bool bitsPerPixelFits = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            bitsPerPixelFits = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        }
    }
    if (!bitsPerPixelFits) {
        return description;
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t* visual = visuals.data;
            if (visual->visual_id != screen->root_visual) {
                continue;
            }
            const bool trueColour =
                visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR || visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
            if (trueColour && visual->red_mask == 0xFF0000 && visual->green_mask == 0x00FF00 &&
                visual->blue_mask == 0x0000FF) {
                return {};
            }
        }
    }
    return description;
}

std::int64_t intervalNanoseconds(const MediaTime& interval) {
    if (!interval.isValid()) {
        return kDefaultIntervalNanoseconds;
    }
    return std::max(interval.ticks(kNanosecondsPerSecond), kShortestIntervalNanoseconds);
}

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

void sleepUntil(std::int64_t deadline) {
    const timespec until{static_cast<time_t>(deadline / kNanosecondsPerSecond),
                         static_cast<long>(deadline % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

SampleBuffer frame(std::shared_ptr<VideoPayload> payload, MediaTime pts, MediaTime duration, FrameStatus status) {
    SampleBuffer buffer(std::move(payload), pts, duration);
    buffer.setFrameStatus(status);
    return buffer;
}

// The pictures scaled frames are made in: at most kPoolSlotCount at a time, like the slots they
// are scaled from, each reused once no frame holds it (a fresh picture every frame would be
// faulted in page by page). Shared-owned: frames handed out keep it after the grabber has gone.
class ScaledPicturePool : public std::enable_shared_from_this<ScaledPicturePool> {
public:
    explicit ScaledPicturePool(QSize size) : size_(size) {}

    QSize size() const { return size_; }

    // A picture no frame holds, its memory held by the answer's for as long as that lives; none
    // when frames hold every one, or when there is no memory for another.
    std::optional<libav::PictureBuffer> acquire() {
        std::lock_guard lock(mutex_);
        auto slot = std::find_if(slots_.begin(), slots_.end(), [](const Slot& candidate) { return !candidate.inUse; });
        if (slot == slots_.end()) {
            if (slots_.size() >= static_cast<std::size_t>(ScreenGrabber::kPoolSlotCount)) {
                return std::nullopt;
            }
            std::optional<libav::PictureBuffer> picture =
                libav::PictureBuffer::allocate(AV_PIX_FMT_BGR0, size_.width(), size_.height());
            if (!picture) {
                return std::nullopt;
            }
            slots_.push_back({std::move(*picture), false});
            slot = std::prev(slots_.end());
        }
        slot->inUse = true;
        libav::PictureBuffer lease = slot->picture;
        const std::size_t index = static_cast<std::size_t>(slot - slots_.begin());
        lease.memory = std::shared_ptr<std::uint8_t>(slot->picture.memory.get(),
                                                     [pool = shared_from_this(), index](std::uint8_t*) {
                                                         std::lock_guard lock(pool->mutex_);
                                                         pool->slots_[index].inUse = false;
                                                     });
        return lease;
    }

private:
    struct Slot {
        libav::PictureBuffer picture;  // owns the memory
        bool inUse = false;
    };
    const QSize size_;
    std::mutex mutex_;
    std::deque<Slot> slots_;  // a deque: a slot stays where it is while more are added
};

}  // namespace

class ScreenGrabber::Worker {
public:
    Worker(QByteArray displayName, GrabMode mode) : displayName_(std::move(displayName)), mode_(mode) {}

    ~Worker() {
        if (thread_.joinable()) {
            thread_.detach();  // unreachable: the thread holds the worker until it ends
        }
    }

    bool connectAndPrepare(const GrabberConfiguration& configuration, QString* error) {
        DisplayConnection display = connectToDisplay(displayName_);
        connection_ = std::move(display.connection);
        const int screenNumber = display.screenNumber;
        if (!connection_ || xcb_connection_has_error(connection_.get())) {
            *error = QStringLiteral("Cannot connect to the X display \"%1\"").arg(displayText(displayName_));
            return false;
        }
        xcb_screen_t* screen = display.screen;
        if (!screen) {
            *error = QStringLiteral("The X display \"%1\" has no screen %2")
                         .arg(displayText(displayName_))
                         .arg(screenNumber);
            return false;
        }
        root_ = screen->root;
        if (mode_ == GrabMode::plain) {
            if (!configuration.excludedWindows.empty()) {
                *error = QStringLiteral("A plain screen grab cannot leave windows out");
                return false;
            }
            const PlainFeatures features = plainFeatures(connection_.get());
            useSharedMemory_ = features.sharedMemory;
            showsCursorImages_ = features.cursor;
        } else if (const QString missing = missingExtension(connection_.get()); !missing.isEmpty()) {
            *error = missingExtensionText(missing);
            return false;
        }
        if (const QString unsupported = unsupportedPixelFormat(connection_.get(), screen); !unsupported.isEmpty()) {
            *error = unsupported;
            return false;
        }
        if (!takeConfiguration(configuration, error)) {
            if (mode_ == GrabMode::tracked || !useSharedMemory_) {
                return false;
            }
            // The server has the extension but cannot attach our segments (a server on another
            // machine): plain image requests still work.
            logger_.info(QStringLiteral("Shared memory is not usable (%1); grabbing with image requests").arg(*error));
            useSharedMemory_ = false;
            if (!takeConfiguration(configuration, error)) {
                return false;
            }
        }
        if (mode_ == GrabMode::plain) {
            logger_.info(useSharedMemory_ ? QStringLiteral("Grabbing the screen through shared memory")
                                          : QStringLiteral("Grabbing the screen with image requests"));
            xcb_flush(connection_.get());
            return !xcb_connection_has_error(connection_.get());
        }
        damageEvent_ = xcb_get_extension_data(connection_.get(), &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        damage_ = xcb_generate_id(connection_.get());
        xcb_damage_create(connection_.get(), damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        exclusion_ = std::make_unique<ExclusionRepaint>(connection_.get(), root_, screenNumber);
        exclusion_->setExcludedWindows(configuration_.excludedWindows);
        if (exclusion_->hasExcludedWindows()) {
            exclusion_->prepare();
        }
        xcb_flush(connection_.get());
        if (xcb_connection_has_error(connection_.get())) {
            *error = QStringLiteral("The connection to the X display \"%1\" failed").arg(displayText(displayName_));
            return false;
        }
        return true;
    }

    void run(std::shared_ptr<Worker> self, FrameHandler onFrame, ErrorHandler onError) {
        onFrame_ = std::move(onFrame);
        onError_ = std::move(onError);
        running_ = true;
        thread_ = std::thread([self = std::move(self)] { self->loop(); });
    }

    void update(const GrabberConfiguration& configuration) {
        std::lock_guard lock(pendingMutex_);
        pending_ = configuration;
    }

    void stop() {
        stopRequested_ = true;
        if (!thread_.joinable()) {
            return;
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // called from a handler: the loop ends when the handler returns
        } else {
            thread_.join();
        }
    }

    bool isRunning() const { return running_; }

    Statistics statistics() const {
        return {framesComplete_.load(), framesIdle_.load(),   ticksSkippedPoolExhausted_.load(),
                ticksLate_.load(),      ticksDropped_.load(), rowsGrabbed_.load()};
    }

private:
    void loop() {
        nameCurrentThread(QStringLiteral("screen-grab"));
        // xcb writes to its socket without MSG_NOSIGNAL: a server that went away would end the
        // whole process with SIGPIPE at this thread's next request. Blocked here, the write fails
        // instead, the connection reports its error, and the loss is reported like any other.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        std::int64_t next = monotonicNow();
        while (!stopRequested_) {
            if (!tick()) {
                break;
            }
            late_ = false;
            const std::int64_t interval = intervalNanoseconds(configuration_.minimumFrameInterval);
            next += interval;
            if (const std::int64_t now = monotonicNow(); now >= next) {
                // The grab (or the handler) ran past the next tick: that tick is grabbed at once, a
                // frame late rather than lost. Any more that passed meanwhile are dropped, so that
                // grabs slower than the interval never build up a backlog.
                const std::int64_t passed = (now - next) / interval;
                ticksDropped_ += static_cast<std::uint64_t>(passed);
                next += passed * interval;
                late_ = true;
                continue;
            }
            while (!stopRequested_) {
                const std::int64_t now = monotonicNow();
                if (now >= next) {
                    break;
                }
                sleepUntil(std::min(next, now + kLongestSleepNanoseconds));
            }
        }
        finish();
        running_ = false;
    }

    // False when the connection is gone.
    bool tick() {
        std::optional<GrabberConfiguration> pending;
        {
            std::lock_guard lock(pendingMutex_);
            pending.swap(pending_);
        }
        if (pending && *pending != configuration_) {
            QString error;
            if (mode_ == GrabMode::plain && !pending->excludedWindows.empty()) {
                logger_.error(QStringLiteral("Screen grabber kept its area: a plain grab cannot leave windows out"));
            } else if (!takeConfiguration(*pending, &error)) {
                logger_.error(QStringLiteral("Screen grabber kept its area: %1").arg(error));
            }
            if (exclusion_) {
                exclusion_->setExcludedWindows(configuration_.excludedWindows);
                if (exclusion_->hasExcludedWindows()) {
                    exclusion_->prepare();
                }
            }
            mustGrab_ = true;
        }
        if (mode_ == GrabMode::plain) {
            // Without Damage nothing says the area stayed the same: every tick grabs it whole.
            mustGrab_ = true;
        } else {
            readEvents();
        }
        std::optional<CursorImage> cursor;
        if (configuration_.showsCursor && showsCursorImages_) {
            cursor = currentCursor(connection_.get());
        }
        if (xcb_connection_has_error(connection_.get())) {
            return reportConnectionLost();
        }
        const bool cursorChanged = cursor != lastCursor_ && (touchesArea(cursor) || touchesArea(lastCursor_));
        if (!mustGrab_ && damagedRows_.empty() && !cursorChanged && lastPayload_) {
            emitFrame(
                frame(lastPayload_, HostClock::shared().now(), configuration_.minimumFrameInterval, FrameStatus::idle));
            return true;
        }
        // A scaled frame needs a picture of its own as much as a slot: both are held by the frames
        // that wait for the writer.
        std::optional<libav::PictureBuffer> scaledPicture;
        if (scalesFrames()) {
            scaledPicture = acquireScaledPicture();
            if (!scaledPicture) {
                ++ticksSkippedPoolExhausted_;  // the change stays pending for the next tick
                return true;
            }
        }
        if (!useSharedMemory_) {
            return grabWithImageRequest(cursor, std::move(scaledPicture));
        }
        const std::shared_ptr<ShmSlotLease> slot = pool_->acquire();
        if (!slot) {
            ++ticksSkippedPoolExhausted_;  // the change stays pending for the next tick
            return true;
        }
        const MediaTime pts = HostClock::shared().now();
        auto payload = std::make_shared<VideoPayload>();
        payload->width = area_.width();
        payload->height = area_.height();
        payload->stride = area_.width() * 4;
        payload->data = slot->data();
        payload->storage = slot;
        payload->serial = VideoPayload::newSerial();
        const std::uint64_t heldSerial = slot->contentSerial();
        slot->setContentSerial(0);  // until the picture is whole
        const RowSpan wholeArea{0, area_.height()};
        // A frame is made from the last one where there is one and this one is in the same area:
        // only the damaged rows come from the server, the rest is the last frame's, its cursor
        // taken out again.
        const bool fromLast =
            !mustGrab_ && lastGrab_ && lastGrab_->height == area_.height() && lastGrab_->width == area_.width();
        std::vector<RowSpan> bands = fromLast ? grabBands(damagedRows_) : std::vector<RowSpan>{wholeArea};
        if (fromLast && !(bands.size() == 1 && bands.front() == wholeArea)) {
            bringUpToDate(heldSerial, *payload);
            restoreCursorUnderlay(*payload);
            payload->changedSinceSerial = lastGrab_->serial;
            payload->changedRows = bands;
            if (!cursorUnderlay_.rect.isEmpty()) {
                payload->changedRows.push_back(areaRows(cursorUnderlay_.rect));
            }
        }
        // Every band is asked for before the first answer is read: one round trip.
        std::vector<xcb_shm_get_image_cookie_t> cookies;
        for (const RowSpan& band : bands) {
            cookies.push_back(xcb_shm_get_image(
                connection_.get(), root_, static_cast<std::int16_t>(area_.x()),
                static_cast<std::int16_t>(area_.y() + band.top), static_cast<std::uint16_t>(area_.width()),
                static_cast<std::uint16_t>(band.count), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slot->segment(),
                static_cast<std::uint32_t>(band.top * payload->stride)));
        }
        bool grabbed = true;
        for (const xcb_shm_get_image_cookie_t& cookie : cookies) {
            xcb_generic_error_t* error = nullptr;
            const auto image = ownedReply(xcb_shm_get_image_reply(connection_.get(), cookie, &error));
            const auto ownedError = ownedReply(error);
            grabbed = grabbed && image;
        }
        if (!grabbed) {
            return grabFailed();
        }
        if (!bands.empty()) {
            // A tick that only drew the cursor leaves the last grab's bands the ones that damage
            // events are held against.
            lastGrabbed_.clear();
            for (std::size_t i = 0; i < bands.size(); ++i) {
                lastGrabbed_.push_back({bands[i], cookies[i].sequence});
                rowsGrabbed_ += static_cast<std::uint64_t>(bands[i].count);
            }
        }
        return deliverGrab(std::move(payload), pts, cursor, std::move(scaledPicture), slot.get());
    }

    // The damaged rows as full-width bands to grab: near ones joined, since every band is a
    // request of its own and its rows are copied in place, and the whole area once most of it
    // changed.
    std::vector<RowSpan> grabBands(const std::vector<RowSpan>& damaged) const {
        std::vector<RowSpan> bands = joinRowSpans(damaged, kBandJoinGapRows);
        while (bands.size() > kMostBandsPerGrab) {
            std::size_t narrowest = 1;
            for (std::size_t i = 2; i < bands.size(); ++i) {
                if (bands[i].top - bands[i - 1].end() < bands[narrowest].top - bands[narrowest - 1].end()) {
                    narrowest = i;
                }
            }
            bands[narrowest - 1].count = bands[narrowest].end() - bands[narrowest - 1].top;
            bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(narrowest));
        }
        int rows = 0;
        for (const RowSpan& band : bands) {
            rows += band.count;
        }
        if (rows * kWholeGrabDenominator >= area_.height() * kWholeGrabNumerator) {
            return {RowSpan{0, area_.height()}};
        }
        return bands;
    }

    // Makes `target`, whose memory holds the picture numbered `held`, the last frame's picture:
    // copies only the rows that changed since, where the recent frames say which; else all of it.
    void bringUpToDate(std::uint64_t held, VideoPayload& target) {
        std::vector<RowSpan> rows;
        const auto since = std::find_if(recentChanges_.begin(), recentChanges_.end(),
                                        [held](const RecentChange& change) { return change.serial == held; });
        if (held == 0 || since == recentChanges_.end()) {
            rows.push_back({0, target.height});
        } else {
            for (auto it = std::next(since); it != recentChanges_.end(); ++it) {
                rows.insert(rows.end(), it->changedRows.begin(), it->changedRows.end());
            }
        }
        for (const RowSpan& span : joinRowSpans(std::move(rows))) {
            std::memcpy(target.data + static_cast<std::ptrdiff_t>(span.top) * target.stride,
                        lastGrab_->data + static_cast<std::ptrdiff_t>(span.top) * lastGrab_->stride,
                        static_cast<std::size_t>(span.count) * target.stride);
        }
    }

    // Puts back what the last frame's cursor covered.
    void restoreCursorUnderlay(VideoPayload& target) const {
        const QRect& rect = cursorUnderlay_.rect;
        const auto rowBytes = static_cast<std::size_t>(rect.width()) * 4;
        for (int y = 0; y < rect.height(); ++y) {
            std::memcpy(target.data + static_cast<std::ptrdiff_t>(rect.top() - area_.top() + y) * target.stride +
                            (rect.left() - area_.left()) * 4,
                        cursorUnderlay_.pixels.data() + y * rowBytes, rowBytes);
        }
    }

    // Keeps what the cursor is about to cover in `source`.
    void keepCursorUnderlay(const VideoPayload& source, const std::optional<CursorImage>& cursor) {
        cursorUnderlay_.rect = cursor ? cursor->rect & area_ : QRect();
        const QRect& rect = cursorUnderlay_.rect;
        const auto rowBytes = static_cast<std::size_t>(rect.width()) * 4;
        cursorUnderlay_.pixels.resize(rowBytes * std::max(rect.height(), 0));
        for (int y = 0; y < rect.height(); ++y) {
            std::memcpy(cursorUnderlay_.pixels.data() + y * rowBytes,
                        source.data + static_cast<std::ptrdiff_t>(rect.top() - area_.top() + y) * source.stride +
                            (rect.left() - area_.left()) * 4,
                        rowBytes);
        }
    }

    RowSpan areaRows(const QRect& rect) const { return {rect.top() - area_.top(), rect.height()}; }

    // The grab where the server cannot share memory with us: the pixels come over the connection.
    bool grabWithImageRequest(const std::optional<CursorImage>& cursor,
                              std::optional<libav::PictureBuffer> scaledPicture) {
        const MediaTime pts = HostClock::shared().now();
        const xcb_get_image_cookie_t cookie =
            xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(area_.x()),
                          static_cast<std::int16_t>(area_.y()), static_cast<std::uint16_t>(area_.width()),
                          static_cast<std::uint16_t>(area_.height()), ~0u);
        xcb_generic_error_t* error = nullptr;
        const auto image = ownedReply(xcb_get_image_reply(connection_.get(), cookie, &error));
        const auto ownedError = ownedReply(error);
        const auto bytes = static_cast<std::size_t>(area_.width()) * area_.height() * 4;
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) {
            return grabFailed();
        }
        lastGrabbed_ = {{RowSpan{0, area_.height()}, cookie.sequence}};
        rowsGrabbed_ += static_cast<std::uint64_t>(area_.height());
        auto payload = VideoPayload::allocate(area_.width(), area_.height());
        const std::uint8_t* source = xcb_get_image_data(image.get());
        for (int row = 0; row < area_.height(); ++row) {
            std::memcpy(payload->data + static_cast<std::ptrdiff_t>(row) * payload->stride,
                        source + static_cast<std::ptrdiff_t>(row) * area_.width() * 4,
                        static_cast<std::size_t>(area_.width()) * 4);
        }
        return deliverGrab(std::move(payload), pts, cursor, std::move(scaledPicture));
    }

    // False when the connection is gone; a grab the server refused is logged once and skipped.
    bool grabFailed() {
        if (xcb_connection_has_error(connection_.get())) {
            return reportConnectionLost();
        }
        if (!grabFailureLogged_) {
            grabFailureLogged_ = true;
            logger_.error(QStringLiteral("Cannot grab the screen's area (%1, %2, %3×%4)")
                              .arg(area_.x())
                              .arg(area_.y())
                              .arg(area_.width())
                              .arg(area_.height()));
        }
        return true;
    }

    // Paints the excluded windows and the cursor into a fresh grab, scales it (into
    // `scaledPicture`, when the output size differs) and hands it out.
    // The excluded windows are repainted whole every time: what lies below them can change
    // without the screen showing it (Damage reports only what is visible), so no earlier
    // repaint can be trusted.
    bool deliverGrab(std::shared_ptr<VideoPayload> payload, MediaTime pts, const std::optional<CursorImage>& cursor,
                     std::optional<libav::PictureBuffer> scaledPicture, ShmSlotLease* slot = nullptr) {
        damagedRows_.clear();
        mustGrab_ = false;
        if (exclusion_) {
            for (const QRect& region : exclusion_->repaint(payload->data, payload->stride, area_)) {
                payload->changedRows.push_back(areaRows(region));
            }
        }
        keepCursorUnderlay(*payload, cursor);
        if (cursor) {
            blendCursor(payload->data, payload->stride, area_, *cursor);
            payload->changedRows.push_back(areaRows(cursorUnderlay_.rect));
        }
        lastCursor_ = cursor;
        if (payload->changedSinceSerial == 0) {
            payload->changedRows = {RowSpan{0, payload->height}};
        }
        payload->changedRows = joinRowSpans(std::move(payload->changedRows));
        if (xcb_connection_has_error(connection_.get())) {
            return reportConnectionLost();
        }
        if (slot) {
            slot->setContentSerial(payload->serial);
            noteRecentChange(*payload);
            lastGrab_ = payload;
        }
        if (scaledPicture) {
            payload = scaled(*payload, std::move(*scaledPicture));
        }
        lastPayload_ = payload;
        emitFrame(frame(std::move(payload), pts, configuration_.minimumFrameInterval, FrameStatus::complete));
        return true;
    }

    void emitFrame(const SampleBuffer& buffer) {
        ++(buffer.frameStatus() == FrameStatus::complete ? framesComplete_ : framesIdle_);
        if (late_) {
            ++ticksLate_;
        }
        if (onFrame_ && !stopRequested_) {
            onFrame_(buffer);
        }
    }

    // Notes damage inside the area that the last grab does not show yet.
    void readEvents() {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
            const auto event = ownedReply(raw);
            if ((event->response_type & 0x7F) != damageEvent_) {
                continue;  // errors of requests whose failure is handled where they are made
            }
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            const QRect damaged =
                QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height) & area_;
            if (damaged.isEmpty()) {
                continue;
            }
            // The event's sequence is the last request the server had carried out when it sent it:
            // damage from before a band's grab, inside that band, is in its picture. Any other
            // (later, or elsewhere: it may have come after the bands were chosen) is still to grab.
            const RowSpan rows = areaRows(damaged);
            const bool grabbedAlready =
                std::any_of(lastGrabbed_.begin(), lastGrabbed_.end(), [&](const GrabbedBand& grabbed) {
                    return static_cast<std::int32_t>(event->full_sequence - grabbed.sequence) < 0 &&
                           rows.top >= grabbed.rows.top && rows.end() <= grabbed.rows.end();
                });
            if (!grabbedAlready) {
                damagedRows_.push_back(rows);
                if (damagedRows_.size() > kMostDamagedSpansKept) {
                    damagedRows_ = joinRowSpans(std::move(damagedRows_), kBandJoinGapRows);
                }
            }
        }
    }

    // Remembers which rows the frame changed, so that a slot holding one of the recent frames can
    // be brought up to date by copying those only.
    void noteRecentChange(const VideoPayload& payload) {
        if (payload.changedSinceSerial == 0) {
            recentChanges_.clear();
        }
        recentChanges_.push_back({payload.serial, payload.changedRows});
        while (recentChanges_.size() > kRecentChangesKept) {
            recentChanges_.pop_front();
        }
    }

    bool touchesArea(const std::optional<CursorImage>& cursor) const {
        return cursor && cursor->rect.intersects(area_);
    }

    bool scalesFrames() const {
        const QSize output = configuration_.outputSize;
        return output.isValid() && !output.isEmpty() && output != area_.size();
    }

    std::optional<libav::PictureBuffer> acquireScaledPicture() {
        if (!scaledPictures_ || scaledPictures_->size() != configuration_.outputSize) {
            scaledPictures_ = std::make_shared<ScaledPicturePool>(configuration_.outputSize);
        }
        return scaledPictures_->acquire();
    }

    // The frame scaled into `picture` (memory of swscale's layout: lines longer than the picture,
    // room after the last), which the payload then holds; black when swscale cannot scale it.
    // When the frame scaled last is the one `source` differs from, only the rows that its changed
    // rows reach through the filter are scaled again, the rest copied from that frame, and the
    // scaled frame names those rows as changed since it: the writer then converts only them too.
    std::shared_ptr<VideoPayload> scaled(const VideoPayload& source, libav::PictureBuffer picture) {
        const std::uint8_t* const planes[] = {source.data, nullptr, nullptr, nullptr};
        const int strides[] = {source.stride, 0, 0, 0};
        const libav::SourcePicture from{planes, strides, source.width, source.height, AV_PIX_FMT_BGR0};
        auto target = std::make_shared<VideoPayload>();
        target->width = picture.width;
        target->height = picture.height;
        target->stride = picture.layout.strides[0];
        target->data = picture.plane(0);
        target->serial = VideoPayload::newSerial();
        const bool followsLastScaled = lastScaled_ && source.changedSinceSerial != 0 &&
                                       source.changedSinceSerial == lastScaledFrom_ &&
                                       lastScaled_->width == target->width && lastScaled_->height == target->height &&
                                       lastScaled_->stride == target->stride;
        bool scaledRows = false;
        if (followsLastScaled) {
            std::vector<RowSpan> rows = scaler_.targetRowsReached(from, picture, source.changedRows);
            int copied = 0;  // rows of the last frame up to here are in place
            rows.push_back({target->height, 0});
            for (const RowSpan& span : rows) {
                std::memcpy(target->data + static_cast<std::ptrdiff_t>(copied) * target->stride,
                            lastScaled_->data + static_cast<std::ptrdiff_t>(copied) * target->stride,
                            static_cast<std::size_t>(span.top - copied) * target->stride);
                copied = span.end();
            }
            rows.pop_back();
            if (scaler_.scaleRows(from, picture, rows)) {
                target->changedSinceSerial = lastScaled_->serial;
                target->changedRows = std::move(rows);
                scaledRows = true;
            }
        }
        if (!scaledRows) {
            if (!scaler_.scale(from, picture)) {
                std::memset(target->data, 0, static_cast<std::size_t>(target->stride) * target->height);
            }
            target->changedRows = {RowSpan{0, target->height}};
        }
        target->storage = std::move(picture.memory);
        lastScaled_ = target;
        lastScaledFrom_ = source.serial;
        return target;
    }

    // Clips the area to the root as it is now and sizes the slots for it.
    bool takeConfiguration(const GrabberConfiguration& configuration, QString* error) {
        const auto geometry =
            ownedReply(xcb_get_geometry_reply(connection_.get(), xcb_get_geometry(connection_.get(), root_), nullptr));
        const QRect rootRect = geometry ? QRect(0, 0, geometry->width, geometry->height) : QRect();
        const QRect area = configuration.sourceRect & rootRect;
        if (area.isEmpty()) {
            *error = QStringLiteral("The area to grab (%1, %2, %3×%4) is empty or off the screen")
                         .arg(configuration.sourceRect.x())
                         .arg(configuration.sourceRect.y())
                         .arg(configuration.sourceRect.width())
                         .arg(configuration.sourceRect.height());
            return false;
        }
        const auto slotBytes = static_cast<std::size_t>(area.width()) * area.height() * 4;
        if (useSharedMemory_ && (!pool_ || pool_->slotBytes() != slotBytes)) {
            auto pool = ShmPool::create(connection_.get(), slotBytes, kPoolSlotCount, error);
            if (!pool) {
                return false;
            }
            if (pool_) {
                pool_->detachFromServer(connection_.get());  // frames still out keep its memory
            }
            pool_ = std::move(pool);
        }
        configuration_ = configuration;
        area_ = area;
        return true;
    }

    bool reportConnectionLost() {
        if (!stopRequested_ && onError_) {
            onError_(QStringLiteral("The connection to the X display \"%1\" was lost").arg(displayText(displayName_)));
        }
        return false;
    }

    void finish() {
        if (!xcb_connection_has_error(connection_.get())) {
            if (exclusion_) {
                exclusion_->release();
            }
            if (damage_ != XCB_NONE) {
                xcb_damage_destroy(connection_.get(), damage_);
            }
            if (pool_) {
                pool_->detachFromServer(connection_.get());
            }
        }
        exclusion_.reset();
        lastPayload_.reset();
        lastScaled_.reset();
        lastGrab_.reset();
        pool_.reset();
        connection_.reset();
    }

    const QByteArray displayName_;
    const GrabMode mode_;
    const Logger logger_ = Logger::forCategory(QStringLiteral("ScreenGrabber"));
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> framesComplete_{0};
    std::atomic<std::uint64_t> framesIdle_{0};
    std::atomic<std::uint64_t> ticksSkippedPoolExhausted_{0};
    std::atomic<std::uint64_t> ticksLate_{0};
    std::atomic<std::uint64_t> ticksDropped_{0};
    std::atomic<std::uint64_t> rowsGrabbed_{0};
    std::mutex pendingMutex_;
    std::optional<GrabberConfiguration> pending_;  // guarded by pendingMutex_

    // Set up by connectAndPrepare() before the thread starts; then the thread's alone.
    FrameHandler onFrame_;
    ErrorHandler onError_;
    Connection connection_;
    xcb_window_t root_ = XCB_NONE;
    GrabberConfiguration configuration_;
    QRect area_;
    std::shared_ptr<ShmPool> pool_;
    std::unique_ptr<ExclusionRepaint> exclusion_;
    xcb_damage_damage_t damage_ = XCB_NONE;
    std::uint8_t damageEvent_ = 0;
    struct GrabbedBand {
        RowSpan rows;  // of the area
        std::uint32_t sequence = 0;
    };
    struct RecentChange {
        std::uint64_t serial = 0;
        std::vector<RowSpan> changedRows;  // since the frame before
    };
    struct CursorUnderlay {
        QRect rect;  // root coordinates, inside the area
        std::vector<std::uint8_t> pixels;
    };
    std::vector<GrabbedBand> lastGrabbed_;  // empty before the first grab
    std::vector<RowSpan> damagedRows_;      // of the area, not in any grab yet
    std::deque<RecentChange> recentChanges_;
    std::shared_ptr<VideoPayload> lastGrab_;  // the last complete frame's own slot (before scaling)
    CursorUnderlay cursorUnderlay_;           // what lastGrab_'s cursor covers
    bool mustGrab_ = true;                    // the first frame, and the first after a change of configuration
    bool grabFailureLogged_ = false;
    bool useSharedMemory_ = true;    // false: image requests (plain mode on a server without it)
    bool showsCursorImages_ = true;  // false: a plain grab on a server without XFixes 2
    std::optional<CursorImage> lastCursor_;
    std::shared_ptr<VideoPayload> lastPayload_;
    bool late_ = false;  // this tick is grabbed after the next one came
    std::shared_ptr<ScaledPicturePool> scaledPictures_;
    std::shared_ptr<VideoPayload> lastScaled_;  // the last scaled frame
    std::uint64_t lastScaledFrom_ = 0;          // the serial of the grab it was scaled from
    libav::PictureScaler scaler_{SWS_BICUBIC};
};

QString screenGrabbingUnsupportedReason(const QByteArray& displayName, GrabMode mode) {
    const DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        return QStringLiteral("Cannot connect to the X display \"%1\"").arg(displayText(displayName));
    }
    if (mode == GrabMode::plain) {
        return unsupportedPixelFormat(display.connection.get(), display.screen);
    }
    if (const QString missing = missingExtension(display.connection.get()); !missing.isEmpty()) {
        return missingExtensionText(missing);
    }
    return {};
}

bool supportsScreenGrabbing(const QByteArray& displayName, GrabMode mode) {
    return screenGrabbingUnsupportedReason(displayName, mode).isEmpty();
}

ScreenGrabber::ScreenGrabber(QByteArray displayName, GrabMode mode)
    : displayName_(std::move(displayName)), mode_(mode) {}

ScreenGrabber::~ScreenGrabber() { stop(); }

bool ScreenGrabber::start(const GrabberConfiguration& configuration, FrameHandler onFrame, ErrorHandler onError,
                          QString* error) {
    QString failure;
    if (isRunning()) {
        failure = QStringLiteral("The screen grabber is running already");
    } else {
        stop();
        auto worker = std::make_shared<Worker>(displayName_, mode_);
        if (worker->connectAndPrepare(configuration, &failure)) {
            worker->run(worker, std::move(onFrame), std::move(onError));
            worker_ = std::move(worker);
            return true;
        }
    }
    if (error) {
        *error = failure;
    }
    return false;
}

void ScreenGrabber::update(const GrabberConfiguration& configuration) {
    if (worker_) {
        worker_->update(configuration);
    }
}

void ScreenGrabber::stop() {
    if (worker_) {
        worker_->stop();
    }
}

bool ScreenGrabber::isRunning() const { return worker_ && worker_->isRunning(); }

QString ScreenGrabber::Statistics::summary() const {
    return QStringLiteral(
               "Screen grabs: %1 taken, %2 idle, %3 of them late, %4 ticks skipped with every slot held, %5 ticks "
               "dropped behind slow grabs, %6 rows grabbed")
        .arg(framesComplete)
        .arg(framesIdle)
        .arg(ticksLate)
        .arg(ticksSkippedPoolExhausted)
        .arg(ticksDropped)
        .arg(rowsGrabbed);
}

ScreenGrabber::Statistics ScreenGrabber::statistics() const { return worker_ ? worker_->statistics() : Statistics{}; }

}  // namespace plat::x11
