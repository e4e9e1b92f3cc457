#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

namespace plat::x11 {

// One monitor of the X screen as RandR reports it. `id` is the monitor's first output XID (stable
// while the output exists), `name` the output's name, which is what QScreen::name() answers, and
// `frame` the monitor's rectangle in root-window pixels (top-left origin). Points equal pixels
// unless Qt scales, which the capture layer undoes.
struct Display {
    std::uint32_t id = 0;
    QString name;
    QRect frame;
    bool isPrimary = false;
    bool operator==(const Display&) const = default;
};

// The monitors of the display (empty name: $DISPLAY), primary first. A server that reports no
// monitor gives the whole root as one display whose id is the root window's XID. No connection:
// an empty list.
std::vector<Display> displays(const QByteArray& displayName = {});

}  // namespace plat::x11
