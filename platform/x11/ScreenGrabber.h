#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace plat::x11 {

// What the grabber records, in root-window pixels.
struct GrabberConfiguration {
    QRect sourceRect;  // clipped to the root
    QSize outputSize;  // frames are scaled to it when it differs from sourceRect's size
    MediaTime minimumFrameInterval = MediaTime::make(1, 30);
    bool showsCursor = true;
    // Windows (root children, or any window inside one) left out of the picture: their rectangles
    // show what lies below them.
    std::set<std::uint32_t> excludedWindows;
    bool operator==(const GrabberConfiguration&) const = default;
};

// What a grabber may rely on.
// - tracked: MIT-SHM, XFixes (2 or later, for the cursor's image), Damage (idle frames) and
//   Composite (0.2 or later, for window pixmaps, so windows can be excluded) are all required.
// - plain: whatever the server offers: shared memory where it can attach it, else plain image
//   requests; the cursor where XFixes 2 is there; no Damage, so every frame is a complete grab;
//   no window exclusion (a configuration that excludes windows is refused).
enum class GrabMode { tracked, plain };

// Whether this X server offers what the grabber needs in `mode`.
bool supportsScreenGrabbing(const QByteArray& displayName = {}, GrabMode mode = GrabMode::tracked);
// Empty when it does; else why not, in words for the user (the display cannot be reached, or
// which extension it lacks).
QString screenGrabbingUnsupportedReason(const QByteArray& displayName = {}, GrabMode mode = GrabMode::tracked);

// Grabs an area of the X screen on a thread of its own ("screen-grab") with its own connection,
// once per minimum frame interval on the monotonic clock. A tick that passes while a grab (or the
// handler) still runs is grabbed as soon as it ends, a frame late, when a slot is free; when more
// than one passes meanwhile the others are dropped, so that grabs slower than the interval never
// build up a backlog (all counted). Every frame is a BGRX SampleBuffer stamped with HostClock at
// the grab, its duration the interval, carrying its frame status: complete when anything in the area changed
// (X Damage), the cursor moved or changed, or the configuration changed since the previous frame,
// and for the first frame; idle when nothing did. An idle frame needs no grab: it shares the
// previous complete frame's pixels, so it is a valid buffer, but only its time is new. A complete
// frame after the first is made from the previous one with only the damaged rows fetched from the
// server (none when only the cursor moved), and says which rows changed since it (VideoPayload's
// serial and changedRows). Pixels live in a pool of shared-memory slots (kPoolSlotCount); a frame
// keeps its slot until the last copy of it is gone (also after the grabber stopped), and a tick
// that finds every slot taken is skipped (counted, never blocking). A scaled frame has pixels of
// its own, from a pool of as many pictures that are held the same way; the grabber keeps the slot
// it was scaled from, the picture the next frame is made from. A scaled frame after the first is
// made from the last one: only the output rows that the changed rows reach through the scaling
// filter are scaled again, and it names those as its changed rows.
//
// Excluded windows are painted over with what lies below them, from the windows' Composite
// pixmaps: when no compositing manager runs, the grabber redirects the root's children
// automatically (the screen looks the same) until it stops. Where nothing lies below, the root's
// background shows as the desktop publishes it (_XROOTPMAP_ID), else, without a compositing
// manager, as the server paints it (read once a session), else black. Translucent windows
// are drawn as the screen shows them (blended by a compositing manager, copied by the server's own
// compositing). Window shapes are not taken into account.
//
// The screen must be 24- or 32-bit true colour at 32 bits a pixel (BGRX in memory); start() refuses
// any other. Call the methods from one thread at a time; stop() may also be called from a handler.
class ScreenGrabber {
public:
    using FrameHandler = std::function<void(const SampleBuffer&)>;   // on the grabber's thread
    using ErrorHandler = std::function<void(const QString& error)>;  // once, on the grabber's thread

    // Slots of the shared-memory pool: the last complete frame (which idle frames repeat), the one
    // being encoded and those waiting in the movie writer's queue take one each. Six keep up at
    // 30 fps with the encoder a few frames behind; more would only hold memory (8 MiB a slot at
    // 1920×1080), since a tick that finds none free is skipped rather than waited for.
    static constexpr int kPoolSlotCount = 6;

    struct Statistics {
        std::uint64_t framesComplete = 0;
        std::uint64_t framesIdle = 0;
        std::uint64_t ticksSkippedPoolExhausted = 0;
        // Frames (complete or idle) of ticks that passed while the grab before them (or the
        // handler) ran, each grabbed as soon as that ended, a frame late.
        std::uint64_t ticksLate = 0;
        // Ticks dropped because more than one passed during one grab: only the last of them is
        // grabbed late.
        std::uint64_t ticksDropped = 0;
        // Rows of the area fetched from the server: a frame where only part of the area changed
        // fetches those rows, one where only the cursor moved none.
        std::uint64_t rowsGrabbed = 0;
        // For the log, at the end of a recording: where the grabber lost ticks, if it did.
        QString summary() const;
    };

    explicit ScreenGrabber(QByteArray displayName = {}, GrabMode mode = GrabMode::tracked);
    ~ScreenGrabber();  // stops
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Connects, checks the extensions and the pixel format, and starts the thread. False with
    // `error` set when the display cannot be reached, an extension is missing, the pixel format
    // is not BGRX, shared memory cannot be set up, the area is empty, or it is running already.
    bool start(const GrabberConfiguration& configuration, FrameHandler onFrame, ErrorHandler onError, QString* error);
    // Takes effect at the next tick, whose frame is complete. An area that is empty or off the
    // screen is refused (logged) and the previous configuration stays.
    void update(const GrabberConfiguration& configuration);
    // Joins the thread; no handler runs after it returns. Safe to call more than once. From a
    // handler it lets the thread end once the handler returns.
    void stop();
    bool isRunning() const;
    Statistics statistics() const;

private:
    class Worker;
    QByteArray displayName_;
    GrabMode mode_;
    // Shared with the thread it runs, so that a stop from one of the handlers (on that thread)
    // lets the thread finish on its own.
    std::shared_ptr<Worker> worker_;
};

}  // namespace plat::x11
