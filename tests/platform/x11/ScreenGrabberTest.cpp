#include "platform/x11/ScreenGrabber.h"

#include "XServerFixture.h"
#include "tests/support/StopProcess.h"
#include "tests/support/Wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace plat {
// Failure messages name the status.
void PrintTo(FrameStatus status, std::ostream* out) {
    static const char* const names[] = {"complete", "idle", "blank", "suspended", "started", "stopped"};
    *out << names[static_cast<int>(status)];
}
}  // namespace plat

namespace {

using plat::FrameStatus;
using plat::HostClock;
using plat::MediaTime;
using plat::RowSpan;
using plat::SampleBuffer;
using plat::x11::GrabberConfiguration;
using plat::x11::ScreenGrabber;
using tarvo::test::waitUntil;
using tarvo::test::x11::own;
using tarvo::test::x11::PrivateXServer;
using tarvo::test::x11::PrivateXServerTest;
using namespace std::chrono_literals;

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kBlack = 0x000000;

// A frame as it arrived, with its pixels copied: the grabber's slots are few and a test must not
// hold them (except where it means to).
struct Frame {
    std::optional<FrameStatus> status;
    bool valid = false;
    MediaTime pts;
    MediaTime duration;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xXXRRGGBB, row by row
    std::uint64_t serial = 0;
    std::uint64_t changedSinceSerial = 0;
    std::vector<plat::RowSpan> changedRows;

    std::uint32_t rgb(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

Frame copyOf(const SampleBuffer& buffer) {
    Frame frame;
    frame.valid = buffer.isValid();
    frame.pts = buffer.presentationTime();
    frame.duration = buffer.duration();
    frame.status = buffer.frameStatus();
    if (const auto& video = buffer.video()) {
        frame.width = video->width;
        frame.height = video->height;
        frame.serial = video->serial;
        frame.changedSinceSerial = video->changedSinceSerial;
        frame.changedRows = video->changedRows;
        frame.pixels.resize(static_cast<std::size_t>(video->width) * video->height);
        for (int y = 0; y < video->height; ++y) {
            std::memcpy(frame.pixels.data() + static_cast<std::size_t>(y) * video->width,
                        video->data + static_cast<std::size_t>(y) * video->stride,
                        static_cast<std::size_t>(video->width) * 4);
        }
    }
    return frame;
}

std::size_t distinctPixels(const std::vector<SampleBuffer>& buffers) {
    std::set<const std::uint8_t*> pixels;
    for (const SampleBuffer& buffer : buffers) pixels.insert(buffer.video()->data);
    return pixels.size();
}

// Collects frames and errors from the grabber's thread.
class Collector {
public:
    ScreenGrabber::FrameHandler frameHandler() {
        return [this](const SampleBuffer& buffer) {
            Frame frame = copyOf(buffer);
            std::lock_guard lock(mutex_);
            if (keepBuffers_) {
                held_.push_back(buffer);
            }
            frames_.push_back(std::move(frame));
            changed_.notify_all();
        };
    }
    ScreenGrabber::ErrorHandler errorHandler() {
        return [this](const QString& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
            changed_.notify_all();
        };
    }

    // The frames that arrived after the first `skip`, once `done` holds for them (or the time ran out).
    std::vector<Frame> waitFor(std::size_t skip, const std::function<bool(const std::vector<Frame>&)>& done,
                               std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex_);
        std::vector<Frame> after;
        changed_.wait_for(lock, timeout, [&] {
            after.assign(frames_.begin() + static_cast<std::ptrdiff_t>(std::min(skip, frames_.size())), frames_.end());
            return done(after);
        });
        return after;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    std::vector<QString> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    bool waitForError(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !errors_.empty(); });
    }
    void keepBuffers(bool keep) {
        std::lock_guard lock(mutex_);
        keepBuffers_ = keep;
    }
    // How many pool slots the held frames keep: idle frames share the last complete frame's.
    std::size_t heldSlots() {
        std::lock_guard lock(mutex_);
        return distinctPixels(held_);
    }
    std::vector<SampleBuffer> takeHeldBuffers() {
        std::lock_guard lock(mutex_);
        return std::exchange(held_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<QString> errors_;
    std::vector<SampleBuffer> held_;
    bool keepBuffers_ = false;
};

auto atLeast(std::size_t n) {
    return [n](const std::vector<Frame>& frames) { return frames.size() >= n; };
}

auto firstComplete() {
    return [](const std::vector<Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(),
                           [](const Frame& f) { return f.status == FrameStatus::complete; });
    };
}

const Frame* lastComplete(const std::vector<Frame>& frames) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->status == FrameStatus::complete) return &*it;
    }
    return nullptr;
}

class ScreenGrabberTest : public PrivateXServerTest {
protected:
    void SetUp() override {
        PrivateXServerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // A black root, so that "nothing below" has one known colour.
        const std::uint32_t black[] = {0};
        xcb_change_window_attributes(client.connection(), client.root(), XCB_CW_BACK_PIXEL, black);
        xcb_clear_area(client.connection(), 0, client.root(), 0, 0, 0, 0);
        client.sync();
    }

    GrabberConfiguration configuration(const QRect& source, bool showsCursor = false) {
        GrabberConfiguration result;
        result.sourceRect = source;
        result.outputSize = source.size();
        result.showsCursor = showsCursor;
        return result;
    }

    void start(const GrabberConfiguration& configuration) {
        QString error;
        ASSERT_TRUE(grabber.start(configuration, collector.frameHandler(), collector.errorHandler(), &error))
            << error.toStdString();
    }

    void warpPointer(int x, int y) {
        xcb_warp_pointer(client.connection(), XCB_NONE, client.root(), 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        client.sync();
    }

    Collector collector;
    ScreenGrabber grabber{server.display()};
};

TEST_F(ScreenGrabberTest, FramesAreCompleteOnlyWhenTheAreaChanged) {
    client.showWindow(QRect(40, 30, 100, 80), kRed);
    const MediaTime before = HostClock::shared().now();
    start(configuration(QRect(20, 10, 200, 150)));

    const std::vector<Frame> first = collector.waitFor(0, atLeast(6));
    ASSERT_GE(first.size(), 6u);
    // The very first frame is complete and shows the window where it is, relative to the area.
    ASSERT_EQ(first[0].status, FrameStatus::complete);
    ASSERT_EQ(first[0].width, 200);
    ASSERT_EQ(first[0].height, 150);
    EXPECT_EQ(first[0].rgb(20, 20), kRed);
    EXPECT_EQ(first[0].rgb(20 + 99, 20 + 79), kRed);
    EXPECT_EQ(first[0].rgb(19, 20), kBlack);
    EXPECT_EQ(first[0].rgb(20 + 100, 20), kBlack);
    // Nothing changed: idle frames, still valid buffers, on the monotonic clock one interval apart.
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].status, FrameStatus::idle) << "frame " << i;
        EXPECT_TRUE(first[i].valid);
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].duration, MediaTime::make(1, 30));
        EXPECT_GT(first[i].pts, i == 0 ? before : first[i - 1].pts);
        EXPECT_LT(first[i].pts, HostClock::shared().now());
    }

    // A change outside the area keeps the frames idle; one inside makes the next frame complete.
    std::size_t seen = collector.count();
    client.showWindow(QRect(250, 200, 40, 30), kGreen);
    const std::vector<Frame> outside = collector.waitFor(seen, atLeast(4));
    for (const Frame& frame : outside) EXPECT_EQ(frame.status, FrameStatus::idle);

    seen = collector.count();
    client.showWindow(QRect(100, 100, 30, 30), kBlue);
    const std::vector<Frame> inside = collector.waitFor(seen, firstComplete());
    const Frame* changed = lastComplete(inside);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->rgb(80 + 5, 90 + 5), kBlue);
    EXPECT_EQ(changed->rgb(20, 20), kRed);
    // …and then idle again.
    seen = collector.count();
    const std::vector<Frame> settled = collector.waitFor(seen, atLeast(3));
    for (const Frame& frame : settled) EXPECT_EQ(frame.status, FrameStatus::idle);

    const ScreenGrabber::Statistics statistics = grabber.statistics();
    EXPECT_GE(statistics.framesComplete, 2u);
    EXPECT_GE(statistics.framesIdle, 10u);
    EXPECT_EQ(statistics.ticksSkippedPoolExhausted, 0u);
}

TEST_F(ScreenGrabberTest, BlendsTheCursorAtItsHotSpotAndCountsItsMovesAsChange) {
    client.showWindow(QRect(0, 0, 320, 240), kBlue);
    warpPointer(100, 80);
    // XFixes answers only a client that told it its version first.
    own(xcb_xfixes_query_version_reply(client.connection(), xcb_xfixes_query_version(client.connection(), 5, 0),
                                       nullptr));
    const auto cursor = own(xcb_xfixes_get_cursor_image_reply(
        client.connection(), xcb_xfixes_get_cursor_image(client.connection()), nullptr));
    ASSERT_TRUE(cursor);
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    const QRect area(50, 40, 150, 120);

    // Where the cursor's image is opaque, the frame shows it; where it is clear, the window.
    const auto expectCursorAt = [&](const Frame& frame, int pointerX, int pointerY) {
        int opaque = 0;
        for (int y = 0; y < cursor->height; ++y) {
            for (int x = 0; x < cursor->width; ++x) {
                const std::uint32_t argb = image[y * cursor->width + x];
                const int fx = pointerX - cursor->xhot + x - area.x();
                const int fy = pointerY - cursor->yhot + y - area.y();
                if ((argb >> 24) == 0xFF) {
                    ++opaque;
                    EXPECT_EQ(frame.rgb(fx, fy), argb & 0xFFFFFF) << "at " << x << "," << y;
                } else if ((argb >> 24) == 0) {
                    EXPECT_EQ(frame.rgb(fx, fy), kBlue) << "at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(opaque, 0);
    };

    start(configuration(area, true));
    std::vector<Frame> frames = collector.waitFor(0, atLeast(3));
    ASSERT_GE(frames.size(), 3u);
    ASSERT_EQ(frames[0].status, FrameStatus::complete);
    expectCursorAt(frames[0], 100, 80);
    EXPECT_EQ(frames[1].status, FrameStatus::idle);

    // A move with nothing else changing gives a complete frame with the cursor in its new place,
    // made from the last frame without asking the server for any of the area.
    const std::uint64_t rowsGrabbed = grabber.statistics().rowsGrabbed;
    EXPECT_EQ(rowsGrabbed, static_cast<std::uint64_t>(area.height()));
    std::size_t seen = collector.count();
    warpPointer(140, 110);
    frames = collector.waitFor(seen, firstComplete());
    const Frame* moved = lastComplete(frames);
    ASSERT_NE(moved, nullptr);
    expectCursorAt(*moved, 140, 110);
    EXPECT_EQ(moved->rgb(100 - area.x(), 80 - area.y()), kBlue);
    EXPECT_EQ(grabber.statistics().rowsGrabbed, rowsGrabbed);

    // Without the cursor the same place shows the window only.
    seen = collector.count();
    GrabberConfiguration hidden = configuration(area, false);
    grabber.update(hidden);
    frames = collector.waitFor(seen, firstComplete());
    const Frame* plain = lastComplete(frames);
    ASSERT_NE(plain, nullptr);
    for (const std::uint32_t pixel : plain->pixels) ASSERT_EQ(pixel & 0xFFFFFF, kBlue);
}

TEST_F(ScreenGrabberTest, AnExcludedWindowShowsWhatLiesBelowWhileWindowsAboveItStay) {
    const QRect below(20, 20, 160, 100);
    client.showWindow(below, kRed);
    // The excluded window is a frame around a client; it is named by its client, as the engine
    // knows its own windows.
    const QRect excludedFrame(60, 40, 100, 120);
    const xcb_window_t frame = client.createWindow(excludedFrame, kGreen);
    const xcb_window_t inner = client.showWindow(QRect(0, 10, 100, 110), kGreen, frame);
    client.map(frame);
    const QRect camera(130, 30, 60, 40);
    client.showWindow(camera, kBlue);

    const QRect area(0, 0, 240, 200);
    GrabberConfiguration config = configuration(area);
    config.excludedWindows = {inner};
    start(config);
    std::vector<Frame> frames = collector.waitFor(0, atLeast(2));
    ASSERT_FALSE(frames.empty());
    const Frame& shot = frames[0];
    ASSERT_EQ(shot.status, FrameStatus::complete);

    for (int y = excludedFrame.top(); y <= excludedFrame.bottom(); ++y) {
        for (int x = excludedFrame.left(); x <= excludedFrame.right(); ++x) {
            const std::uint32_t expected = camera.contains(x, y) ? kBlue : below.contains(x, y) ? kRed : kBlack;
            ASSERT_EQ(shot.rgb(x, y), expected) << "at " << x << "," << y;
        }
    }
    EXPECT_EQ(frames[1].status, FrameStatus::idle);

    // Dropping the exclusion brings the window back at the next frame.
    const std::size_t seen = collector.count();
    config.excludedWindows.clear();
    grabber.update(config);
    frames = collector.waitFor(seen, firstComplete());
    const Frame* back = lastComplete(frames);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rgb(100, 100), kGreen);
    EXPECT_EQ(back->rgb(150, 50), kBlue);
}

// A small window repainting part by part, fast enough that its drawing races the grabs, with the
// pointer moving over it and an excluded window beside it: the grabber fetches only the damaged
// rows, and once the screen is still its picture is the one a whole grab of the same screen shows.
TEST_F(ScreenGrabberTest, PartialGrabsEndOnTheSamePictureAsAWholeGrab) {
    client.showWindow(QRect(0, 0, 320, 240), kBlue);
    const QRect terminalRect(40, 60, 160, 96);
    const xcb_window_t terminal = client.showWindow(terminalRect, kRed);
    const xcb_window_t excluded = client.showWindow(QRect(220, 20, 60, 200), kGreen);
    const QRect area(0, 0, 320, 240);
    GrabberConfiguration config = configuration(area, true);
    config.excludedWindows = {excluded};
    warpPointer(10, 10);
    start(config);
    ASSERT_FALSE(collector.waitFor(0, firstComplete()).empty());

    std::uint32_t colour = 0x102030;
    for (int round = 0; round < 60; ++round) {
        colour = colour * 1103515245u + 12345u;
        const std::uint32_t pixel[] = {colour & 0xFFFFFF};
        xcb_change_window_attributes(client.connection(), terminal, XCB_CW_BACK_PIXEL, pixel);
        const int line = (round * 7) % 12;  // twelve lines of eight rows
        xcb_clear_area(client.connection(), 0, terminal, static_cast<std::int16_t>((round * 13) % 120),
                       static_cast<std::int16_t>(line * 8), 40, 8);
        if (round % 5 == 0) {
            warpPointer(40 + round * 2, 60 + round);
        } else if (round % 3 == 0) {
            client.sync();
        } else {
            xcb_flush(client.connection());
        }
        if (round % 10 == 0) {
            const std::size_t seen = collector.count();
            collector.waitFor(seen, atLeast(1));  // let a tick fall between the drawings
        }
    }
    client.sync();
    // Still: three idle frames in a row after the drawing ended.
    const std::size_t drawn = collector.count();
    const std::vector<Frame> settled = collector.waitFor(drawn, [](const std::vector<Frame>& frames) {
        return frames.size() >= 3 && std::all_of(frames.end() - 3, frames.end(),
                                                 [](const Frame& frame) { return frame.status == FrameStatus::idle; });
    });
    ASSERT_GE(settled.size(), 3u);
    const std::vector<Frame> all = collector.waitFor(0, atLeast(1));
    const Frame* partial = lastComplete(all);
    ASSERT_NE(partial, nullptr);
    const ScreenGrabber::Statistics statistics = grabber.statistics();
    grabber.stop();
    EXPECT_LT(statistics.rowsGrabbed, statistics.framesComplete * static_cast<std::uint64_t>(area.height()) / 2);

    Collector wholeCollector;
    ScreenGrabber whole{server.display()};
    QString error;
    ASSERT_TRUE(whole.start(config, wholeCollector.frameHandler(), wholeCollector.errorHandler(), &error))
        << error.toStdString();
    const std::vector<Frame> reference = wholeCollector.waitFor(0, firstComplete());
    ASSERT_FALSE(reference.empty());
    whole.stop();
    ASSERT_EQ(reference[0].pixels.size(), partial->pixels.size());
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            ASSERT_EQ(partial->rgb(x, y), reference[0].rgb(x, y)) << "at " << x << "," << y;
        }
    }
    EXPECT_EQ(partial->rgb(250, 100), kBlue);  // the excluded window stays out
}

// Drawings that land while the grabber chooses its bands or grabs them are grabbed at a later
// tick: after every burst of drawing, once the screen is still, each line shows its last colour.
TEST_F(ScreenGrabberTest, DamageDuringAGrabIsNeverLost) {
    constexpr int kLines = 30;
    constexpr int kLineRows = 8;
    const QRect area(0, 0, 16, kLines * kLineRows);
    const xcb_window_t window = client.showWindow(area, kBlack);
    // With the cursor, every tick asks for it before grabbing: a round trip for drawings to land in
    // after the tick chose its bands. The pointer itself stays outside the area.
    GrabberConfiguration config = configuration(area, true);
    config.minimumFrameInterval = MediaTime::make(1, 500);  // many grabs for the drawings to race
    warpPointer(200, 100);
    start(config);
    ASSERT_FALSE(collector.waitFor(0, firstComplete()).empty());

    std::vector<std::uint32_t> colours(kLines, kBlack);
    std::uint32_t seed = 27;
    for (int burst = 0; burst < 60; ++burst) {
        const std::size_t before = collector.count();
        for (int i = 0; i < kLines; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int line = static_cast<int>((seed >> 8) % kLines);
            colours[line] = (seed >> 4) & 0xFFFFFF;
            const std::uint32_t pixel[] = {colours[line]};
            xcb_change_window_attributes(client.connection(), window, XCB_CW_BACK_PIXEL, pixel);
            xcb_clear_area(client.connection(), 0, window, 0, static_cast<std::int16_t>(line * kLineRows), 16,
                           kLineRows);
            client.sync();
        }
        const std::size_t drawn = collector.count() - before;
        const std::vector<Frame> settled = collector.waitFor(before, [drawn](const std::vector<Frame>& frames) {
            return frames.size() >= drawn + 5 && std::all_of(frames.end() - 5, frames.end(), [](const Frame& frame) {
                       return frame.status == FrameStatus::idle;
                   });
        });
        const Frame* last = lastComplete(settled);
        ASSERT_NE(last, nullptr);
        for (int line = 0; line < kLines; ++line) {
            ASSERT_EQ(last->rgb(5, line * kLineRows + 3), colours[line]) << "burst " << burst << ", line " << line;
        }
    }
}

// A tick that passes while the frame before it is still being made (here its handler takes that
// long, as a slow grab would) is grabbed as soon as that ends, a frame late, not lost; when two
// pass, the first is dropped rather than both grabbed behind each other; and when the frames
// waiting for the writer hold every slot, the late tick is skipped like any other.
TEST_F(ScreenGrabberTest, ATickMissedDuringAGrabIsGrabbedLateWhileThereIsRoom) {
    client.showWindow(QRect(0, 0, 320, 240), kBlue);
    // Long enough that the machine's own delays stay well inside a tick.
    const MediaTime interval = MediaTime::make(1, 4);
    const auto intervalSpan = std::chrono::milliseconds(250);
    struct Case {
        const char* name;
        double stallIntervals;  // how long the stalled frame's handler takes
        bool holdEverySlot;
        std::uint64_t late;
        std::uint64_t dropped;
        bool skipped;
    };
    const Case cases[] = {
        {"one tick passes", 1.25, false, 1, 0, false},
        {"two ticks pass", 2.25, false, 1, 1, false},
        {"every slot held", 1.25, true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector frames;
        frames.keepBuffers(c.holdEverySlot);
        ScreenGrabber slowGrabber(server.display());
        // Every frame moves the pointer, so every tick has something to grab; the frame that
        // takes the last free slot (or, with slots to spare, the third) stalls.
        const std::size_t stalledFrame = c.holdEverySlot ? ScreenGrabber::kPoolSlotCount : 3;
        std::size_t delivered = 0;
        MediaTime stallEnd = MediaTime::invalid();
        std::mutex stallMutex;
        ScreenGrabber::FrameHandler collect = frames.frameHandler();
        const auto handler = [&](const SampleBuffer& buffer) {
            collect(buffer);
            ++delivered;
            warpPointer(8 + int(delivered % 40), 8 + int(delivered % 30));
            if (delivered == stalledFrame) {
                // Not a wait for anything: the pause is the slow frame handler the case is about,
                // held for a set number of intervals so that that many ticks pass during it.
                std::this_thread::sleep_for(
                    std::chrono::duration_cast<std::chrono::milliseconds>(intervalSpan * c.stallIntervals));
                std::lock_guard lock(stallMutex);
                stallEnd = HostClock::shared().now();
            }
        };
        GrabberConfiguration config = configuration(QRect(0, 0, 64, 48), true);
        config.minimumFrameInterval = interval;
        QString error;
        ASSERT_TRUE(slowGrabber.start(config, handler, frames.errorHandler(), &error)) << error.toStdString();
        const auto stalled = [&] {
            std::lock_guard lock(stallMutex);
            return stallEnd.isValid();
        };
        ASSERT_TRUE(waitUntil(stalled));
        if (c.skipped) {
            ASSERT_TRUE(waitUntil([&] { return slowGrabber.statistics().ticksSkippedPoolExhausted > 0; }));
        } else {
            const std::vector<Frame> after = frames.waitFor(stalledFrame, atLeast(1));
            ASSERT_FALSE(after.empty());
            // Grabbed as soon as the stall ended, not at the next tick (three quarters of one later).
            EXPECT_EQ(after.front().status, FrameStatus::complete);
            EXPECT_GE(after.front().pts, stallEnd);
            EXPECT_LT(after.front().pts, stallEnd + MediaTime::make(1, 8));
        }
        slowGrabber.stop();
        const ScreenGrabber::Statistics statistics = slowGrabber.statistics();
        EXPECT_EQ(statistics.ticksLate, c.late);
        EXPECT_EQ(statistics.ticksDropped, c.dropped);
        if (!c.skipped) {
            EXPECT_EQ(statistics.ticksSkippedPoolExhausted, 0u);
        }
    }
}

TEST_F(ScreenGrabberTest, ExclusionTakenDuringTheRecordingRepaintsWhatWasCovered) {
    client.showWindow(QRect(0, 0, 200, 150), kRed);
    client.showWindow(QRect(50, 40, 60, 50), kGreen);
    // Covers part of the green window and, beyond it, part of the red one.
    const xcb_window_t excluded = client.showWindow(QRect(90, 70, 50, 40), kBlue);
    const QRect area(0, 0, 200, 150);
    start(configuration(area));
    ASSERT_FALSE(collector.waitFor(0, atLeast(1)).empty());

    const std::size_t seen = collector.count();
    GrabberConfiguration config = configuration(area);
    config.excludedWindows = {excluded};
    grabber.update(config);
    const std::vector<Frame> frames = collector.waitFor(seen, firstComplete());
    const Frame* shot = lastComplete(frames);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->rgb(95, 75), kGreen);
    EXPECT_EQ(shot->rgb(120, 100), kRed);
}

TEST_F(ScreenGrabberTest, ATranslucentWindowAboveAnExcludedOneLooksAlikeInsideAndOutsideIt) {
    client.showWindow(QRect(0, 0, 200, 150), kRed);
    const xcb_window_t excluded = client.showWindow(QRect(40, 40, 60, 60), kGreen);
    // Half-transparent dark blue, half inside the excluded rectangle and half outside it.
    ASSERT_NE(client.showTranslucentWindow(QRect(80, 50, 80, 40), 0x80000080), XCB_NONE);
    GrabberConfiguration config = configuration(QRect(0, 0, 200, 150));
    config.excludedWindows = {excluded};
    start(config);
    const std::vector<Frame> frames = collector.waitFor(0, atLeast(1));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].rgb(90, 60), frames[0].rgb(130, 60));
    EXPECT_EQ(frames[0].rgb(50, 50), kRed);
}

// The desktop as a recording under our overlays must show it: a background a desktop set (a small
// tile repeated over the root or one colour, published under the property the case names, or under
// none), with and without a compositing manager, under a wholly transparent overlay of ours that the
// recording leaves out, as the overlays are over the recorded area.
enum class RootBackground { black, tile, pixel };

struct BackgroundCase {
    const char* name;
    RootBackground background;
    const char* property;  // where the tile is published; none: the root's background only
    bool compositor;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << c.name; }

class ScreenGrabberBackgroundTest : public ScreenGrabberTest, public testing::WithParamInterface<BackgroundCase> {
protected:
    void TearDown() override {
        tarvo::test::stopProcess(compositor);
        ScreenGrabberTest::TearDown();
    }

    // A 16 × 16 tile of four colours, the root's background and, when named, published as a pixmap.
    void setTiledBackground(const char* property) {
        xcb_connection_t* connection = client.connection();
        const xcb_pixmap_t tile = xcb_generate_id(connection);
        xcb_create_pixmap(connection, client.screen()->root_depth, tile, client.root(), 16, 16);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, tile, 0, nullptr);
        const std::uint32_t colours[] = {0x336699, 0xCC9933, 0x44AA55, 0xEEEEEE};
        for (int i = 0; i < 4; ++i) {
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colours[i]);
            const xcb_rectangle_t quarter{static_cast<std::int16_t>(i % 2 * 8), static_cast<std::int16_t>(i / 2 * 8), 8,
                                          8};
            xcb_poly_fill_rectangle(connection, tile, gc, 1, &quarter);
        }
        xcb_free_gc(connection, gc);
        xcb_change_window_attributes(connection, client.root(), XCB_CW_BACK_PIXMAP, &tile);
        if (property) client.setValues(client.root(), client.atom(property), XCB_ATOM_PIXMAP, {tile});
        xcb_clear_area(connection, 0, client.root(), 0, 0, 0, 0);
        client.sync();
    }

    // One colour, as the root's background pixel, as a setter that publishes nothing leaves it.
    void setPixelBackground(std::uint32_t colour) {
        xcb_change_window_attributes(client.connection(), client.root(), XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(client.connection(), 0, client.root(), 0, 0, 0, 0);
        client.sync();
    }

    int rootChildren() {
        const auto tree =
            own(xcb_query_tree_reply(client.connection(), xcb_query_tree(client.connection(), client.root()), nullptr));
        return tree ? xcb_query_tree_children_length(tree.get()) : -1;
    }

    bool startCompositor() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
        compositor.setProcessEnvironment(environment);
        compositor.setProgram(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")));
        compositor.start();
        const xcb_atom_t selection = client.atom("_NET_WM_CM_S0");
        return compositor.waitForStarted() && waitUntil([&] {
                   const auto owner = own(xcb_get_selection_owner_reply(
                       client.connection(), xcb_get_selection_owner(client.connection(), selection), nullptr));
                   return owner && owner->owner != XCB_NONE;
               });
    }

    std::vector<std::uint32_t> screen(const QRect& rect) {
        const auto image = own(xcb_get_image_reply(
            client.connection(),
            xcb_get_image(client.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, client.root(),
                          static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u),
            nullptr));
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(rect.width()) * rect.height());
        if (image && xcb_get_image_data_length(image.get()) >= static_cast<int>(pixels.size() * 4)) {
            std::memcpy(pixels.data(), xcb_get_image_data(image.get()), pixels.size() * 4);
        }
        for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
        return pixels;
    }

    QProcess compositor;
};

TEST_P(ScreenGrabberBackgroundTest, TheBareDesktopUnderAnExcludedOverlayRecordsAsTheScreenShowsIt) {
    const BackgroundCase& c = GetParam();
    if (c.background == RootBackground::tile) {
        setTiledBackground(c.property);
    } else if (c.background == RootBackground::pixel) {
        setPixelBackground(0x3a6ea5);
    }
    if (c.compositor) {
        ASSERT_TRUE(startCompositor());
    }
    client.showWindow(QRect(120, 20, 60, 40), kRed);
    const QRect area(0, 0, 200, 150);
    // What the user sees: once the compositing manager painted the desktop and the window.
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::uint32_t> now = screen(area);
        const bool settled = now == seen && now[5 * area.width() + 5] != kBlack && now[30 * area.width() + 150] == kRed;
        seen = now;
        return settled;
    })) << "the desktop never showed its background";

    const xcb_window_t overlay = client.showTranslucentWindow(QRect(0, 0, 320, 240), 0x00000000);
    ASSERT_NE(overlay, XCB_NONE);
    GrabberConfiguration config = configuration(area);
    config.excludedWindows = {overlay};
    if (c.background != RootBackground::black) {
        // An opaque window of ours above the overlay, as the control bar is: what it hides comes
        // from the background alone.
        config.excludedWindows.insert(client.showWindow(QRect(20, 100, 60, 30), kGreen));
    }
    const int children = rootChildren();
    start(config);
    // Pixels unlike the screen's (beyond what rounding leaves), and the first of them in words.
    const auto differences = [&](const Frame& shot) {
        int differing = 0;
        QString first;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const std::uint32_t got = shot.rgb(x, y);
                const std::uint32_t want = seen[static_cast<std::size_t>(y) * area.width() + x];
                const auto channel = [](std::uint32_t pixel, int shift) {
                    return static_cast<int>(pixel >> shift & 0xFF);
                };
                const bool near = std::abs(channel(got, 0) - channel(want, 0)) <= 2 &&
                                  std::abs(channel(got, 8) - channel(want, 8)) <= 2 &&
                                  std::abs(channel(got, 16) - channel(want, 16)) <= 2;
                if (!near && differing++ == 0) {
                    first = QStringLiteral("at %1,%2 %3 instead of %4")
                                .arg(x)
                                .arg(y)
                                .arg(got, 6, 16, QLatin1Char('0'))
                                .arg(want, 6, 16, QLatin1Char('0'));
                }
            }
        }
        return std::pair{differing, first};
    };
    // A compositing manager repaints once our windows are mapped; the recording follows it.
    const std::vector<Frame> frames = collector.waitFor(0, [&](const std::vector<Frame>& got) {
        const Frame* last = lastComplete(got);
        return last && differences(*last).first == 0;
    });
    const Frame* shot = lastComplete(frames);
    ASSERT_NE(shot, nullptr);
    const auto [differing, first] = differences(*shot);
    EXPECT_EQ(differing, 0) << "first " << first.toStdString();
    // Reading the background left no window behind.
    EXPECT_EQ(rootChildren(), children);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ScreenGrabberBackgroundTest,
    testing::Values(BackgroundCase{"RootPixmapProperty", RootBackground::tile, "_XROOTPMAP_ID", false},
                    BackgroundCase{"SetRootProperty", RootBackground::tile, "ESETROOT_PMAP_ID", false},
                    BackgroundCase{"SetRootIdentifier", RootBackground::tile, "_XSETROOT_ID", false},
                    BackgroundCase{"UnpublishedTile", RootBackground::tile, nullptr, false},
                    BackgroundCase{"UnpublishedPixel", RootBackground::pixel, nullptr, false},
                    BackgroundCase{"RootPixmapPropertyComposited", RootBackground::tile, "_XROOTPMAP_ID", true},
                    BackgroundCase{"NothingPublishedComposited", RootBackground::black, nullptr, true}),
    [](const testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenGrabberTest, ScalesToTheOutputSize) {
    client.showWindow(QRect(0, 0, 160, 240), kRed);
    client.showWindow(QRect(160, 0, 160, 240), kBlue);
    GrabberConfiguration config = configuration(QRect(0, 0, 320, 240));
    config.outputSize = QSize(80, 60);
    start(config);
    const std::vector<Frame> frames = collector.waitFor(0, atLeast(2));
    ASSERT_GE(frames.size(), 2u);
    ASSERT_EQ(frames[0].width, 80);
    ASSERT_EQ(frames[0].height, 60);
    EXPECT_EQ(frames[0].rgb(10, 30), kRed);
    EXPECT_EQ(frames[0].rgb(70, 30), kBlue);
    // An idle frame has the output's size too.
    EXPECT_EQ(frames[1].status, FrameStatus::idle);
    EXPECT_EQ(frames[1].width, 80);

    // Another area of another size, unscaled, from the next frame on.
    const std::size_t seen = collector.count();
    config.sourceRect = QRect(150, 10, 170, 230);
    config.outputSize = config.sourceRect.size();
    grabber.update(config);
    const std::vector<Frame> moved = collector.waitFor(seen, firstComplete());
    const Frame* shot = lastComplete(moved);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->width, 170);
    ASSERT_EQ(shot->height, 230);
    EXPECT_EQ(shot->rgb(9, 0), kRed);
    EXPECT_EQ(shot->rgb(10, 0), kBlue);
    EXPECT_EQ(shot->rgb(169, 229), kBlue);
}

// Scaled frames of widths where swscale's vector code writes past a line exactly as long as the
// picture, and of others, are whole to their last column and row.
TEST_F(ScreenGrabberTest, ScaledFramesOfAnyWidthAreWhole) {
    client.showWindow(QRect(0, 0, 160, 240), kRed);
    client.showWindow(QRect(160, 0, 160, 240), kBlue);
    GrabberConfiguration config = configuration(QRect(0, 0, 320, 240));
    config.outputSize = QSize(600, 300);
    start(config);
    for (const QSize output : {QSize(600, 300), QSize(598, 33), QSize(17, 301), QSize(1000, 2), QSize(4095, 30)}) {
        SCOPED_TRACE(testing::PrintToString(std::pair{output.width(), output.height()}));
        const std::size_t seen = collector.count();
        config.outputSize = output;
        grabber.update(config);
        const std::vector<Frame> frames = collector.waitFor(seen, [output](const std::vector<Frame>& arrived) {
            return std::any_of(arrived.begin(), arrived.end(), [output](const Frame& frame) {
                return frame.status == FrameStatus::complete && QSize(frame.width, frame.height) == output;
            });
        });
        const auto shot = std::find_if(frames.begin(), frames.end(), [output](const Frame& frame) {
            return frame.status == FrameStatus::complete && QSize(frame.width, frame.height) == output;
        });
        ASSERT_NE(shot, frames.end());
        EXPECT_TRUE(shot->valid);
        const int last = output.width() - 1;
        for (const int y : {0, output.height() - 1}) {
            EXPECT_EQ(shot->rgb(0, y), kRed);
            EXPECT_EQ(shot->rgb(last, y), kBlue);
        }
    }
}

// A 2560 × 1440 screen recorded at 1920 × 1080: a frame where a band of rows changed is scaled
// only where that band reaches, names just those output rows as changed since the frame before,
// and is the picture a whole scale of the same screen makes.
TEST(ScreenGrabberScalingTest, AChangedBandIsScaledAloneAndNamedAsTheChangedRows) {
    const PrivateXServer server(QStringLiteral("2560x1440x24"));
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    tarvo::test::x11::XClient client(server.display());
    ASSERT_TRUE(client.isConnected());
    // Edges all over the screen, so that a row scaled from the wrong source rows shows.
    for (int i = 0; i < 16; ++i) {
        client.showWindow(QRect(i * 150, i * 85, 300, 170), 0x101010u * std::uint32_t(i) + 0x3070B0u);
    }
    client.sync();
    GrabberConfiguration config;
    config.sourceRect = QRect(0, 0, 2560, 1440);
    config.outputSize = QSize(1920, 1080);
    config.showsCursor = false;
    const auto startGrabber = [&config](ScreenGrabber& grabber, Collector& collector) {
        QString error;
        return grabber.start(config, collector.frameHandler(), collector.errorHandler(), &error);
    };
    Collector collector;
    ScreenGrabber grabber(server.display());
    ASSERT_TRUE(startGrabber(grabber, collector));
    ASSERT_NE(lastComplete(collector.waitFor(0, firstComplete())), nullptr);

    struct Band {
        const char* name;
        QRect rect;
    };
    const Band bands[] = {
        {"top edge", QRect(0, 0, 2560, 40)},
        {"middle", QRect(0, 600, 2560, 100)},
        {"one row", QRect(300, 717, 1000, 1)},
        {"bottom edge", QRect(0, 1400, 2560, 40)},
    };
    std::uint32_t colour = 0xE0A040;
    for (const Band& band : bands) {
        SCOPED_TRACE(band.name);
        const std::size_t seen = collector.count();
        client.showWindow(band.rect, colour += 0x0A1420);
        // The change and then idle frames: nothing more is coming.
        const std::vector<Frame> frames = collector.waitFor(seen, [](const std::vector<Frame>& arrived) {
            const auto complete = std::find_if(arrived.begin(), arrived.end(),
                                               [](const Frame& f) { return f.status == FrameStatus::complete; });
            return complete != arrived.end() && arrived.end() - complete > 3 &&
                   std::all_of(complete + 1, arrived.end(),
                               [](const Frame& f) { return f.status == FrameStatus::idle; });
        });
        const Frame* shot = lastComplete(frames);
        ASSERT_NE(shot, nullptr);
        ASSERT_NE(shot->changedSinceSerial, 0u);
        // The band's rows at three quarters, as far as the bicubic filter reaches and a few more.
        constexpr int kLeeway = 6;
        int changed = 0;
        for (const RowSpan& rows : shot->changedRows) {
            EXPECT_GE(rows.top, band.rect.top() * 3 / 4 - kLeeway);
            EXPECT_LE(rows.end(), (band.rect.bottom() + 1) * 3 / 4 + kLeeway);
            changed += rows.count;
        }
        EXPECT_GT(changed, 0);

        // A grabber started now scales the same screen whole.
        Collector wholeCollector;
        ScreenGrabber whole(server.display());
        ASSERT_TRUE(startGrabber(whole, wholeCollector));
        const std::vector<Frame> wholeFrames = wholeCollector.waitFor(0, firstComplete());
        const Frame* reference = lastComplete(wholeFrames);
        ASSERT_NE(reference, nullptr);
        ASSERT_EQ(reference->changedSinceSerial, 0u);
        ASSERT_EQ(reference->pixels.size(), shot->pixels.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < shot->pixels.size(); ++i) {
            for (const int shift : {0, 8, 16}) {
                const int ours = int(shot->pixels[i] >> shift & 0xFF);
                const int theirs = int(reference->pixels[i] >> shift & 0xFF);
                if (std::abs(ours - theirs) > 1) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(ScreenGrabberTest, HeldFramesKeepTheirSlotsAndPixelsBeyondTheGrabber) {
    client.showWindow(QRect(0, 0, 320, 240), kRed);
    collector.keepBuffers(true);
    start(configuration(QRect(0, 0, 64, 48), true));
    // Each move of the pointer makes the next frame complete, in a slot of its own; with every
    // frame held the pool runs dry, and from then on each tick finds no slot for the move that
    // is still pending.
    const auto poolIsDry = [&] {
        return collector.heldSlots() >= std::size_t(ScreenGrabber::kPoolSlotCount) &&
               grabber.statistics().ticksSkippedPoolExhausted >= 3;
    };
    for (int move = 0; move < 100 && !poolIsDry(); ++move) {
        const std::size_t seen = collector.count();
        const std::uint64_t skipped = grabber.statistics().ticksSkippedPoolExhausted;
        warpPointer(10 + move % 40, 10 + move % 30);
        ASSERT_TRUE(waitUntil(
            [&] { return collector.count() > seen || grabber.statistics().ticksSkippedPoolExhausted > skipped; }));
    }
    ASSERT_TRUE(waitUntil(poolIsDry));
    // The held frames hold every slot: the grabber skips ticks rather than waiting or reusing a slot.
    std::vector<SampleBuffer> held = collector.takeHeldBuffers();
    EXPECT_EQ(distinctPixels(held), std::size_t(ScreenGrabber::kPoolSlotCount));
    ASSERT_FALSE(held.empty());
    const SampleBuffer kept = held.front();
    ASSERT_TRUE(kept.isValid());
    const auto pixelsOf = [](const SampleBuffer& buffer) {
        const auto& video = *buffer.video();
        return std::vector<std::uint8_t>(video.data,
                                         video.data + static_cast<std::size_t>(video.stride) * video.height);
    };
    const std::vector<std::uint8_t> keptPixels = pixelsOf(kept);

    // Letting go of the others lets frames through again, without touching the one still held.
    collector.keepBuffers(false);
    held.clear();
    const std::size_t seen = collector.count();
    warpPointer(60, 45);
    EXPECT_FALSE(collector.waitFor(seen, firstComplete()).empty());
    EXPECT_EQ(pixelsOf(kept), keptPixels);

    // A frame still held after the grabber is gone keeps its pixels.
    grabber.stop();
    EXPECT_EQ(pixelsOf(kept), keptPixels);
}

TEST_F(ScreenGrabberTest, ALostServerIsReportedOnce) {
    // The handler stops the grabber from the grabber's own thread, as an owner reacting at once would.
    const ScreenGrabber::ErrorHandler report = collector.errorHandler();
    QString error;
    ASSERT_TRUE(grabber.start(
        configuration(QRect(0, 0, 100, 100)), collector.frameHandler(),
        [&](const QString& text) {
            report(text);
            grabber.stop();
        },
        &error));
    ASSERT_FALSE(collector.waitFor(0, atLeast(1)).empty());
    server.stop();
    ASSERT_TRUE(collector.waitForError());
    // The handler stopped the grabber; once its thread has ended no handler can run any more.
    ASSERT_TRUE(waitUntil([&] { return !grabber.isRunning(); }));
    ASSERT_EQ(collector.errors().size(), 1u);
    EXPECT_TRUE(collector.errors().front().contains(QString::fromLatin1(server.display())))
        << collector.errors().front().toStdString();
    EXPECT_FALSE(grabber.isRunning());
    grabber.stop();
}

TEST(ScreenGrabberStartTest, FailsClearlyWhenItCannotGrab) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    EXPECT_TRUE(plat::x11::supportsScreenGrabbing(server.display()));
    EXPECT_FALSE(plat::x11::supportsScreenGrabbing(":987654"));

    struct Case {
        const char* name;
        QByteArray display;
        QRect source;
        QString errorMentions;
    };
    const std::vector<Case> cases{
        {"unreachable display", ":987654", QRect(0, 0, 10, 10), QStringLiteral(":987654")},
        {"area off the screen", server.display(), QRect(400, 300, 10, 10), QStringLiteral("off the screen")},
        {"empty area", server.display(), QRect(0, 0, 0, 10), QStringLiteral("empty")},
    };
    for (const Case& c : cases) {
        ScreenGrabber grabber(c.display);
        GrabberConfiguration config;
        config.sourceRect = c.source;
        config.outputSize = c.source.size();
        QString error;
        bool called = false;
        EXPECT_FALSE(grabber.start(
            config, [&](const SampleBuffer&) { called = true; }, [&](const QString&) { called = true; }, &error))
            << c.name;
        EXPECT_TRUE(error.contains(c.errorMentions)) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(grabber.isRunning()) << c.name;
        grabber.stop();
        EXPECT_FALSE(called) << c.name;
    }
}

TEST(ScreenGrabberStartTest, RefusesAScreenThatIsNotThirtyTwoBitsAPixel) {
    PrivateXServer server(QStringLiteral("64x48x16"));
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    ScreenGrabber grabber(server.display());
    GrabberConfiguration config;
    config.sourceRect = QRect(0, 0, 64, 48);
    QString error;
    EXPECT_FALSE(grabber.start(config, {}, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("pixel format"))) << error.toStdString();
}

}  // namespace
