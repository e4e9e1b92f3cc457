#include "platform/x11/KeyboardLayout.h"

#include "XServerFixture.h"
#include "platform/x11/VirtualKeyCodes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace {

using plat::x11::KeyboardLayout;

// What the keys type in a layout compiled from the system's XKB data, by evdev code.
TEST(KeyboardLayoutTest, NamedLayoutsTypeTheirOwnCharacters) {
    const auto us = KeyboardLayout::fromNames(QStringLiteral("us"));
    const auto de = KeyboardLayout::fromNames(QStringLiteral("de"));
    ASSERT_TRUE(us && de);
    const struct {
        std::uint32_t evdevCode;
        const char* us;
        const char* de;
    } cases[] = {
        {KEY_Y, "y", "z"},
        {KEY_Z, "z", "y"},
        {KEY_C, "c", "c"},
        {KEY_SEMICOLON, ";", "ö"},
        {KEY_1, "1", "1"},
        // A dead key shows the accent it puts on the next letter.
        {KEY_GRAVE, "`", "^"},
        {KEY_EQUAL, "=", "´"},
        // Num Lock counts as on: the keypad types digits.
        {KEY_KP7, "7", "7"},
        // Keys that type no character show their name; control characters never show.
        {KEY_KPENTER, "KP_Enter", "KP_Enter"},
        {KEY_ESC, "Escape", "Escape"},
        {KEY_UP, "Up", "Up"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(us->keyText(c.evdevCode), QString::fromUtf8(c.us)) << c.evdevCode;
        EXPECT_EQ(de->keyText(c.evdevCode), QString::fromUtf8(c.de)) << c.evdevCode;
    }
    // A code beyond the keyboard names nothing.
    EXPECT_EQ(us->keyText(600), QString());
    EXPECT_FALSE(KeyboardLayout::fromNames(QStringLiteral("no-such-layout")));
    EXPECT_FALSE(us->followsDisplay());
}

TEST(KeyboardLayoutTest, VirtualKeyCodesNameKeysByPlace) {
    const struct {
        std::uint32_t virtualKey;
        std::optional<std::uint32_t> evdevCode;
    } cases[] = {
        {0, KEY_A},
        {8, KEY_C},
        {16, KEY_Y},
        {49, KEY_SPACE},
        {50, KEY_GRAVE},
        {10, KEY_102ND},
        {105, KEY_F13},
        {90, KEY_F20},
        {96, KEY_F5},
        {126, KEY_UP},
        {82, KEY_KP0},
        {114, KEY_INSERT},
        {55, KEY_LEFTMETA},
        // PC keys the ANSI codes leave out, past the last of them.
        {0x80, KEY_SYSRQ},
        {0x81, KEY_SCROLLLOCK},
        {0x82, KEY_PAUSE},
        // Unused codes, the Fn key and codes beyond the table name no key.
        {52, std::nullopt},
        {63, std::nullopt},
        {127, std::nullopt},
        {0x10000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::x11::evdevCodeForVirtualKey(c.virtualKey), c.evdevCode) << c.virtualKey;
        if (c.evdevCode) {
            EXPECT_EQ(plat::x11::virtualKeyForEvdevCode(*c.evdevCode), c.virtualKey) << c.virtualKey;
        }
    }
    EXPECT_EQ(plat::x11::virtualKeyForEvdevCode(KEY_RESERVED), std::nullopt);
    // Every code of the table maps back to itself.
    for (std::uint32_t code = 0; code < 0x100; ++code) {
        if (const auto evdev = plat::x11::evdevCodeForVirtualKey(code)) {
            EXPECT_EQ(plat::x11::virtualKeyForEvdevCode(*evdev), code) << code;
        }
    }
}

// The layout of an X server, followed when the user switches it.
TEST(KeyboardLayoutOnDisplayTest, FollowsTheServersLayout) {
    tarvo::test::x11::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    const auto setLayout = [&](const char* layout) {
        QProcess setxkbmap;
        setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), QString::fromLatin1(server.display()),
                                                      QString::fromLatin1(layout)});
        return setxkbmap.waitForFinished() && setxkbmap.exitStatus() == QProcess::NormalExit &&
               setxkbmap.exitCode() == 0;
    };
    ASSERT_TRUE(setLayout("us"));
    const auto layout = KeyboardLayout::forDisplay(server.display());
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->followsDisplay());
    EXPECT_EQ(layout->keyText(KEY_Y), QStringLiteral("y"));

    ASSERT_TRUE(setLayout("de"));
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return layout->keyText(KEY_Y) == QStringLiteral("z"); }));
    EXPECT_EQ(layout->keyText(KEY_SEMICOLON), QStringLiteral("ö"));

    ASSERT_TRUE(setLayout("us"));
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return layout->keyText(KEY_Y) == QStringLiteral("y"); }));
}

// Without a display the layout is the one the environment names.
TEST(KeyboardLayoutOnDisplayTest, WithoutADisplayTheNamedLayoutServes) {
    tarvo::test::ScopedEnv env("DISPLAY", std::nullopt);
    env.set("XKB_DEFAULT_LAYOUT", QByteArray("de"));
    const auto layout = KeyboardLayout::forDisplay();
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->followsDisplay());
    EXPECT_EQ(layout->keyText(KEY_Y), QStringLiteral("z"));

    // Without the system's XKB data nothing compiles: keys have no text, and nothing breaks.
    QTemporaryDir noData;
    env.set("XKB_CONFIG_ROOT", QFile::encodeName(noData.path()));
    env.set("HOME", QFile::encodeName(noData.path()));
    env.set("XDG_CONFIG_HOME", QFile::encodeName(noData.path()));
    const auto empty = KeyboardLayout::forDisplay();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->keyText(KEY_Y), QString());
    EXPECT_EQ(layout->keyText(0xFFFFFFFF), QString());
}

}  // namespace
