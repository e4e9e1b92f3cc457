// Asking the desktop's clipboard manager to take over the clipboard, on an X server of the test's
// own, with a fake manager that answers as it is told.
#include "platform/x11/ClipboardManager.h"

#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/Wait.h"
#include "tests/support/x11/FakeClipboardManager.h"

#include <gtest/gtest.h>

namespace {

using tarvo::test::waitUntil;
using tarvo::test::x11::FakeClipboardManager;
using tarvo::test::x11::PrivateXServer;

std::optional<bool> waitForAnswer(plat::x11::ClipboardSaveRequest& request) {
    std::optional<bool> answer;
    waitUntil([&] {
        answer = request.answer();
        return answer.has_value();
    });
    return answer;
}

TEST(ClipboardSaveRequest, TakesTheManagersAnswerAndIsNotSentWithoutOne) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    {
        // A display where no manager ever ran: the request does not go out and answers "not saved".
        plat::x11::ClipboardSaveRequest request(server.display());
        EXPECT_FALSE(request.isSent());
        EXPECT_EQ(request.fileDescriptor(), -1);
        EXPECT_EQ(request.answer(), false);
    }
    const std::pair<FakeClipboardManager::Answer, bool> cases[] = {
        {FakeClipboardManager::Answer::saved, true},
        {FakeClipboardManager::Answer::refused, false},
    };
    for (const auto& [answer, saved] : cases) {
        SCOPED_TRACE(saved);
        FakeClipboardManager manager(server.display(), answer);
        ASSERT_TRUE(manager.isRunning());
        plat::x11::ClipboardSaveRequest request(server.display());
        ASSERT_TRUE(request.isSent());
        EXPECT_GE(request.fileDescriptor(), 0);
        EXPECT_EQ(waitForAnswer(request), saved);
        EXPECT_EQ(manager.requests(), 1);
    }
    // The managers have gone: their selection has no owner, and nothing is sent.
    plat::x11::ClipboardSaveRequest request(server.display());
    EXPECT_FALSE(request.isSent());
}

// A notification about another selection is no answer, however it claims the content was saved.
TEST(ClipboardSaveRequest, IgnoresANotificationForAnotherSelection) {
    PrivateXServer server;
    FakeClipboardManager manager(server.display(), FakeClipboardManager::Answer::anotherSelectionOnly);
    ASSERT_TRUE(manager.isRunning());
    plat::x11::ClipboardSaveRequest request(server.display());
    ASSERT_TRUE(request.isSent());
    ASSERT_TRUE(waitUntil([&] { return manager.requests() == 1; }));
    // The fake sent its notification before it counted the request; the server delivers it within a
    // round trip, long before the window ends.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return request.answer().has_value(); }));
}

}  // namespace
