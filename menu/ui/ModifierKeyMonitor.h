#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace tarvo::menu {

// Tells the popover's views whether the Option key (Alt) is held down, so that the capture rows
// can offer their countdown variants while it is. One monitor per popover; only the main menu's
// follows the key, and only while it is shown: it reads the key again whenever the keyboard's
// modifiers change, and nothing wakes it in between. Main thread only.
class ModifierKeyMonitor : public QObject {
    Q_OBJECT
public:
    // Whether the key is down now (live: the popover need not have the keyboard).
    using KeyState = std::function<bool()>;
    // Calls its argument whenever the modifier keys change, for as long as the object it returns
    // lives.
    using KeyWatch = std::function<std::unique_ptr<QObject>(std::function<void()> changed)>;

    // Starts with the key's state now, not following it. Without a KeyState the X server is asked,
    // and without a KeyWatch too it tells of the changes; a KeyState without a KeyWatch is read only
    // when the monitor starts.
    explicit ModifierKeyMonitor(KeyState isOptionDown = {}, KeyWatch watch = {}, QObject* parent = nullptr);
    ~ModifierKeyMonitor() override;

    bool isOptionPressed() const { return isOptionPressed_; }
    bool isMonitoring() const { return monitoring_; }

    // Reads the key and follows it from now on; a second call changes nothing.
    void startMonitoring();
    // Stops following and reads as not pressed, even while the key is still held.
    void stopMonitoring();

signals:
    // Only when the value changes.
    void isOptionPressedChanged(bool pressed);

private:
    void read();
    void setOptionPressed(bool pressed);

    KeyState isOptionDown_;
    KeyWatch watch_;
    bool isOptionPressed_ = false;
    bool monitoring_ = false;
    std::unique_ptr<QObject> watching_;  // while monitoring, where there is a watch
};

}  // namespace tarvo::menu
