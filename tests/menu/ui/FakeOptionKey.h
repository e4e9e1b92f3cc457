#pragma once

// The Option (Alt) key as a test holds it, for a ModifierKeyMonitor: its state, how often it was
// read, and the watches the monitor holds, which the test tells of each change.
#include "menu/ui/ModifierKeyMonitor.h"

#include <QObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo::test {

class FakeOptionKey {
public:
    menu::ModifierKeyMonitor::KeyState state() {
        return [this] {
            ++reads;
            return down;
        };
    }
    menu::ModifierKeyMonitor::KeyWatch watch() {
        return [this](std::function<void()> changed) -> std::unique_ptr<QObject> {
            return std::make_unique<Watch>(*this, std::move(changed));
        };
    }

    // Presses or lets go of the key (the same state: another modifier changed) and tells every
    // watch, as the X server tells of each change of the modifiers.
    void set(bool isDown) {
        down = isDown;
        for (Watch* watch : std::vector<Watch*>(watches_)) watch->changed();
    }
    int liveWatches() const { return static_cast<int>(watches_.size()); }

    bool down = false;
    int reads = 0;

private:
    struct Watch : QObject {
        Watch(FakeOptionKey& key, std::function<void()> changed) : key(key), changed(std::move(changed)) {
            key.watches_.push_back(this);
        }
        ~Watch() override { std::erase(key.watches_, this); }
        FakeOptionKey& key;
        std::function<void()> changed;
    };
    std::vector<Watch*> watches_;
};

}  // namespace tarvo::test
