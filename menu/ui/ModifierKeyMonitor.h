#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

namespace tarvo::menu {

// Tells the popover's views whether the Option key (Alt) is held down, so that the capture rows
// can offer their countdown variants while it is. One monitor per popover; only the main menu's
// polls, and only while it is shown. Main thread only.
class ModifierKeyMonitor : public QObject {
    Q_OBJECT
public:
    // A poll every 1/30 s: a press shows within one frame of a 30 Hz refresh.
    static constexpr std::chrono::milliseconds kPollInterval{33};

    // Whether the key is down now (live: the popover need not have the keyboard).
    using KeyState = std::function<bool()>;

    // Starts with the key's state now, not polling. Without a KeyState, the X server is asked.
    explicit ModifierKeyMonitor(KeyState isOptionDown = {}, QObject* parent = nullptr);

    bool isOptionPressed() const { return isOptionPressed_; }
    bool isMonitoring() const { return pollingTimer_ != nullptr; }

    // Polls from now on; a second call changes nothing.
    void startMonitoring();
    // Stops polling and reads as not pressed, even while the key is still held.
    void stopMonitoring();

signals:
    // Only when the value changes.
    void isOptionPressedChanged(bool pressed);

private:
    void poll();
    void setOptionPressed(bool pressed);

    KeyState isOptionDown_;
    bool isOptionPressed_ = false;
    QTimer* pollingTimer_ = nullptr;  // a child while polling, else none
};

}  // namespace tarvo::menu
