#pragma once

// The check of the engines' sync tests on a measured recording (FlashAndTone.h). Header-only: it
// needs GoogleTest, which bench/capture, the other user of this folder, does without.

#include "FlashAndTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace tarvo::test::sync {

// How far one flash's tone may lie from it, seconds: the sound server's time stamps and a loaded
// machine's late grabs move single pairs by a few tens of milliseconds, while a pause kept in one
// track and not the other moves the sound by the whole pause (the tone then pairs with a
// neighbouring flash, 100 ms or more off, or with none).
inline constexpr double kPairSlackSeconds = 0.075;
// One pair in this many may lie further than kPairSlackSeconds: a busy machine paints a single
// flash late now and then, while a pause kept in one track and not the other moves every pair
// after it (a third of them or more in every sync test).
inline constexpr std::size_t kPairsPerLatePair = 8;
// How far the pairs may lie from it on average, seconds: lining the tracks up by callback times
// at a tenth of a second, or any other lineup error of 100 ms, fails it.
inline constexpr double kMeanSlackSeconds = 0.05;

// Every flash of `sync` with its tone within kPairSlackSeconds (but for one in kPairsPerLatePair)
// and all of them within kMeanSlackSeconds on average, with at least `leastPairs` flashes, each of
// them paired.
inline void expectInSync(const SyncMeasurement& sync, std::size_t leastPairs) {
    const auto counts = [&] {
        return testing::Message() << sync.flashes.size() << " flashes, " << sync.tones.size() << " tones";
    };
    ASSERT_FALSE(sync.pairs.empty()) << counts();
    double total = 0;
    std::size_t late = 0;
    testing::Message latePairs;
    for (const auto& pair : sync.pairs) {
        total += pair.offset;
        if (std::abs(pair.offset) > kPairSlackSeconds) {
            ++late;
            latePairs << " flash at " << pair.flash << " s: " << pair.offset << " s;";
        }
    }
    EXPECT_LE(late, sync.pairs.size() / kPairsPerLatePair)
        << late << " of " << sync.pairs.size() << " pairs off by more than " << kPairSlackSeconds << " s:" << latePairs;
    EXPECT_NEAR(total / double(sync.pairs.size()), 0, kMeanSlackSeconds);
    EXPECT_GE(sync.flashes.size(), leastPairs);
    EXPECT_GE(sync.pairs.size(), leastPairs) << counts();
}

}  // namespace tarvo::test::sync
