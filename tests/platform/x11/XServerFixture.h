#pragma once

// An Xvfb of a test's own, and a client connection that makes windows on it. Tests that change
// what the X server shows or holds use one, since the harness's display is shared with tests that
// run at the same time.

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::test::x11 {

class PrivateXServer {
public:
    // `extraArguments` go after the screen, e.g. {"-extension", "RANDR"}.
    explicit PrivateXServer(const QString& screen = QStringLiteral("320x240x24"),
                            const QStringList& extraArguments = {}) {
        int fds[2];
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || ::pipe(fds) != 0) {
            return;
        }
        // The write end stays open across exec, so the server writes its number into it.
        process_.setProgram(xvfb);
        process_.setArguments(QStringList{QStringLiteral("-displayfd"), QString::number(fds[1]),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          // Without it the server resets, refusing connections for a
                                          // moment, each time its last client leaves.
                                          QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          screen} +
                              extraArguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        ::close(fds[1]);
        QByteArray number;
        pollfd readEnd{fds[0], POLLIN, 0};
        while (::poll(&readEnd, 1, 10'000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number.append(c);
        }
        ::close(fds[0]);
        if (!number.isEmpty()) {
            display_ = ':' + number;
        }
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const QByteArray& display() const { return display_; }

    // Ends the server the way it cleans up after itself (its lock file and socket), so that a
    // server started later cannot trip over them.
    void stop() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    QByteArray display_;
};

// A client of the server that makes plain windows filled with one colour.
class XClient {
public:
    explicit XClient(const QByteArray& display) {
        connection_.reset(xcb_connect(display.constData(), nullptr));
        if (!xcb_connection_has_error(connection_.get())) {
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
        }
    }

    bool isConnected() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return screen_->root; }

    // An InputOutput window filled with `rgb` (0xRRGGBB) by the server itself, unmapped.
    xcb_window_t createWindow(const QRect& frame, std::uint32_t rgb, xcb_window_t parent = XCB_NONE,
                              bool overrideRedirect = false, std::uint16_t border = 0) {
        const xcb_window_t window = xcb_generate_id(connection());
        const std::uint32_t values[] = {rgb, rgb, overrideRedirect ? 1u : 0u};
        xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window, parent == XCB_NONE ? root() : parent,
                          static_cast<std::int16_t>(frame.x()), static_cast<std::int16_t>(frame.y()),
                          static_cast<std::uint16_t>(frame.width()), static_cast<std::uint16_t>(frame.height()), border,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return window;
    }

    // A mapped window of depth 32 (a translucent one) filled with `argb`, premultiplied; none when
    // the screen has no such visual.
    xcb_window_t showTranslucentWindow(const QRect& frame, std::uint32_t argb) {
        xcb_visualid_t visual = XCB_NONE;
        for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0 && visual == XCB_NONE;
             xcb_depth_next(&depths)) {
            if (depths.data->depth == 32 && depths.data->visuals_len > 0) {
                visual = xcb_depth_visuals(depths.data)[0].visual_id;
            }
        }
        if (visual == XCB_NONE) {
            return XCB_NONE;
        }
        const xcb_colormap_t colormap = xcb_generate_id(connection());
        xcb_create_colormap(connection(), XCB_COLORMAP_ALLOC_NONE, colormap, root(), visual);
        const xcb_window_t window = xcb_generate_id(connection());
        const std::uint32_t values[] = {argb, 0, colormap};
        xcb_create_window(connection(), 32, window, root(), static_cast<std::int16_t>(frame.x()),
                          static_cast<std::int16_t>(frame.y()), static_cast<std::uint16_t>(frame.width()),
                          static_cast<std::uint16_t>(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
        xcb_map_window(connection(), window);
        sync();
        return window;
    }

    xcb_window_t showWindow(const QRect& frame, std::uint32_t rgb, xcb_window_t parent = XCB_NONE) {
        const xcb_window_t window = createWindow(frame, rgb, parent);
        xcb_map_window(connection(), window);
        sync();
        return window;
    }

    xcb_atom_t atom(const char* name) {
        const auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
            xcb_intern_atom_reply(connection(),
                                  xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_NONE);
    }

    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
    }

    void setCardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::vector<std::uint32_t> values) {
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window, property, type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }

    // Returns once the server has carried out every request sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr)); }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_{nullptr, &xcb_disconnect};
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace tarvo::test::x11
