/*
 * Checks the two pieces that let an upload be watched and stopped: a session that turns a task's
 * sent bytes into calls of its progress handler, and a token that holds the canceler of the
 * current stage. The session gets byte counts by hand first, then runs a real request against a
 * local service. The token is taken through fixed call sequences and then raced from eight
 * threads. Before a cancel it stores the canceler it is given; after one it runs it on the spot.
 */
#include "video/upload/UploadProgressSession.h"

#include "tests/tools/upload-service/LocalUploadService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace tarvo::video;
using namespace std::chrono_literals;

TEST(UploadProgressSession, PassesTheBodyFractionClampedBelowTheWholeToTheTasksHandler) {
    UploadProgressSession progressSession;
    std::vector<double> fractions;
    plat::HttpRequest request;
    // The task is not resumed in this test, so nothing has to listen at this address; the byte
    // counts come from the direct calls below.
    request.url = QUrl(QStringLiteral("http://127.0.0.1:1/"));
    auto task = progressSession.dataTask(request, [&](double fraction) { fractions.push_back(fraction); }, {});
    auto silent = progressSession.dataTask(request, {}, {});
    EXPECT_TRUE(progressSession.hasProgressHandler(task->identifier()));
    EXPECT_FALSE(progressSession.hasProgressHandler(silent->identifier()));

    struct Case {
        std::int64_t sent;
        std::int64_t expected;
        std::optional<double> fraction;
    };
    // 200 of 200 is held at 0.99, and a negative count gives 0. With an expected length of 0 or -1
    // there is no fraction to form, so the handler is not called.
    const std::vector<Case> cases = {
        {50, 200, 0.25}, {0, 200, 0.0},         {200, 200, 0.99},       {300, 200, 0.99},
        {-5, 200, 0.0},  {10, 0, std::nullopt}, {10, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        fractions.clear();
        progressSession.didSendBodyData(task->identifier(), 0, c.sent, c.expected);
        progressSession.didSendBodyData(silent->identifier(), 0, c.sent, c.expected);
        if (c.fraction) {
            ASSERT_EQ(fractions.size(), 1u) << c.sent << "/" << c.expected;
            EXPECT_DOUBLE_EQ(fractions[0], *c.fraction);
        } else {
            EXPECT_TRUE(fractions.empty()) << c.sent << "/" << c.expected;
        }
    }
    progressSession.cancel(task);
    EXPECT_FALSE(progressSession.hasProgressHandler(task->identifier()));
}

TEST(UploadProgressSession, DropsTheHandlerWhenTheTaskCompletes) {
    tarvo::test::LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    UploadProgressSession progressSession;
    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nX\r\n--B--\r\n";
    plat::HttpRequest request;
    request.url = service.url();
    request.method = "POST";
    request.headers.set("Content-Type", "multipart/form-data; boundary=B");
    request.body = std::make_shared<plat::HttpBytesBody>(body);
    request.bodyLength = body.size();
    // Starts at -1, outside the range the session passes on, so a handler that was not called can
    // be told apart.
    std::atomic<double> lastFraction{-1};
    std::promise<int> status;
    auto task = progressSession.dataTask(
        request, [&](double fraction) { lastFraction = fraction; },
        [&](const QByteArray&, const auto& response, const auto&) {
            status.set_value(response ? response->statusCode : 0);
        });
    task->resume();
    auto future = status.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 200);
    EXPECT_EQ(lastFraction.load(), 0.99);
    // This runs as soon as the completion has set the promise, so the session has to drop the
    // handler before it calls the completion.
    EXPECT_FALSE(progressSession.hasProgressHandler(task->identifier()));
}

TEST(UploadCancellationToken, FollowsTheCallSequences) {
    {
        // Cancel with no stage running, then a stage that starts later.
        UploadCancellationToken token;
        EXPECT_TRUE(token.cancel());
        EXPECT_TRUE(token.isCanceled());
        int ran = 0;
        // False means not stored: the token is already cancelled, so the closure runs inside this
        // call.
        EXPECT_FALSE(token.setStageCanceler([&] { ++ran; }));
        EXPECT_EQ(ran, 1);
        EXPECT_FALSE(token.cancel());
        EXPECT_EQ(ran, 1);
    }
    {
        // A replaced canceler is dropped unrun; a cleared one never runs.
        UploadCancellationToken token;
        int first = 0;
        int second = 0;
        EXPECT_TRUE(token.setStageCanceler([&] { ++first; }));
        EXPECT_TRUE(token.setStageCanceler([&] { ++second; }));
        EXPECT_TRUE(token.cancel());
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 1);
        EXPECT_FALSE(token.cancel());
        EXPECT_EQ(second, 1);

        UploadCancellationToken cleared;
        int stage = 0;
        cleared.setStageCanceler([&] { ++stage; });
        cleared.clearStageCanceler();
        EXPECT_TRUE(cleared.cancel());
        EXPECT_EQ(stage, 0);
    }
    {
        // Finalizing answers yes once, cancelled or not; a canceler may call back in.
        UploadCancellationToken token;
        // The canceler asks the token while cancel is still running it, which would deadlock if a
        // non-recursive lock were held across the call.
        EXPECT_TRUE(token.setStageCanceler([&] { EXPECT_TRUE(token.isCanceled()); }));
        EXPECT_TRUE(token.cancel());
        EXPECT_TRUE(token.markFinalized());
        EXPECT_FALSE(token.markFinalized());
        UploadCancellationToken fresh;
        EXPECT_TRUE(fresh.markFinalized());
        EXPECT_FALSE(fresh.markFinalized());
    }
}

TEST(UploadCancellationToken, RunsEachCancelerOnceUnderContention) {
    for (int round = 0; round < 50; ++round) {
        UploadCancellationToken token;
        std::atomic<int> runs{0};
        std::atomic<int> successfulCancels{0};
        std::atomic<int> installed{0};
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                if (token.cancel()) {
                    ++successfulCancels;
                }
            });
            threads.emplace_back([&] {
                if (token.setStageCanceler([&] { ++runs; })) {
                    ++installed;
                }
            });
        }
        // Clearing joins the jthreads, so the counters are final when read. If 3 cancelers were
        // installed, the refused one ran at once and the last stored one ran at the cancel: 4 - 3
        // + 1 = 2 runs, and the two replaced ones did not run. With 0 installed all 4 run; with 4
        // installed, 1 runs.
        threads.clear();
        EXPECT_EQ(successfulCancels.load(), 1);
        // Each closure runs at most once: the one stored at the cancel (if any)
        // and every one offered after it.
        EXPECT_EQ(runs.load(), 4 - installed.load() + (installed.load() > 0 ? 1 : 0));
    }
}
