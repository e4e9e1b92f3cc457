#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace plat::x11 {

// Follows, on an X connection of its own, what the overlay windows must react to: a compositing
// manager starting or stopping (the owner of _NET_WM_CM_S<n>, through XFixes selection events) and
// top-level windows being mapped, unmapped or restacked (SubstructureNotify on the root window). A connection
// of its own, because an event mask is per client: selecting SubstructureNotify on Qt's connection
// would change the mask Qt keeps on the root and hand Qt's event handling every top-level's
// ConfigureNotify, which it does not expect there.
//
// Lives on the thread that made it; its signals come from that thread's event loop.
class DesktopWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the display named (empty: $DISPLAY). Without a connection it reports no compositing
    // manager, no windows and no changes.
    explicit DesktopWatcher(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~DesktopWatcher() override;

    bool isConnected() const;
    bool isCompositingManagerRunning() const { return compositing_; }
    // The viewable top-level windows, bottom to top, as the server has them now.
    std::vector<std::uint32_t> viewableTopLevels();

signals:
    void compositingManagerChanged(bool running);
    // A top-level window was mapped, moved in the stacking order or reconfigured.
    void topLevelsRestacked();
    // What the top-level windows cover changed: one was mapped, unmapped, destroyed, moved in the
    // stacking order or reconfigured.
    void topLevelsChanged();

private:
    void readEvents();
    // Events xcb queued while it waited for a reply are not announced by the socket again.
    void readQueuedEventsSoon();

    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
    std::uint32_t root_ = 0;
    std::uint8_t selectionEventBase_ = 0;
    bool hasSelectionEvents_ = false;
    bool compositing_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace plat::x11
