#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace plat::x11 {

// Tells whenever the keyboard's modifier state changes, whichever window has the keyboard, from
// XKB state notifications on an X connection of its own. Only the modifier parts of the state are
// selected, so typing other keys wakes no one; nothing else does either. A connection of its own,
// because XKB's event selection is per client and Qt keeps its own on its connection.
//
// Without a connection or XKB it never tells (isWatching() is false). Lives on the thread that
// made it; its signal comes from that thread's event loop.
class ModifierWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the display named (empty: $DISPLAY).
    explicit ModifierWatcher(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~ModifierWatcher() override;

    bool isWatching() const;

signals:
    void modifiersChanged();

private:
    void readEvents();

    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
    std::uint8_t xkbEventBase_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace plat::x11
