/*
 * Drives a capture shortcut from end to end: key presses sent by an X client reach a grab held by
 * GlobalHotKeys, the model answers with a capture URL, and a fake Tarvo Video notes the call in a
 * file that the tests read back. The server, the program identity and the signed install have to
 * be ready before a test makes its model. Starting the application takes time, so tests wait for a
 * call to appear, or watch for a while that none does.
 */
#include "menu/shell/HotKeyModel.h"

#include "shared/BuildText.h"
#include "shared/ProgramIdentity.h"
#include "tarvo/BuildInfo.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;
using tarvo::test::FakeApp;

// X keysyms, the form in which the test client takes keys; a letter's keysym equals its Latin-1
// code, so the tests pass 'v' or 'k' as they are.
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kAltL = 0xffe9;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kPrint = 0xff61;
constexpr std::uint32_t kScrollLock = 0xff14;
constexpr std::uint32_t kPause = 0xff13;

// The shortcuts of a development build of Tarvo Menu on an X server of the test's own, with a
// fake Tarvo Video installed (signed with the build's key) to receive the capture.
class HotKeyCaptureTest : public tarvo::test::x11::PrivateXServerTest {
protected:
    void SetUp() override {
        PrivateXServerTest::SetUp();
        // Set before the install and the model are made, and cleared in TearDown, because it is
        // state of the whole process and would carry over into the next test.
        tarvo::initializeProgramIdentity(QStringLiteral("com.tarvo.menu.dev"));
        tarvo::test::SignedInstallOptions options;
        options.folderName = QStringLiteral("video");
        const auto copy = tarvo::test::makeSignedInstall(xdg.dataHome(), kVideoBusName, FakeApp::builtExecutable(),
                                                         tarvo::test::TestKeyPair::buildKey(), options);
        ASSERT_TRUE(FakeApp::writeConfigBeside(copy.executable, {kVideoBusName, record(), {}, {}, 60000}));
        hotKeys = std::make_unique<plat::x11::GlobalHotKeys>(server.display());
        ASSERT_TRUE(hotKeys->isAvailable());
    }

    void TearDown() override {
        FakeApp::terminateOwner(kVideoBusName);
        tarvo::initializeProgramIdentity(std::nullopt);
    }

    std::unique_ptr<HotKeyModel> makeModel() {
        auto dependencies = HotKeyModel::Dependencies::standard();
        // Only the hot keys differ from the standard dependencies. The pointer does not own them:
        // the fixture does, and the tests' models are locals that go before it.
        dependencies.hotKeys = hotKeys.get();
        return std::make_unique<HotKeyModel>(std::move(dependencies));
    }

    QString record() const { return scratch.filePath(QStringLiteral("video.jsonl")); }

    void typeWith(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key) {
        // The modifiers have to be down while the key is typed, or the server would see the bare
        // key and match no grab.
        for (const std::uint32_t modifier : modifiers) ASSERT_TRUE(client.pressKey(modifier));
        ASSERT_TRUE(client.typeKey(key));
        for (const std::uint32_t modifier : modifiers) ASSERT_TRUE(client.releaseKey(modifier));
    }

    const QString kVideoBusName = QStringLiteral("com.tarvo.gif.dev");
    tarvo::test::TempXdg xdg;
    QTemporaryDir scratch;
    std::unique_ptr<plat::x11::GlobalHotKeys> hotKeys;
};

// Only Tarvo Video is installed: its default shortcut, Shift+Alt+V, is registered and opens its
// capture URL; the still-capture application's Shift+Alt+C is not taken from anyone.
TEST_F(HotKeyCaptureTest, DefaultVideoShortcutStartsACaptureInTarvoVideo) {
    const auto model = makeModel();
    ASSERT_EQ(model->shortcutActions().size(), 2u);
    // With the still-capture application absent, its three actions are missing, so the video crop
    // action moves up to index 0 and full screen to 1.
    const auto& video = model->shortcutActions()[0];
    ASSERT_EQ(video->id(), QStringLiteral("tarvo-video-targetcrop"));
    ASSERT_TRUE(video->hotkey());
    EXPECT_EQ(video->hotkey()->state(), plat::x11::HotKeyState::active);
    EXPECT_FALSE(hotKeys->isTakenByAnotherProgram({KEY_C, Qt::ShiftModifier | Qt::AltModifier}));

    typeWith({kShiftL, kAltL}, 'v');
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return FakeApp::readCalls(record()).size() == 1; }))
        << "Tarvo Video was not started with the capture";
    EXPECT_EQ(FakeApp::readCalls(record())[0].uris, QStringList{QStringLiteral("tarvo-video://capture?target=crop")});

    // Paused while a combination is recorded: the same keys start nothing.
    model->setPaused(true);
    typeWith({kShiftL, kAltL}, 'v');
    // One call is already in the record from the first press, so a second would show as more than
    // one.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return FakeApp::readCalls(record()).size() > 1; }));
}

// Print Screen, Scroll Lock and Pause can be assigned, and their combinations are grabbed.
TEST_F(HotKeyCaptureTest, PrintScreenScrollLockAndPauseStartCaptures) {
    const auto model = makeModel();
    const auto& fullScreen = model->shortcutActions()[1];
    ASSERT_EQ(fullScreen->id(), QStringLiteral("tarvo-video-targetdisplay"));
    // One key under two numberings: the client types Print Screen as keysym 0xff61, the model
    // stores it as key code 0x80.
    const struct {
        std::uint32_t keysym;
        std::uint32_t keyCode;
    } cases[] = {{kPrint, 0x80}, {kScrollLock, 0x81}, {kPause, 0x82}};
    // The record grows across the rounds, so the third round waits for three calls.
    std::size_t calls = 0;
    for (const auto& c : cases) {
        const KeyCombination combination{c.keyCode, KeyCombination::kShift};
        EXPECT_EQ(model->validateKeyCombo(combination, *fullScreen), KeyComboValidity::valid) << c.keyCode;
        fullScreen->setKeyCombo(combination);
        model->registerHotKey(fullScreen);
        ASSERT_TRUE(fullScreen->hotkey()) << c.keyCode;
        EXPECT_EQ(fullScreen->hotkey()->state(), plat::x11::HotKeyState::active) << c.keyCode;
        typeWith({kShiftL}, c.keysym);
        ++calls;
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return FakeApp::readCalls(record()).size() == calls; }))
            << "key code " << c.keyCode << " started no capture";
        EXPECT_TRUE(FakeApp::readCalls(record()).back().uris.value(0).startsWith(
            QStringLiteral("tarvo-video://capture?target=display")));
    }
}

// A combination another program holds is refused as held by another program; once it lets go, it
// is free.
TEST_F(HotKeyCaptureTest, CombinationAnotherProgramHoldsIsRefused) {
    const auto model = makeModel();
    const auto& fullScreen = *model->shortcutActions()[1];
    // The bit names differ from the keys on a PC: kCommand is Ctrl and kOption is Alt, so this is
    // Ctrl+Alt+K, as grabbed and typed below.
    const KeyCombination controlOptionK{40, KeyCombination::kCommand | KeyCombination::kOption};
    EXPECT_EQ(model->validateKeyCombo(controlOptionK, fullScreen), KeyComboValidity::valid);

    // X key codes are the evdev codes plus 8: KEY_K is 37, so the grab names 45.
    const std::uint8_t keycodeK = KEY_K + 8;
    xcb_grab_key(client.connection(), 0, client.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycodeK,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // The client and the model's hot keys use separate connections; the sync makes the server
    // handle the grab before the model asks.
    client.sync();
    EXPECT_EQ(model->validateKeyCombo(controlOptionK, fullScreen), KeyComboValidity::takenByAnotherProgram);

    // Assigned anyway (say, before that program started), it stays listed but inactive.
    const auto& action = model->shortcutActions()[1];
    action->setKeyCombo(controlOptionK);
    model->registerHotKey(action);
    ASSERT_TRUE(action->hotkey());
    EXPECT_EQ(action->hotkey()->state(), plat::x11::HotKeyState::taken);
    typeWith({kControlL, kAltL}, 'k');
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return FakeApp::readCalls(record()).size() > 0; }));

    xcb_ungrab_key(client.connection(), keycodeK, client.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    // The release, too, has to reach the server before the model asks again.
    client.sync();
    action->hotkey()->setPaused(true);
    EXPECT_EQ(model->validateKeyCombo(controlOptionK, fullScreen), KeyComboValidity::valid);
}

}  // namespace
