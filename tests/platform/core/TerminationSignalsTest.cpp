#include "platform/core/TerminationSignals.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

using tarvo::test::waitUntil;

struct sigaction currentAction(int signalNumber) {
    struct sigaction action {};
    ::sigaction(signalNumber, nullptr, &action);
    return action;
}

// The handler only notes the signal; the program hears of it from its event loop, where it may
// quit as it does for the user, and a second one takes the default action.
TEST(TerminationSignalsTest, EachSignalArrivesFromTheEventLoopOnceAndTheNextTakesTheDefaultAction) {
    plat::TerminationSignals catcher({SIGHUP, SIGUSR1});
    ASSERT_TRUE(catcher.isActive());
    std::vector<int> received;
    QObject::connect(&catcher, &plat::TerminationSignals::received, [&](int number) { received.push_back(number); });

    ASSERT_EQ(std::raise(SIGUSR1), 0);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_TRUE(received.empty()) << "reported inside the signal handler";
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{SIGUSR1, SIGHUP}));
    EXPECT_EQ(currentAction(SIGHUP).sa_handler, SIG_DFL);
    EXPECT_EQ(currentAction(SIGUSR1).sa_handler, SIG_DFL);
}

TEST(TerminationSignalsTest, PutsBackTheHandlersItReplacedAndAllowsOneCatcherAtATime) {
    ::signal(SIGUSR2, SIG_IGN);
    {
        plat::TerminationSignals catcher({SIGUSR2});
        ASSERT_TRUE(catcher.isActive());
        EXPECT_NE(currentAction(SIGUSR2).sa_handler, SIG_IGN);

        plat::TerminationSignals second({SIGUSR2});
        EXPECT_FALSE(second.isActive()) << "two objects would share one handler";
    }
    EXPECT_EQ(currentAction(SIGUSR2).sa_handler, SIG_IGN);
    ::signal(SIGUSR2, SIG_DFL);
}

// A program stuck outside its event loop still ends on the second SIGTERM.
TEST(TerminationSignalsDeathTest, ASecondSigtermEndsAProgramThatNeverReturnsToItsLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::TerminationSignals catcher;
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
