// The capture-session engine's pure parts: the status join over every order of its callbacks, and
// the lining up of a WAVE intermediate with the movie, exported from synthetic files.

#include "video/capture/AlignedAudioExport.h"
#include "video/capture/RecordingStatusJoin.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using plat::MediaTime;
using tarvo::video::AudioAlignment;
using tarvo::video::RecordingStatusJoin;
using Action = RecordingStatusJoin::Action;

namespace {

// The callbacks, in any order and repeated: the movie and the microphone writer finishing, the
// system-audio recorder reporting, and the microphone export ending (which the engine only sees
// after it asked for the export; asked for later, it comes right after the request).
enum class Event { movieFinished, micFinished, systemFinished, micExported, movieFinishedAgain, systemFinishedAgain };

// Tallies of the two actions the join can ask for. A correct run ends with one of each, so a
// second export or a second report shows up as a count of 2.
struct Outcome {
    int exports = 0;
    int reports = 0;
};

// Plays one order of callbacks into a fresh join and counts what it asks for. movieStarted() comes
// before the whole order, so the permutations cover only what follows a started movie.
Outcome run(std::vector<Event> order, bool waitsForSystemAudio) {
    RecordingStatusJoin join(waitsForSystemAudio);
    Outcome outcome;
    join.movieStarted();
    // exportRequested stays true once the join has asked for the export. exportPending remembers
    // an export end that the order placed before that request.
    bool exportRequested = false, exportPending = false;
    // Every answer of the join goes through here, so an export request is noticed whichever
    // callback triggered it. Action::none changes nothing.
    const auto apply = [&](Action action) {
        if (action == Action::exportMicAudio) ++outcome.exports, exportRequested = true;
        if (action == Action::report) ++outcome.reports;
    };
    for (const Event event : order) {
        switch (event) {
            case Event::movieFinished:
            case Event::movieFinishedAgain:
                apply(join.movieFinished());
                break;
            case Event::micFinished:
                apply(join.micFinishedRecording());
                break;
            case Event::systemFinished:
            case Event::systemFinishedAgain:
                apply(join.systemAudioFinished());
                break;
            case Event::micExported:
                // An export can't end before it was asked for, so an early micExported is held
                // back instead of reaching the join in an impossible state.
                if (exportRequested) {
                    apply(join.micExported());
                } else {
                    exportPending = true;
                }
                break;
        }
        // Checked after each event, so a held-back export end follows directly on the callback
        // that caused the request. In the order micExported, movieFinished, micFinished, the first
        // is parked, the last brings the request, and the export end is delivered in that same
        // pass. Clearing the flag first keeps it to one delivery.
        if (exportPending && exportRequested) {
            exportPending = false;
            apply(join.micExported());
        }
    }
    return outcome;
}

TEST(RecordingStatusJoinTest, ReportsOnceAfterEveryTrackInAnyOrder) {
    for (const bool waitsForSystemAudio : {true, false}) {
        std::vector<Event> events{Event::movieFinished, Event::micFinished,        Event::systemFinished,
                                  Event::micExported,   Event::movieFinishedAgain, Event::systemFinishedAgain};
        // next_permutation visits every order only when it starts from the ascending one. The
        // repeated callbacks have enumerators of their own, so all six elements differ; with equal
        // values there would be 180 distinct orders instead of 720.
        std::sort(events.begin(), events.end());
        int orders = 0;
        do {
            ++orders;
            const Outcome outcome = run(events, waitsForSystemAudio);
            std::string name;
            // The digits are the enumerators' values in playing order: 012345 is the order of
            // their declaration.
            for (const Event event : events) name += std::to_string(static_cast<int>(event));
            SCOPED_TRACE("order " + name + (waitsForSystemAudio ? " with" : " without") + " system audio");
            EXPECT_EQ(outcome.exports, 1);
            EXPECT_EQ(outcome.reports, 1);
        } while (std::next_permutation(events.begin(), events.end()));
        // 6! = 720, which proves that the loop really went through all the orders.
        EXPECT_EQ(orders, 720);
    }
}

TEST(RecordingStatusJoinTest, WaitsForTheSystemAudioOnlyWhenItIsRecorded) {
    RecordingStatusJoin join(/*waitsForSystemAudio=*/true);
    EXPECT_EQ(join.movieFinished(), Action::none);
    EXPECT_EQ(join.micFinishedRecording(), Action::exportMicAudio);
    // The microphone is done, but the system audio is still outstanding, so the report has to wait
    // for it.
    EXPECT_EQ(join.micExported(), Action::none);
    EXPECT_EQ(join.systemAudioFinished(), Action::report);
    // A repeated callback after the report must not bring a second one.
    EXPECT_EQ(join.systemAudioFinished(), Action::none);

    RecordingStatusJoin withoutSystemAudio(/*waitsForSystemAudio=*/false);
    // With the movie still unfinished this asks for nothing yet. The export request comes with
    // whichever of the two finishes last, here the movie, the reverse of the order above.
    withoutSystemAudio.micFinishedRecording();
    EXPECT_EQ(withoutSystemAudio.movieFinished(), Action::exportMicAudio);
    EXPECT_EQ(withoutSystemAudio.micExported(), Action::report);
}

TEST(AudioAlignmentTest, LinesUpToTheSample) {
    // silence goes before the track, trimmed is cut from its beginning, and duration is how much
    // of the recorded sound is kept, not counting the silence.
    struct Case {
        const char* name;
        double trackStart, movieStart;
        std::optional<double> movieDuration;
        std::int64_t silence, trimmed, duration;  // samples at 44.1 kHz; duration -1: all
    };
    // A track 0.25 s late needs 0.25 × 44100 = 11025 samples of silence, which leaves 132300 -
    // 11025 = 121275 samples of sound in a 3 s movie. One 0.23 s early loses 10143 samples and
    // still fills the movie. 0.0234 s is 1031.94 samples and rounds to 1032. A track starting
    // after the movie's end keeps a duration of 0, not a negative one.
    const Case cases[] = {
        {"late track", 10.25, 10.0, 3.0, 11025, 0, 3 * 44100 - 11025},
        {"early track", 9.77, 10.0, 3.0, 0, 10143, 3 * 44100},
        {"same start", 10.0, 10.0, std::nullopt, 0, 0, -1},
        {"a fraction of a tenth", 10.0234, 10.0, 1.0, 1032, 0, 44100 - 1032},
        {"late by more than the movie", 15.0, 10.0, 2.0, 5 * 44100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nanosecond ticks are far finer than a sample of about 22.7 µs, so the conversion doesn't
        // disturb the expected counts.
        const auto seconds = [](double value) { return MediaTime::fromSeconds(value, 1'000'000'000); };
        const auto alignment =
            AudioAlignment::between(seconds(c.trackStart), seconds(c.movieStart),
                                    c.movieDuration ? std::optional(seconds(*c.movieDuration)) : std::nullopt, 44100);
        EXPECT_EQ(alignment.leadingSilence.ticks(44100), c.silence);
        EXPECT_EQ(alignment.trimmedStart.ticks(44100), c.trimmed);
        // Without a movie duration there is no limit to the sound, which the alignment expresses
        // as an invalid time rather than a number.
        if (c.duration < 0) {
            EXPECT_FALSE(alignment.duration.isValid());
        } else {
            EXPECT_EQ(alignment.duration.ticks(44100), c.duration);
        }
    }
}

// A WAVE of silence with one click, at a known sample: where the click lands in the M4A shows
// the alignment the export applied.
class AlignedAudioExportTest : public testing::Test {
protected:
    static constexpr int kRate = 44100;
    static constexpr double kWaveSeconds = 2.0;
    // Far enough in to survive the cut of the early track, and early enough to stay inside both
    // movies after the shift: at 1.2345 s of 1.5 s and at 0.5679 s of 1.2 s.
    static constexpr double kClickAt = 1.0;

    // Written anew for each case, because a successful export deletes the file.
    QString writeClickWave() {
        const QString path = directory_.filePath(QStringLiteral("mic.wav"));
        auto writer = tarvo::test::audioWriter(path, plat::MediaFileWriter::FileType::wave);
        EXPECT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        const plat::AudioFormat format{kRate, 2, plat::SampleFormat::s16, true};
        auto payload = plat::AudioPayload::silence(format, static_cast<std::int64_t>(kWaveSeconds * kRate));
        // The format is interleaved, so plane 0 holds both channels and frame i sits at 2 * i and
        // 2 * i + 1.
        auto* samples = reinterpret_cast<std::int16_t*>(payload->planes[0].data());
        const auto click = static_cast<std::int64_t>(kClickAt * kRate);
        for (std::int64_t i = click; i < click + kRate / 100; ++i) {  // 10 ms at full scale, both channels
            samples[2 * i] = samples[2 * i + 1] = (i % 2) ? 30000 : -30000;
        }
        writer->append(plat::SampleBuffer(payload, MediaTime::zero()));
        writer->markAsFinished();
        writer->finishWritingAndWait();
        return path;
    }

    // Seconds into the decoded track where the click begins.
    static double clickTime(const tarvo::test::AudioTrack& track) {
        // The click's 30000 is about 0.92 of full scale, so a threshold of 0.3 finds it while
        // passing over faint coding noise. Without a click the result is -1, which no expected
        // time comes near.
        const auto loud = std::find_if(track.samples.begin(), track.samples.end(),
                                       [](float sample) { return std::abs(sample) > 0.3F; });
        return loud == track.samples.end() ? -1 : double(loud - track.samples.begin()) / track.sampleRate;
    }

    QTemporaryDir directory_;
};

TEST_F(AlignedAudioExportTest, MovesTheSoundToTheMovieAndDeletesTheWave) {
    struct Case {
        const char* name;
        double trackLateBy;  // seconds; negative: the track began before the movie
        double movieSeconds;
    };
    const Case cases[] = {
        {"late track gets silence first", 0.2345, 1.5},
        {"early track is cut at the movie's start", -0.4321, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wave = writeClickWave();
        const QString m4a = directory_.filePath(QStringLiteral("mic.m4a"));
        const auto alignment =
            AudioAlignment::between(MediaTime::fromSeconds(10 + c.trackLateBy, 1'000'000'000), MediaTime::make(10, 1),
                                    MediaTime::fromSeconds(c.movieSeconds, 1000), kRate);
        ASSERT_EQ(tarvo::video::exportAlignedAudio(wave, m4a, alignment), std::optional(m4a));
        EXPECT_FALSE(QFileInfo::exists(wave)) << "the intermediate stays behind";
        const auto probe = tarvo::test::probeMedia(m4a);
        ASSERT_TRUE(probe.hasAudio);
        // AAC frames are 1024 samples; its edges smear a click by a few samples at most.
        EXPECT_NEAR(clickTime(probe.audio), kClickAt + c.trackLateBy, 0.002);
        // One AAC frame of tolerance, about 23 ms, since the encoded length comes in whole frames.
        EXPECT_NEAR(probe.audio.seconds(), c.movieSeconds, 1024.0 / kRate);
        // The next case exports to the same path, and an export onto an existing file fails, as
        // the test below shows.
        QFile::remove(m4a);
    }
}

TEST_F(AlignedAudioExportTest, AFailedExportKeepsTheWave) {
    const QString wave = writeClickWave();
    const QString taken = directory_.filePath(QStringLiteral("taken.m4a"));
    // Opening for writing creates the empty file that occupies the destination; the temporary
    // QFile closes it again at the end of the statement.
    QFile(taken).open(QIODevice::WriteOnly);
    EXPECT_EQ(tarvo::video::exportAlignedAudio(wave, taken, AudioAlignment{}), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(wave)) << "the only copy of the sound was lost";
}

}  // namespace
