// tarvo-test-scene: a plain X11 client for capture tests and benchmarks, in a process of its own
// so that recordings see it as another program's window.
//
//   tarvo-test-scene [--geometry WxH+X+Y | --fullscreen] [--title TEXT] [--color RRGGBB]
//                    [--rate HZ] [--barcode] [--motion]
//
// It opens one window filled with the colour, optionally repaints it HZ times a second with a
// frame counter drawn as a barcode (SceneBarcode.h) and moving content below it, prints
// "ready 0x<window id>" once the first picture is on screen and, on SIGTERM or SIGINT,
// "frames <painted> missed <ticks>" before it exits with status 0.
//
// The counter is the number of ticks since the first picture, not the number of pictures painted,
// so a capture can tell a late scene from a dropped frame. Every picture is painted into a pixmap
// and copied to the window with one request, so a grab never sees half of one.

#include "SceneBarcode.h"
#include "tests/support/x11/XClient.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace scene = tarvo::test::scene;

// A window side beyond this is refused: X keeps sizes in 16 bits, and no screen a test or the
// benchmark records is larger.
constexpr int kMaxSidePixels = 16384;
// A redraw rate beyond this is refused: more than any screen refreshes, so the scene can always
// keep up with what it claims to draw.
constexpr long kMaxRateHz = 240;

struct Options {
    bool fullscreen = false;
    int x = 0, y = 0, width = 640, height = 480;
    std::string title = "tarvo test scene";
    std::uint32_t rgb = 0x808080;
    int rate = 0;
    bool barcode = false;
    bool motion = false;
};

void printUsage() {
    std::fprintf(stderr,
                 "usage: tarvo-test-scene [--geometry WxH+X+Y | --fullscreen] [--title TEXT] [--color RRGGBB]\n"
                 "                        [--rate HZ] [--barcode] [--motion]\n");
}

bool parseGeometry(const char* text, Options& options) {
    int consumed = 0;
    if (std::sscanf(text, "%dx%d+%d+%d%n", &options.width, &options.height, &options.x, &options.y, &consumed) != 4 ||
        text[consumed] != '\0') {
        return false;
    }
    return options.width > 0 && options.height > 0 && options.width <= kMaxSidePixels &&
           options.height <= kMaxSidePixels && options.x >= 0 && options.y >= 0;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--fullscreen") {
            options.fullscreen = true;
        } else if (argument == "--barcode") {
            options.barcode = true;
        } else if (argument == "--motion") {
            options.motion = true;
        } else if (argument == "--geometry" && hasValue) {
            if (!parseGeometry(argv[++i], options)) return std::nullopt;
        } else if (argument == "--title" && hasValue) {
            options.title = argv[++i];
        } else if (argument == "--color" && hasValue) {
            const std::string value = argv[++i];
            char* end = nullptr;
            options.rgb = static_cast<std::uint32_t>(std::strtoul(value.c_str(), &end, 16));
            if (value.size() != 6 || *end != '\0') return std::nullopt;
        } else if (argument == "--rate" && hasValue) {
            char* end = nullptr;
            const long rate = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || rate < 0 || rate > kMaxRateHz) return std::nullopt;
            options.rate = static_cast<int>(rate);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

using tarvo::test::x11::own;
using tarvo::test::x11::XClient;

// Maps 0xRRGGBB onto a pixel of a true-colour visual, whatever its channel masks.
class PixelFormat {
public:
    explicit PixelFormat(const xcb_visualtype_t* visual)
        : red_(visual->red_mask), green_(visual->green_mask), blue_(visual->blue_mask) {}

    std::uint32_t pixel(std::uint32_t rgb) const {
        return place((rgb >> 16) & 0xff, red_) | place((rgb >> 8) & 0xff, green_) | place(rgb & 0xff, blue_);
    }

private:
    static std::uint32_t place(std::uint32_t value, std::uint32_t mask) {
        if (mask == 0) return 0;
        const int shift = __builtin_ctz(mask);
        const std::uint32_t maximum = mask >> shift;
        return ((value * maximum + 127) / 255) << shift;
    }
    std::uint32_t red_, green_, blue_;
};

const xcb_visualtype_t* findVisual(const xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) return visuals.data;
        }
    }
    return nullptr;
}

class Scene {
public:
    Scene(XClient& client, const Options& options)
        : client_(client),
          connection_(client.connection()),
          screen_(client.screen()),
          options_(options),
          format_(findVisual(screen_)) {
        if (options_.fullscreen) {
            options_.x = options_.y = 0;
            options_.width = screen_->width_in_pixels;
            options_.height = screen_->height_in_pixels;
        }
    }

    ~Scene() {
        if (gc_) xcb_free_gc(connection_, gc_);
        if (texture_) xcb_free_pixmap(connection_, texture_);
        if (pixmap_) xcb_free_pixmap(connection_, pixmap_);
        if (window_) xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    xcb_window_t window() const { return window_; }

    void create() {
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {format_.pixel(options_.rgb), XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root,
                          static_cast<std::int16_t>(options_.x), static_cast<std::int16_t>(options_.y),
                          static_cast<std::uint16_t>(options_.width), static_cast<std::uint16_t>(options_.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        setProperties();
        pixmap_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, pixmap_, window_,
                          static_cast<std::uint16_t>(options_.width), static_cast<std::uint16_t>(options_.height));
        gc_ = xcb_generate_id(connection_);
        const std::uint32_t gcValues[] = {0};
        xcb_create_gc(connection_, gc_, pixmap_, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
        if (options_.motion) createTexture();
        paint(0);
        xcb_map_window(connection_, window_);
        present();
    }

    // Paints the picture for tick `counter` into the back pixmap.
    void paint(std::uint32_t counter) {
        const int w = options_.width;
        const int h = options_.height;
        fill(options_.rgb, 0, 0, w, h);
        if (options_.motion) paintMotion(counter);
        if (options_.barcode) paintBarcode(counter);
    }

    void present() {
        xcb_copy_area(connection_, pixmap_, window_, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(options_.width),
                      static_cast<std::uint16_t>(options_.height));
        xcb_flush(connection_);
    }

private:
    void setProperties() {
        const auto& title = options_.title;
        client_.setTitle(window_, title);
        client_.setText(window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        client_.setClass(window_, "tarvo-test-scene", "TarvoTestScene");
        client_.setValues(window_, client_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                          {static_cast<std::uint32_t>(getpid())});
        // A window manager, where there is one, keeps the position and size asked for.
        std::vector<std::uint32_t> sizeHints(18);
        sizeHints[0] = 1U | 2U;  // user-specified position and size
        sizeHints[1] = static_cast<std::uint32_t>(options_.x);
        sizeHints[2] = static_cast<std::uint32_t>(options_.y);
        sizeHints[3] = static_cast<std::uint32_t>(options_.width);
        sizeHints[4] = static_cast<std::uint32_t>(options_.height);
        client_.setValues(window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, sizeHints);
        if (options_.fullscreen) {
            client_.setValues(window_, client_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                              {client_.atom("_NET_WM_STATE_FULLSCREEN")});
        }
    }

    void fill(std::uint32_t rgb, double x, double y, double width, double height) {
        const std::uint32_t foreground = format_.pixel(rgb);
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &foreground);
        const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                        static_cast<std::uint16_t>(std::max(1.0, width)),
                                        static_cast<std::uint16_t>(std::max(1.0, height))};
        xcb_poly_fill_rectangle(connection_, pixmap_, gc_, 1, &rectangle);
    }

    void paintBarcode(std::uint32_t counter) {
        const double w = options_.width;
        const double h = options_.height;
        const auto band = scene::barcodeBand(w, h);
        fill(0x808080, band.x, band.y, band.width, band.height);
        for (int i = 0; i < scene::kBlocks; ++i) {
            const bool white = i == 0 || (i >= 2 && scene::dataBlockIsWhite(counter, i - 2));
            const auto block = scene::blockRect(i, w, h);
            // Rounded edges, so that neighbouring blocks meet without seams.
            const double left = std::round(block.x);
            const double top = std::round(block.y);
            fill(white ? 0xffffff : 0x000000, left, top, std::round(block.x + block.width) - left,
                 std::round(block.y + block.height) - top);
        }
    }

    // A tile of random 4×4 blocks, uploaded once; scrolled every picture it gives the encoder
    // texture to search, not only flat colour. Only for the usual 32 bits per pixel.
    void createTexture() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        bool thirtyTwoBits = false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
            if (formats.data->depth == screen_->root_depth) thirtyTwoBits = formats.data->bits_per_pixel == 32;
        }
        if (!thirtyTwoBits) return;
        texture_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, texture_, window_, kTextureSize, kTextureSize);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kTextureSize) * kTextureSize);
        std::uint32_t state = 0x2545f491;
        std::vector<std::uint32_t> blockColours(static_cast<std::size_t>(kTextureSize / 4) * (kTextureSize / 4));
        for (auto& colour : blockColours) {
            state = state * 1664525U + 1013904223U;
            colour = format_.pixel(state >> 8);
        }
        for (int y = 0; y < kTextureSize; ++y) {
            for (int x = 0; x < kTextureSize; ++x) {
                const auto block =
                    static_cast<std::size_t>(y / 4) * (kTextureSize / 4) + static_cast<std::size_t>(x / 4);
                pixels[static_cast<std::size_t>(y) * kTextureSize + x] = blockColours[block];
            }
        }
        // In bands of rows, so that no request exceeds the core protocol's size (32 rows of 1 KiB
        // each, far below its 256 KiB).
        constexpr int rowsPerRequest = 32;
        for (int y = 0; y < kTextureSize; y += rowsPerRequest) {
            xcb_put_image(
                connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, gc_, kTextureSize, rowsPerRequest, 0,
                static_cast<std::int16_t>(y), 0, screen_->root_depth, kTextureSize * rowsPerRequest * 4,
                reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * kTextureSize));
        }
    }

    void paintTexture(std::uint32_t counter, double top, double height) {
        if (!texture_) return;
        const int w = options_.width;
        const int offsetX = static_cast<int>((counter * 7) % kTextureSize);
        const int offsetY = static_cast<int>((counter * 3) % kTextureSize);
        const int bottom = static_cast<int>(top + height);
        for (int y = static_cast<int>(top) - offsetY; y < bottom; y += kTextureSize) {
            for (int x = -offsetX; x < w; x += kTextureSize) {
                const int sourceY = std::max(0, static_cast<int>(top) - y);
                const int rows = std::min(kTextureSize - sourceY, bottom - (y + sourceY));
                if (rows <= 0) continue;
                xcb_copy_area(connection_, texture_, pixmap_, gc_, 0, static_cast<std::int16_t>(sourceY),
                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + sourceY), kTextureSize,
                              static_cast<std::uint16_t>(rows));
            }
        }
    }

    // Scrolling stripes, scrolling texture and bouncing boxes below the barcode band: real work for
    // an encoder and a change in every picture.
    void paintMotion(std::uint32_t counter) {
        static constexpr std::uint32_t palette[] = {0xd03030, 0x30a040, 0x3050d0, 0xe0c020, 0x9030b0, 0x20b0b0};
        const double w = options_.width;
        const double h = options_.height;
        const double top = scene::barcodeBand(w, h).height + h * 0.05;
        const double stripeWidth = w / 24;
        const double shift = std::fmod(counter * stripeWidth / 6, stripeWidth * 6);
        for (int i = -6; i < 25; ++i) {
            fill(palette[(i + 6) % 6], i * stripeWidth + shift, top, stripeWidth, h * 0.2);
        }
        paintTexture(counter, top + h * 0.22, h * 0.3);
        const double boxSize = std::min(w, h) * 0.12;
        for (int k = 0; k < 3; ++k) {
            const double travelX = w - boxSize;
            const double travelY = h - top - h * 0.25 - boxSize;
            const double phase = counter * (3.0 + 2 * k);
            const double x = std::abs(std::fmod(phase, 2 * travelX) - travelX);
            const double y = top + h * 0.25 + std::abs(std::fmod(phase * 0.7, 2 * travelY) - travelY);
            fill(palette[(counter / 15 + k) % 6], x, y, boxSize, boxSize);
        }
    }

    XClient& client_;
    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    Options options_;
    PixelFormat format_;
    xcb_window_t window_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_pixmap_t texture_ = 0;
    // The texture is a square of this many pixels a side, of random 4-pixel blocks: detail the
    // encoder must work for, tiled across the window, and small enough to upload once.
    static constexpr int kTextureSize = 256;
};

int stopSignalsFd() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

int tickTimerFd(int rate) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return fd;
    const long period = 1'000'000'000L / rate;
    itimerspec spec{};
    spec.it_interval.tv_sec = period / 1'000'000'000L;
    spec.it_interval.tv_nsec = period % 1'000'000'000L;
    spec.it_value = spec.it_interval;
    timerfd_settime(fd, 0, &spec, nullptr);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        printUsage();
        return 2;
    }
    const int signalFd = stopSignalsFd();
    XClient client;
    if (!client.isConnected()) {
        std::fprintf(stderr, "tarvo-test-scene: cannot reach the X server\n");
        return 1;
    }
    if (!findVisual(client.screen())) {
        std::fprintf(stderr, "tarvo-test-scene: the root visual is unknown\n");
        return 1;
    }
    xcb_connection_t* connection = client.connection();

    int status = 0;
    std::uint64_t painted = 1;
    std::uint64_t missed = 0;
    {
        Scene scene(client, *options);
        scene.create();
        client.sync();
        std::printf("ready 0x%x\n", scene.window());
        std::fflush(stdout);

        const int timerFd = options->rate > 0 ? tickTimerFd(options->rate) : -1;
        std::uint32_t counter = 0;
        std::vector<pollfd> fds = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (timerFd >= 0) fds.push_back({timerFd, POLLIN, 0});
        for (bool running = true; running;) {
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents) break;
            while (auto event = own(xcb_poll_for_event(connection))) {
                if ((event->response_type & 0x7f) == XCB_EXPOSE) scene.present();
            }
            if (xcb_connection_has_error(connection)) {
                std::fprintf(stderr, "tarvo-test-scene: lost the X server\n");
                status = 1;
                running = false;
            }
            std::uint64_t expirations = 0;
            if (timerFd >= 0 && fds[2].revents &&
                read(timerFd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0) {
                counter = static_cast<std::uint32_t>((counter + expirations) & scene::kCounterMask);
                missed += expirations - 1;
                scene.paint(counter);
                scene.present();
                ++painted;
            }
        }
        if (timerFd >= 0) close(timerFd);
    }
    std::printf("frames %llu missed %llu\n", static_cast<unsigned long long>(painted),
                static_cast<unsigned long long>(missed));
    std::fflush(stdout);
    return status;
}
