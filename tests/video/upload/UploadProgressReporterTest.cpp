/*
 * Feeds upload fractions to the reporter that turns them into notifications, with a clock moved by
 * hand and the posts kept in a list. The tests fix how a fraction becomes a whole percent, which
 * reports earn a message and when the last message is repeated. Reports are compared by percent,
 * while the message carries the fraction. Time passes just where a test adds to now, so silence
 * limits are met to the millisecond.
 */
#include "video/upload/UploadProgressReporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tarvo::video;
using namespace std::chrono_literals;

namespace {

// The reporter with a clock the test moves and its posts kept as "<phase> <fraction>".
struct Reporter {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> posts;
    // The lambdas hold this, so a Reporter must stay where it was built; it stands last because
    // its callbacks use now and posts.
    UploadProgressReporter reporter{
        QStringLiteral("/v/a.mp4"),
        [this](const plat::NotificationUserInfo& userInfo) {
            EXPECT_EQ(userInfo.textValue(QStringLiteral("path")), QStringLiteral("/v/a.mp4"));
            posts.push_back(userInfo.textValue(QStringLiteral("phase"))->toStdString() + " " +
                            std::to_string(*userInfo.numberValue(QStringLiteral("fraction"))));
        },
        [this] { return now; }};
};

TEST(UploadProgressReporter, WholePercentsRoundHalvesAwayFromZero) {
    // 0.125 is exactly 12.5 percent and must give 13; rounding halves to even would give 12.
    // Values outside 0 to 1 are clamped, and NaN counts as 0.
    const std::pair<double, std::int64_t> cases[] = {
        {0.0, 0},    {0.004, 0},   {0.005, 1}, {0.125, 13}, {0.374, 37}, {0.3749, 37},
        {0.994, 99}, {0.995, 100}, {1.0, 100}, {1.7, 100},  {-0.3, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [fraction, percent] : cases) {
        EXPECT_EQ(UploadProgressReporter::wholePercent(fraction), percent) << fraction;
    }
}

// One message per whole percent and phase; a new phase always goes out, an earlier one never.
TEST(UploadProgressReporter, PostsEachWholePercentOfEachPhaseOnceAndOnlyForward) {
    Reporter r;
    // A percent is compared with the last one posted, not the highest: NaN counts as 0 after
    // uploading reached 1, so it goes out as 0.000000.
    const std::pair<UploadPhase, double> reports[] = {
        {UploadPhase::converting, 0.0},
        {UploadPhase::converting, 0.004},
        {UploadPhase::converting, 0.374},
        {UploadPhase::converting, 0.3749},
        {UploadPhase::converting, 0.374},
        {UploadPhase::converting, 1.0},
        {UploadPhase::uploading, 0.0},
        {UploadPhase::uploading, 0.0049},
        {UploadPhase::uploading, 0.005},
        {UploadPhase::converting, 0.5},
        {UploadPhase::uploading, std::numeric_limits<double>::quiet_NaN()},
        {UploadPhase::uploading, 1.0},
    };
    for (const auto& [phase, fraction] : reports) {
        r.reporter.report(phase, fraction);
    }
    EXPECT_EQ(r.posts, (std::vector<std::string>{"converting 0.000000", "converting 0.374000", "converting 1.000000",
                                                 "uploading 0.000000", "uploading 0.005000", "uploading 0.000000",
                                                 "uploading 1.000000"}));
}

TEST(UploadProgressReporter, RepeatsTheLastMessageAfterSilenceUntilClosed) {
    Reporter r;
    r.reporter.repeatIfSilent();
    EXPECT_TRUE(r.posts.empty()) << "nothing to repeat before the first message";

    r.reporter.report(UploadPhase::uploading, 0.41);
    r.now += UploadProgressReporter::kRepeatAfterSilence - 1ms;
    r.reporter.repeatIfSilent();
    EXPECT_EQ(r.posts.size(), 1u);
    r.now += 1ms;
    r.reporter.repeatIfSilent();
    // The repeat itself restarted the silence, so a second call at the same moment posts nothing.
    r.reporter.repeatIfSilent();
    EXPECT_EQ(r.posts, (std::vector<std::string>{"uploading 0.410000", "uploading 0.410000"}));

    // A new message restarts the silence; the same percent does not.
    r.now += 10s;
    // 0.412 is still 41 percent and is swallowed; 0.42 is the third post. Were the silence still
    // counted from the repeat, the added 10 s would make the next check post.
    r.reporter.report(UploadPhase::uploading, 0.412);
    r.reporter.report(UploadPhase::uploading, 0.42);
    r.now += UploadProgressReporter::kRepeatAfterSilence - 1ms;
    r.reporter.repeatIfSilent();
    EXPECT_EQ(r.posts.size(), 3u);
    r.now += 1ms;
    r.reporter.repeatIfSilent();
    EXPECT_EQ(r.posts.back(), "uploading 0.420000");
    EXPECT_EQ(r.posts.size(), 4u);
    // Tarvo Menu hears of an upload at least every 20 s while it runs.
    EXPECT_LT(UploadProgressReporter::kRepeatAfterSilence, 20s);

    // After this neither an hour of silence nor a new percent adds a post.
    r.reporter.close();
    r.now += 1h;
    r.reporter.repeatIfSilent();
    r.reporter.report(UploadPhase::uploading, 0.9);
    EXPECT_EQ(r.posts.size(), 4u);
}

}  // namespace
