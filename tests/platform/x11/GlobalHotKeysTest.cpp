#include "platform/x11/GlobalHotKeys.h"

#include "XServerFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using plat::x11::GlobalHotKeys;
using plat::x11::HotKeyCombination;
using plat::x11::HotKeyState;
using tarvo::test::expectNothingWithin;
using tarvo::test::waitUntil;

constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kAltL = 0xffe9;
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kCapsLock = 0xffe5;
constexpr std::uint32_t kKeyV = 'v';

// Shift+Alt+V: the video shortcut's combination.
const HotKeyCombination kShiftAltV{KEY_V, Qt::ShiftModifier | Qt::AltModifier};
// X key code of V: the evdev code plus 8.
constexpr std::uint8_t kXKeycodeV = KEY_V + 8;
constexpr std::array<std::uint16_t, 4> kLockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                     XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Global hot keys on an X server of the test's own, driven by the user's keys through XTest.
class GlobalHotKeysTest : public tarvo::test::x11::PrivateXServerTest {
protected:
    void SetUp() override {
        PrivateXServerTest::SetUp();
        hotKeys = std::make_unique<GlobalHotKeys>(server.display());
        ASSERT_TRUE(hotKeys->isAvailable()) << qPrintable(hotKeys->unavailableReason());
    }

    std::unique_ptr<plat::x11::GlobalHotKey> registerCounting(const HotKeyCombination& combination) {
        return hotKeys->registerHotKey(
            combination, [this] { ++presses; }, [this] { ++releases; });
    }

    void pressShiftAltV() {
        ASSERT_TRUE(client.pressKey(kShiftL));
        ASSERT_TRUE(client.pressKey(kAltL));
        ASSERT_TRUE(client.pressKey(kKeyV));
    }
    // Lets go of the modifiers first, as people often do: the release still belongs to the press.
    void releaseShiftAltV() {
        ASSERT_TRUE(client.releaseKey(kAltL));
        ASSERT_TRUE(client.releaseKey(kShiftL));
        ASSERT_TRUE(client.releaseKey(kKeyV));
    }

    std::unique_ptr<GlobalHotKeys> hotKeys;
    int presses = 0;
    int releases = 0;
};

TEST_F(GlobalHotKeysTest, CombinationFiresItsPressThenItsReleaseOnce) {
    const auto hotKey = registerCounting(kShiftAltV);
    ASSERT_EQ(hotKey->state(), HotKeyState::active);

    pressShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    EXPECT_EQ(releases, 0) << "the release handler ran before the key was let go";

    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);

    // The same key without the modifiers, or with another set, is not the combination.
    ASSERT_TRUE(client.typeKey(kKeyV));
    ASSERT_TRUE(client.pressKey(kShiftL));
    ASSERT_TRUE(client.typeKey(kKeyV));
    ASSERT_TRUE(client.releaseKey(kShiftL));
    EXPECT_TRUE(expectNothingWithin([&] { return presses > 1 || releases > 1; }));
}

// The server repeats a held key; the repeats must neither press again nor release.
TEST_F(GlobalHotKeysTest, HeldCombinationReleasesOnceWhenLetGo) {
    const auto xkb = tarvo::test::x11::own(
        xcb_xkb_use_extension_reply(client.connection(), xcb_xkb_use_extension(client.connection(), 1, 0), nullptr));
    ASSERT_TRUE(xkb && xkb->supported);
    const auto controls = tarvo::test::x11::own(xcb_xkb_get_controls_reply(
        client.connection(), xcb_xkb_get_controls(client.connection(), XCB_XKB_ID_USE_CORE_KBD), nullptr));
    ASSERT_TRUE(controls);
    ASSERT_TRUE(controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS) << "the server repeats no key";
    ASSERT_TRUE(controls->perKeyRepeat[kXKeycodeV / 8] & (1 << (kXKeycodeV % 8))) << "the server does not repeat V";
    const auto heldFor =
        std::chrono::milliseconds(controls->repeatDelay + 3 * controls->repeatInterval) + tarvo::test::kSchedulingSlack;

    const auto hotKey = registerCounting(kShiftAltV);
    pressShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    // Held past the repeat delay and three repeats.
    EXPECT_TRUE(expectNothingWithin([&] { return presses > 1 || releases > 0; }, heldFor));

    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
    EXPECT_TRUE(expectNothingWithin([&] { return presses > 1 || releases > 1; }));
}

TEST_F(GlobalHotKeysTest, CombinationFiresWithNumLockAndCapsLockOn) {
    const auto hotKey = registerCounting(kShiftAltV);
    ASSERT_TRUE(client.typeKey(kNumLock));
    pressShiftAltV();
    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));

    ASSERT_TRUE(client.typeKey(kCapsLock));
    pressShiftAltV();
    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 2; }));
    EXPECT_EQ(presses, 2);
}

// Paused, the combination goes to the window with the keyboard, as if nothing were registered.
TEST_F(GlobalHotKeysTest, PausedCombinationReachesTheFocusedWindow) {
    const xcb_window_t window = client.showWindow(QRect(10, 10, 100, 100), 0x336699);
    const std::uint32_t keyEvents = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(client.connection(), window, XCB_CW_EVENT_MASK, &keyEvents);
    xcb_set_input_focus(client.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    client.sync();

    const auto hotKey = registerCounting(kShiftAltV);
    hotKey->setPaused(true);
    EXPECT_EQ(hotKey->state(), HotKeyState::paused);
    pressShiftAltV();
    releaseShiftAltV();

    bool windowGotV = false;
    ASSERT_TRUE(waitUntil([&] {
        while (auto event = tarvo::test::x11::own(xcb_poll_for_event(client.connection()))) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            windowGotV = windowGotV || ((event->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == kXKeycodeV);
        }
        return windowGotV;
    }));
    EXPECT_EQ(presses + releases, 0);

    // Resumed, it is ours again.
    hotKey->setPaused(false);
    EXPECT_EQ(hotKey->state(), HotKeyState::active);
    pressShiftAltV();
    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
}

// Another program holding the combination (even with only one lock state) makes it taken, and
// nothing of it is held; once that program lets go, a resume takes it.
TEST_F(GlobalHotKeysTest, CombinationHeldByAnotherProgramIsTaken) {
    const std::uint16_t shiftAlt = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
    xcb_grab_key(client.connection(), 0, client.root(), shiftAlt | XCB_MOD_MASK_2, kXKeycodeV, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    client.sync();

    EXPECT_TRUE(hotKeys->isTakenByAnotherProgram(kShiftAltV));
    const auto hotKey = registerCounting(kShiftAltV);
    EXPECT_EQ(hotKey->state(), HotKeyState::taken);
    // The other program's grab works as before: it gets the combination with Num Lock on.
    ASSERT_TRUE(client.typeKey(kNumLock));
    pressShiftAltV();
    releaseShiftAltV();
    EXPECT_TRUE(expectNothingWithin([&] { return presses + releases > 0; }));
    ASSERT_TRUE(client.typeKey(kNumLock));

    // Our probes and the refused registration left no grab behind: the other program can take
    // every lock state.
    xcb_ungrab_key(client.connection(), kXKeycodeV, client.root(), shiftAlt | XCB_MOD_MASK_2);
    hotKey->setPaused(true);
    for (const std::uint16_t variant : kLockVariants) {
        const auto error = tarvo::test::x11::own(xcb_request_check(
            client.connection(), xcb_grab_key_checked(client.connection(), 0, client.root(), shiftAlt | variant,
                                                      kXKeycodeV, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        EXPECT_FALSE(error) << "variant " << variant << " is still held";
        xcb_ungrab_key(client.connection(), kXKeycodeV, client.root(), shiftAlt | variant);
    }
    client.sync();

    EXPECT_FALSE(hotKeys->isTakenByAnotherProgram(kShiftAltV));
    hotKey->setPaused(false);
    EXPECT_EQ(hotKey->state(), HotKeyState::active);
    pressShiftAltV();
    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
}

// A registration gone lets the combination go; a handler may drop its own registration.
TEST_F(GlobalHotKeysTest, UnregisteringLetsTheCombinationGo) {
    std::unique_ptr<plat::x11::GlobalHotKey> hotKey;
    hotKey = hotKeys->registerHotKey(kShiftAltV, {}, [&] {
        ++releases;
        hotKey.reset();
    });
    pressShiftAltV();
    releaseShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
    EXPECT_FALSE(hotKey);
    EXPECT_FALSE(hotKeys->isTakenByAnotherProgram(kShiftAltV));
    pressShiftAltV();
    releaseShiftAltV();
    EXPECT_TRUE(expectNothingWithin([&] { return releases > 1; }));
}

// The X server going away ends every registration, and says so once.
TEST_F(GlobalHotKeysTest, LosingTheServerMakesEveryRegistrationUnavailable) {
    const auto hotKey = registerCounting(kShiftAltV);
    int announcements = 0;
    QObject::connect(hotKeys.get(), &GlobalHotKeys::statesChanged, [&] { ++announcements; });
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !hotKeys->isAvailable(); }));
    EXPECT_EQ(hotKey->state(), HotKeyState::unavailable);
    EXPECT_FALSE(hotKeys->unavailableReason().isEmpty());
    EXPECT_EQ(announcements, 1);
    // Pausing, resuming and letting go of a registration now touch nothing.
    hotKey->setPaused(true);
    hotKey->setPaused(false);
    EXPECT_EQ(hotKey->state(), HotKeyState::unavailable);
}

TEST(GlobalHotKeysSessionTest, WaylandSessionAndMissingDisplayAreUnavailable) {
    const struct {
        std::optional<QByteArray> waylandDisplay;
        std::optional<QByteArray> sessionType;
        std::optional<QByteArray> display;
    } cases[] = {
        {"wayland-0", std::nullopt, ":0"},
        {std::nullopt, "wayland", ":0"},
        {std::nullopt, "x11", std::nullopt},
    };
    for (const auto& c : cases) {
        tarvo::test::ScopedEnv env;
        env.set("WAYLAND_DISPLAY", c.waylandDisplay);
        env.set("XDG_SESSION_TYPE", c.sessionType);
        env.set("DISPLAY", c.display);
        GlobalHotKeys hotKeys;
        EXPECT_FALSE(hotKeys.isAvailable());
        EXPECT_FALSE(hotKeys.unavailableReason().isEmpty());
        const auto hotKey = hotKeys.registerHotKey(kShiftAltV, {}, {});
        EXPECT_EQ(hotKey->state(), HotKeyState::unavailable);
        EXPECT_FALSE(hotKeys.isTakenByAnotherProgram(kShiftAltV));
    }
}

}  // namespace
