/*
 * Exercises observer registration, synchronous delivery and removal through tokens. An observer
 * stays registered as long as its token is active, so the tests hold tokens in named locals and
 * end registrations by resetting, destroying or reassigning them. Observers append to a list
 * guarded by a mutex in the fixture, and the tests compare that list with the expected call order.
 * Threads and latches are added where the posting thread, or a removal during a running call,
 * matters.
 */
#include "platform/core/NotificationCenter.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvo::test::waitUntil;

using namespace std::chrono_literals;

const QString kSessionEnded = QStringLiteral("sessionEnded");
const QString kOther = QStringLiteral("other");

// Gives each test its own center and an empty call list, so registrations and records do not carry
// over between tests.
class NotificationCenterTest : public testing::Test {
protected:
    // Records which observer was called; calls may come from any thread.
    void record(std::string entry) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a caller can compare it while other threads go on
    // recording.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // The observer owns a copy of entry but refers to the fixture through this, so it must not be
    // called after the fixture is gone. Tokens held as locals in a test body end before that.
    plat::NotificationCenter::Observer recorder(std::string entry) {
        return [this, entry](const std::any&) { record(entry); };
    }

    plat::NotificationCenter center_;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(NotificationCenterTest, DeliversOnThePostingThreadInRegistrationOrderBeforePostReturns) {
    std::thread::id calledOn;
    int objectSeen = 0;
    auto first = center_.addObserver(kSessionEnded, [&](const std::any& object) {
        calledOn = std::this_thread::get_id();
        // any_cast<int> throws unless the stored type is exactly int, which is what
        // post(kSessionEnded, 7) puts in.
        objectSeen = std::any_cast<int>(object);
        record("first");
    });
    auto second = center_.addObserver(kSessionEnded, recorder("second"));
    auto unrelated = center_.addObserver(kOther, recorder("other"));

    std::thread::id poster;
    std::vector<std::string> seenWhenPostReturned;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center_.post(kSessionEnded, 7);
        // Read on the posting thread straight after post(), so a delivery that was merely queued
        // would be missing from the snapshot.
        seenWhenPostReturned = calls();
    }).join();

    EXPECT_EQ(seenWhenPostReturned, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(calledOn, poster);
    EXPECT_EQ(objectSeen, 7);
}

TEST_F(NotificationCenterTest, PostWithoutObjectGivesAnEmptyObject) {
    // Three states are needed: if the observer were never called the value would stay empty, and
    // an empty optional does not equal false.
    std::optional<bool> hadObject;
    auto token = center_.addObserver(kSessionEnded, [&](const std::any& object) { hadObject = object.has_value(); });
    center_.post(kSessionEnded);
    EXPECT_EQ(hadObject, false);
}

TEST_F(NotificationCenterTest, TokenKeepsTheObserverForExactlyItsLifetime) {
    plat::ObserverToken reset = center_.addObserver(kSessionEnded, recorder("reset"));
    // Wrapped in an optional so that reset() runs the token's destructor in mid-test, a different
    // path from ObserverToken::reset() on the line before it.
    std::optional<plat::ObserverToken> destroyed = center_.addObserver(kSessionEnded, recorder("destroyed"));
    plat::ObserverToken movedFrom = center_.addObserver(kSessionEnded, recorder("moved"));
    plat::ObserverToken movedTo = std::move(movedFrom);
    plat::ObserverToken reassigned = center_.addObserver(kSessionEnded, recorder("reassigned"));

    reset.reset();
    destroyed.reset();
    movedFrom.reset();  // owns nothing any more, so removes nothing
    // Assigning over an active token ends its old registration, so "reassigned" is not called and
    // "replacement" is. With the two resets above, that leaves "moved", now held by movedTo, and
    // "replacement".
    reassigned = center_.addObserver(kSessionEnded, recorder("replacement"));
    center_.post(kSessionEnded);

    EXPECT_EQ(calls(), (std::vector<std::string>{"moved", "replacement"}));
    EXPECT_FALSE(reset.isActive());
    EXPECT_TRUE(movedTo.isActive());
}

TEST_F(NotificationCenterTest, TokenOutlivingItsCenterIsHarmless) {
    plat::ObserverToken token;
    {
        plat::NotificationCenter shortLived;
        token = shortLived.addObserver(kSessionEnded, recorder("gone"));
    }
    // The center is already destroyed here, so the token must be able to tell that there is
    // nothing left to remove itself from.
    token.reset();
    EXPECT_FALSE(token.isActive());
}

TEST_F(NotificationCenterTest, ObserversMayChangeRegistrationsAndPostFromInsideACall) {
    // Declared before the observers because these capture them by reference and assign or reset
    // them during a post.
    plat::ObserverToken added;
    plat::ObserverToken removedByEarlierObserver;
    plat::ObserverToken selfRemoving;
    auto mutating = center_.addObserver(kSessionEnded, [&](const std::any&) {
        record("mutating");
        // The new observer is not called in the round that is already under way; it first shows up
        // in the second post below.
        added = center_.addObserver(kSessionEnded, recorder("added"));
        // This observer is registered and would be next in turn, so the round must check again
        // before each call instead of trusting the list it started with.
        removedByEarlierObserver.reset();
        center_.post(kOther);
    });
    removedByEarlierObserver = center_.addObserver(kSessionEnded, recorder("removed"));
    selfRemoving = center_.addObserver(kSessionEnded, [&](const std::any&) {
        record("self-removing");
        // Resetting from inside its own call has to return at once. Waiting for the running call
        // to end, as a removal from another thread does, would block forever here.
        selfRemoving.reset();
    });
    auto nested = center_.addObserver(kOther, recorder("nested post"));

    center_.post(kSessionEnded);
    // The nested post is delivered in full inside the first observer's call, which is why it comes
    // before "self-removing".
    EXPECT_EQ(calls(), (std::vector<std::string>{"mutating", "nested post", "self-removing"}));

    // Removed first, or it would run again and register another "added". Only "added" still
    // listens for kSessionEnded, so the second post brings the three entries to four.
    mutating.reset();
    center_.post(kSessionEnded);
    EXPECT_EQ(calls().back(), "added");
    EXPECT_EQ(calls().size(), 4u);
}

TEST_F(NotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread) {
    std::latch entered(1);
    std::latch release(1);
    std::atomic<bool> callFinished{false};
    auto token = center_.addObserver(kSessionEnded, [&](const std::any&) {
        entered.count_down();
        release.wait();
        callFinished = true;
    });
    std::thread poster([&] { center_.post(kSessionEnded); });
    // Ensures the observer's call is in progress before the remover starts; otherwise reset()
    // could win the race and have nothing to wait for.
    entered.wait();

    std::atomic<bool> resetReturned{false};
    bool finishedBeforeResetReturned = false;
    std::thread remover([&] {
        token.reset();
        // Sampled right after reset() returns: true means the call had ended by then. The join
        // below makes this plain bool readable on the test thread.
        finishedBeforeResetReturned = callFinished;
        resetReturned = true;
    });
    // The remover starts and reaches reset() well within the slack; it must then still be waiting.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return resetReturned.load(); }, tarvo::test::kSchedulingSlack));
    // Until this point the observer is held inside its call, and both threads depend on it, so the
    // latch must open before either join.
    release.count_down();
    remover.join();
    poster.join();

    EXPECT_TRUE(finishedBeforeResetReturned);
    center_.post(kSessionEnded);  // would wait on the spent latch if it were still called
}

TEST_F(NotificationCenterTest, ThrowingObserverIsLoggedAndTheNextOneCalled) {
    const tarvo::test::LogCapture log;
    auto throwing = center_.addObserver(kSessionEnded, [](const std::any&) { throw std::runtime_error("observer"); });
    auto next = center_.addObserver(kSessionEnded, recorder("next"));
    center_.post(kSessionEnded);
    // The exception reached neither the caller of post() nor the remaining observers.
    EXPECT_EQ(calls(), std::vector<std::string>{"next"});
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().contains(QStringLiteral("threw: observer")));
}

TEST(NotificationCenterDefaultTest, DefaultCenterIsOneForTheProcess) {
    plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &plat::NotificationCenter::defaultCenter());
    int calls = 0;
    // The default center lives beyond this test, so a name used nowhere else in these tests keeps
    // other posts out, and the token removes the observer at the end.
    auto token = center.addObserver(QStringLiteral("defaultCenterTest"), [&](const std::any&) { ++calls; });
    // Looks the center up again from another thread; the observer registered above only fires if
    // both threads get the same one.
    std::thread([] { plat::NotificationCenter::defaultCenter().post(QStringLiteral("defaultCenterTest")); }).join();
    EXPECT_EQ(calls, 1);
}

}  // namespace
