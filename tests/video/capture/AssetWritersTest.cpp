/*
 * Drives the screen and audio asset writers with made-up frames and tones, then probes the
 * finished files for length, frame times and loudness. A test prepares a writer with a name,
 * appends buffers with the paused time to take off them, marks the writer as finished, waits, and
 * only then reads the file. Writers that belong to one recording are given one shared timeline,
 * which is what lets separate files start together. Other cases cover what stays on disk when
 * nothing was written, when the file could not be made, or when the recording was cancelled.
 */
#include "video/capture/AudioAssetWriter.h"
#include "video/capture/ScreenAssetWriter.h"

#include "FakeCaptureSystem.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::AudioFormat;
using plat::FrameStatus;
using plat::MediaTime;
using plat::SampleBuffer;
using plat::SampleFormat;
using tarvo::test::probeMedia;
using tarvo::test::screenFrame;
using tarvo::test::waitForRoom;
using tarvo::video::AudioAssetWriter;
using tarvo::video::RecordingTimeline;
using tarvo::video::ScreenAssetWriter;

namespace {

constexpr int kFrameRate = 30;
constexpr double kOneFrame = 1.0 / kFrameRate;

// Index 10 gives 10/30 s, so a test can name a moment by frame number and compare it with
// multiples of kOneFrame.
MediaTime frameTime(int index) { return MediaTime::make(index, kFrameRate); }

class AssetWritersTest : public ::testing::Test {
protected:
    // Builds the path a writer on dir_ is expected to use: the prepared name plus ".mov" for the
    // screen, "-system.m4a" or "-mic.m4a" for audio.
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // A fresh fixture is made for each test, so names such as REC can be used again without
    // meeting an earlier file. The directory outlives the writers, which are locals of the test
    // body, and is removed with the fixture.
    QTemporaryDir dir_;
};

TEST(ScreenAssetWriterSize, KeepsSmallAreasAndFitsLargeOnesWithEvenSides) {
    struct Case {
        double width, height;
        int videoWidth, videoHeight;
    };
    // The cases fit a limit on area, 1920 × 1080 = 2,073,600, not on each side. 2000 × 1037 is
    // 2,074,000, just over, so it shrinks by 1920/2000 = 0.96; the height becomes 995.52 and goes
    // to the nearest even number, 996. 3000 × 600 is 1,800,000 and keeps its size although it is
    // wider than 1920.
    const Case cases[] = {{1920, 1080, 1920, 1080},
                          {1921, 1080, 1920, 1080},
                          {2560, 1440, 1920, 1080},
                          {2000, 1037, 1920, 996},
                          {3000, 1000, 1920, 640},
                          {5120, 2160, 1920, 810},
                          {2001, 1200, 1800, 1080},
                          {1500, 1500, 1080, 1080},
                          {1000, 3000, 360, 1080},
                          // Within the area the rule keeps the size, also an unusual shape.
                          {3000, 600, 3000, 600},
                          {640.7, 480.2, 640, 480}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenAssetWriter::videoSize(c.width, c.height), QSize(c.videoWidth, c.videoHeight))
            << c.width << " × " << c.height;
    }
}

TEST(AssetWriterRetime, WithoutAPauseTheBufferIsTheSameAndWithOneItMovesBack) {
    // The writer is not prepared here: retime() has to work from its arguments alone, without a
    // recording under way.
    tarvo::video::ScreenAssetWriter writer(QDir::tempPath());
    const SampleBuffer frame = screenFrame(MediaTime::make(15, 1), FrameStatus::complete);
    const auto same = writer.retime(frame, std::nullopt, MediaTime::zero());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->presentationTime(), frame.presentationTime());
    EXPECT_EQ(same->video(), frame.video());

    // The offset is subtracted from the buffer's own time: 15 s less 3 s gives 12 s. The moved
    // buffer carries only a presentation time; its duration and decode time become invalid.
    const auto moved = writer.retime(frame, std::nullopt, MediaTime::make(3, 1));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->presentationTime(), MediaTime::make(12, 1));
    EXPECT_FALSE(moved->duration().isValid());
    EXPECT_FALSE(moved->decodeTime().isValid());
    EXPECT_EQ(moved->video(), frame.video());  // the pixels are shared, not copied

    // A given time takes the place of the buffer's own before the offset comes off: 20 s less 3 s
    // is 17 s, and the frame's 15 s plays no part. That is what lets an old picture be shown at a
    // later moment. An invalid time yields no buffer at all.
    const auto atIdleTime = writer.retime(frame, MediaTime::make(20, 1), MediaTime::make(3, 1));
    EXPECT_EQ(atIdleTime->presentationTime(), MediaTime::make(17, 1));
    EXPECT_FALSE(writer.retime(frame, MediaTime::invalid(), MediaTime::zero()));
}

TEST_F(AssetWritersTest, IdleFramesRepeatTheLastCompleteFrameAndOthersAreDropped) {
    ScreenAssetWriter writer(dir_.path());
    writer.prepare(QStringLiteral("REC"), QRectF(0, 0, 64, 48));
    int index = 0;
    // The index moves on for each frame offered, also for those the writer drops, so a dropped
    // frame leaves a gap in time and does not pull later frames forward.
    auto append = [&](std::optional<FrameStatus> status) {
        ASSERT_TRUE(waitForRoom(writer));
        writer.append(screenFrame(frameTime(index++), status), MediaTime::zero());
    };
    // Idle before the first complete frame: nothing to repeat, and the movie starts later.
    append(FrameStatus::idle);
    append(FrameStatus::idle);
    append(FrameStatus::complete);  // frame 2: the movie's time zero
    append(FrameStatus::idle);
    append(FrameStatus::idle);
    // Frames without a status, and of the kinds that show nothing, are dropped.
    for (const std::optional<FrameStatus> dropped :
         {std::optional<FrameStatus>(), std::optional(FrameStatus::blank), std::optional(FrameStatus::suspended),
          std::optional(FrameStatus::started), std::optional(FrameStatus::stopped)}) {
        append(dropped);
    }
    append(FrameStatus::complete);  // frame 10
    writer.markAsFinished();
    writer.finishAndWait();
    ASSERT_TRUE(writer.isCompleted());
    ASSERT_EQ(writer.outputURL(), file("REC.mov"));

    const auto probe = probeMedia(file("REC.mov"));
    ASSERT_EQ(probe.video.frameTimes.size(), 4U);
    // Frames 2, 3, 4 and 10 are written, and frame 2 is time zero, which gives 0, 1, 2 and 10 - 2
    // = 8 frame lengths. The five dropped frames, 5 to 9, show up only as the gap between 2 and 8.
    const double expected[] = {0, kOneFrame, 2 * kOneFrame, 8 * kOneFrame};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(probe.video.frameTimes[i], expected[i], 0.001) << i;
}

// Neither an idle nor a blank frame may start the movie. The URL is known from prepare() on, so
// outputURL() having a value does not mean that a file exists; isCompleted() tells that.
TEST_F(AssetWritersTest, AStopBeforeAnyCompleteFrameLeavesNoMovie) {
    ScreenAssetWriter writer(dir_.path());
    writer.prepare(QStringLiteral("EMPTY"), QRectF(0, 0, 64, 48));
    writer.append(screenFrame(frameTime(0), FrameStatus::idle), MediaTime::zero());
    writer.append(screenFrame(frameTime(1), FrameStatus::blank), MediaTime::zero());
    writer.markAsFinished();
    writer.finishAndWait();
    EXPECT_FALSE(writer.isCompleted());
    EXPECT_EQ(writer.outputURL(), file("EMPTY.mov"));
    EXPECT_FALSE(QFile::exists(file("EMPTY.mov")));

    // Without prepare() the whole sequence of calls must pass without effect, even for a complete
    // frame, and no URL is ever set.
    ScreenAssetWriter unprepared(dir_.path());
    unprepared.append(screenFrame(frameTime(0), FrameStatus::complete), MediaTime::zero());
    unprepared.markAsFinished();
    unprepared.finishAndWait();
    unprepared.cancel();
    EXPECT_FALSE(unprepared.isCompleted());
    EXPECT_FALSE(unprepared.outputURL().has_value());
}

// A file already at the target path is neither overwritten nor removed. In contrast to a recording
// that merely stays empty, the writer then reports no URL, and the calls that follow have no
// effect.
TEST_F(AssetWritersTest, AWriterThatCannotBeMadeLeavesTheTrackUnwritten) {
    QFile taken(file("TAKEN.mov"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    taken.close();
    ScreenAssetWriter writer(dir_.path());
    writer.prepare(QStringLiteral("TAKEN"), QRectF(0, 0, 64, 48));
    EXPECT_FALSE(writer.outputURL().has_value());
    writer.append(screenFrame(frameTime(0), FrameStatus::complete), MediaTime::zero());
    writer.markAsFinished();
    writer.finishAndWait();
    EXPECT_FALSE(writer.isCompleted());
    // Reading the content back matters because a writer that replaced the file would still leave
    // something named TAKEN.mov.
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "keep");
}

// An idle frame repeats the last complete one, so that kept picture must not survive into the next
// recording on the same writer. If it did, the idle frame at index 10 would start SECOND with a
// picture from FIRST, and the movie would exist.
TEST_F(AssetWritersTest, ANewRecordingNeverRepeatsThePreviousRecordingsPicture) {
    ScreenAssetWriter writer(dir_.path());
    writer.prepare(QStringLiteral("FIRST"), QRectF(0, 0, 64, 48));
    writer.append(screenFrame(frameTime(0), FrameStatus::complete), MediaTime::zero());
    writer.cancel();
    EXPECT_FALSE(QFile::exists(file("FIRST.mov")));

    writer.prepare(QStringLiteral("SECOND"), QRectF(0, 0, 64, 48));
    writer.append(screenFrame(frameTime(10), FrameStatus::idle), MediaTime::zero());
    writer.append(screenFrame(frameTime(11), FrameStatus::idle), MediaTime::zero());
    writer.markAsFinished();
    writer.finishAndWait();
    EXPECT_FALSE(writer.isCompleted());
    EXPECT_FALSE(QFile::exists(file("SECOND.mov")));
}

// One recording through all three writers with a pause: 100.2 s to 101.0 s of the clock, paused
// from 100.4 s to 100.6 s. System audio runs from 100.0 s (before the first frame), the
// microphone joins at 100.5 s (inside the pause).
TEST_F(AssetWritersTest, AllThreeFilesShareOneStartAndLeaveThePauseOut) {
    // One timeline goes to all three writers. It ties the audio to the first screen frame at 100.2
    // s; the system audio that comes before it, from 100.0 s, must not lengthen its file.
    auto timeline = std::make_shared<RecordingTimeline>();
    ScreenAssetWriter screen(dir_.path());
    AudioAssetWriter system(AudioAssetWriter::SourceType::systemAudio, dir_.path());
    AudioAssetWriter microphone(AudioAssetWriter::SourceType::microphone, dir_.path());
    screen.prepare(QStringLiteral("REC"), QRectF(0, 0, 64, 48), timeline);
    system.prepare(QStringLiteral("REC"), timeline);
    microphone.prepare(QStringLiteral("REC"), timeline);
    system.setEnabled(true);
    microphone.setEnabled(true);

    const int rate = 44100;
    const AudioFormat format{rate, 2, SampleFormat::f32, true};
    const std::int64_t chunk = rate / 50;                 // 20 ms
    // Both ends of the pause are set before any buffer is offered. That works because
    // pausedOffset() is asked about a buffer's own time, not about the moment of the call.
    timeline->pause(MediaTime::make(3012, kFrameRate));   // 100.4 s
    timeline->resume(MediaTime::make(3018, kFrameRate));  // 100.6 s

    // Events in time order, as the three queues would deliver them.
    struct Event {
        MediaTime pts;
        int kind;  // 0 screen, 1 system, 2 microphone
    };
    std::vector<Event> events;
    // Frames 3006 to 3030 are 25 frames from 100.2 s to 101.0 s, both ends included.
    for (int k = 0; k <= 24; ++k) events.push_back({MediaTime::make(3006 + k, kFrameRate), 0});
    // This makes 50 chunks of 882 samples. The microphone loop below makes 25, of which the first
    // five, 100.50 s to 100.58 s, lie inside the pause; the sixth falls exactly on 100.6 s.
    for (std::int64_t s = 100 * rate; s < 101 * rate; s += chunk) events.push_back({MediaTime::make(s, rate), 1});
    for (std::int64_t s = 100 * rate + rate / 2; s < 101 * rate; s += chunk)
        events.push_back({MediaTime::make(s, rate), 2});
    // The sort must be stable: at 100.2 s a screen frame and a system chunk have equal times, and
    // the frame, which was added first, stays first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.pts < b.pts; });

    int framesOffered = 0;
    for (const Event& event : events) {
        // No offset means the time lies inside the pause, and the event is not passed on. The
        // pause's start is inside it and its end is not: frame 3012 is left out, frame 3018 is
        // kept with an offset of 0.2 s.
        const auto offset = timeline->pausedOffset(event.pts);
        if (!offset) continue;
        if (event.kind == 0) {
            ASSERT_TRUE(waitForRoom(screen));
            // The counter grows only for frames that are passed on, 19 in all, so the value ends
            // at 18 × 9 = 162 and fits in a byte.
            screen.append(screenFrame(event.pts, FrameStatus::complete, static_cast<std::uint8_t>(framesOffered++ * 9)),
                          *offset);
        } else {
            AudioAssetWriter& writer = event.kind == 1 ? system : microphone;
            ASSERT_TRUE(waitForRoom(writer));
            writer.append(tarvo::test::toneBuffer(format, chunk, 0).copyWithTiming(event.pts), *offset);
        }
    }
    // All tracks are marked as finished before the first wait. Audio goes first here and the
    // screen goes first in the switched-off test, so the writers have to cope with both orders.
    for (auto* writer : {&system, &microphone}) writer->markAsFinished();
    screen.markAsFinished();
    system.finishAndWait();
    screen.finishAndWait();
    microphone.finishAndWait();
    ASSERT_TRUE(screen.isCompleted());
    ASSERT_TRUE(system.isCompleted());
    ASSERT_TRUE(microphone.isCompleted());
    EXPECT_EQ(system.outputURL(), file("REC-system.m4a"));
    EXPECT_EQ(microphone.outputURL(), file("REC-mic.m4a"));

    const auto movie = probeMedia(file("REC.mov"));
    const auto systemTrack = probeMedia(file("REC-system.m4a"));
    const auto micTrack = probeMedia(file("REC-mic.m4a"));
    // 25 frames less the six inside the pause, back to back: the paused span is gone.
    ASSERT_EQ(movie.video.frameTimes.size(), 19U);
    // Frame 6 is the first after the pause: 100.6 s less the start at 100.2 s less 0.2 s of pause
    // is 0.2 s, or 6/30. The last, frame 18, lands on 0.6 s.
    for (std::size_t i = 0; i < movie.video.frameTimes.size(); ++i) {
        EXPECT_NEAR(movie.video.frameTimes[i], i * kOneFrame, 0.001) << i;
    }
    // The written timeline runs 0.6 s: 0.8 s of recording less 0.2 s of pause.
    const double written = 0.6;
    EXPECT_NEAR(systemTrack.audio.seconds(), written, kOneFrame);
    EXPECT_NEAR(micTrack.audio.seconds(), written, kOneFrame);
    // In sync: every file starts at the first frame, and the audio ends with the last frame.
    for (const auto* track : {&systemTrack, &micTrack}) {
        EXPECT_NEAR(track->audio.startTime, movie.video.frameTimes.front(), kOneFrame);
        EXPECT_NEAR(track->audio.seconds(), movie.video.frameTimes.back(), kOneFrame);
    }
    // System audio from the first frame on; the microphone is silent until its first buffer
    // after the pause (100.6 s, written at 0.2 s).
    EXPECT_GT(systemTrack.audio.rms(0.02, 0.55), 0.2);
    // The windows stop at 0.17 s and begin again at 0.25 s, to keep clear of the change from
    // silence to tone at 0.2 s.
    EXPECT_LT(micTrack.audio.rms(0.02, 0.17), 0.01);
    EXPECT_GT(micTrack.audio.rms(0.25, 0.55), 0.2);
}

// setEnabled() is not called, so the track stays off. Its buffers are still appended, since they
// give the file its length while their sound is replaced by silence.
TEST_F(AssetWritersTest, ATrackSwitchedOffForTheWholeRecordingIsFullLengthSilence) {
    auto timeline = std::make_shared<RecordingTimeline>();
    ScreenAssetWriter screen(dir_.path());
    AudioAssetWriter system(AudioAssetWriter::SourceType::systemAudio, dir_.path());
    screen.prepare(QStringLiteral("OFF"), QRectF(0, 0, 64, 48), timeline);
    system.prepare(QStringLiteral("OFF"), timeline);
    const AudioFormat format{44100, 2, SampleFormat::s16, true};
    // The 25 buffers of 882 samples at 44100 Hz last 0.5 s. Only even steps carry a frame, 13 in
    // all, the last at 0.48 s; the tolerance of one frame covers an end at either time.
    for (int i = 0; i < 25; ++i) {
        const MediaTime time = MediaTime::make(i, 50);
        if (i % 2 == 0) {
            ASSERT_TRUE(waitForRoom(screen));
            screen.append(screenFrame(time, FrameStatus::complete), MediaTime::zero());
        }
        ASSERT_TRUE(waitForRoom(system));
        system.append(tarvo::test::toneBuffer(format, 882, 0).copyWithTiming(time), MediaTime::zero());
    }
    screen.markAsFinished();
    system.markAsFinished();
    screen.finishAndWait();
    system.finishAndWait();
    const auto track = probeMedia(file("OFF-system.m4a"));
    ASSERT_TRUE(track.hasAudio);
    EXPECT_NEAR(track.audio.seconds(), 0.5, kOneFrame);
    // Exactly zero is expected, not just a low level: the tone must not leak into a track that is
    // off.
    EXPECT_EQ(track.audio.rms(0, 0.5), 0.0);
}

// The URL appears with prepare(), but the file needs a first buffer. Code that uses outputURL()
// must therefore check isCompleted() before it opens the file.
TEST_F(AssetWritersTest, AnAudioWriterWithoutBuffersWritesNothingButKeepsItsURL) {
    AudioAssetWriter microphone(AudioAssetWriter::SourceType::microphone, dir_.path());
    EXPECT_FALSE(microphone.outputURL().has_value());
    microphone.prepare(QStringLiteral("QUIET"));
    microphone.markAsFinished();
    microphone.finishAndWait();
    EXPECT_EQ(microphone.outputURL(), file("QUIET-mic.m4a"));
    EXPECT_FALSE(QFile::exists(file("QUIET-mic.m4a")));
    EXPECT_FALSE(microphone.isCompleted());
    EXPECT_EQ(microphone.handlerQueue().label(), QStringLiteral("mic"));
}

TEST_F(AssetWritersTest, CancelDiscardsTheRecordingsFiles) {
    ScreenAssetWriter screen(dir_.path());
    AudioAssetWriter system(AudioAssetWriter::SourceType::systemAudio, dir_.path());
    screen.prepare(QStringLiteral("GONE"), QRectF(0, 0, 64, 48));
    system.prepare(QStringLiteral("GONE"));
    system.setEnabled(true);
    screen.append(screenFrame(frameTime(0), FrameStatus::complete), MediaTime::zero());
    system.append(tarvo::test::toneBuffer(AudioFormat{}, 882, 0), MediaTime::zero());
    // The files must exist before the cancel; otherwise the checks after it would pass even if
    // cancel() removed nothing.
    EXPECT_TRUE(QFile::exists(file("GONE.mov")));
    EXPECT_TRUE(QFile::exists(file("GONE-system.m4a")));
    screen.cancel();
    system.cancel();
    EXPECT_FALSE(QFile::exists(file("GONE.mov")));
    EXPECT_FALSE(QFile::exists(file("GONE-system.m4a")));
    // Finishing after a cancel must return and must not turn the cancelled recording into a
    // completed one.
    screen.finishAndWait();
    EXPECT_FALSE(screen.isCompleted());
}

}  // namespace
