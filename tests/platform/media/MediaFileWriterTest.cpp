#include "platform/media/MediaFileWriter.h"

#include "DecodedVideo.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using plat::AudioFormat;
using plat::MediaFileWriter;
using plat::MediaTime;
using plat::SampleFormat;
using tarvo::test::audioWriter;
using tarvo::test::greyFrame;
using tarvo::test::movieWriter;
using tarvo::test::probeMedia;
using tarvo::test::toneBuffer;

namespace {

class MediaFileWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(MediaFileWriterTest, MovieHoldsEveryFrameAtItsTimeWithTheIndexFirst) {
    // An odd source and an odd size: the writer scales and makes the sides even.
    auto writer = movieWriter(path("a.mov"), 65, 49);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::fromSeconds(10.0, 90000));
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(writer->append(greyFrame(81, 61, 10.0 + i / 30.0, static_cast<std::uint8_t>(i * 10))));
    }
    writer->finishWritingAndWait();
    ASSERT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();

    const auto probe = probeMedia(path("a.mov"));
    ASSERT_TRUE(probe.hasVideo);
    EXPECT_FALSE(probe.hasAudio);
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.video.profile, 100 /* High */);
    EXPECT_EQ(probe.video.width, 64);
    EXPECT_EQ(probe.video.height, 48);
    ASSERT_EQ(probe.video.frameTimes.size(), 15U);
    for (std::size_t i = 0; i < probe.video.frameTimes.size(); ++i) {
        EXPECT_NEAR(probe.video.frameTimes[i], i / 30.0, 0.001) << i;
    }
    EXPECT_TRUE(tarvo::test::indexComesFirst(path("a.mov")));
}

TEST_F(MediaFileWriterTest, FramesBeforeTheSessionOrNotAfterTheLastAreLeftOut) {
    auto writer = movieWriter(path("b.mov"), 32, 32);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::fromSeconds(1.0, 90000));
    for (double t : {0.9, 1.0, 1.1, 1.1, 1.05, 1.2}) ASSERT_TRUE(writer->append(greyFrame(32, 32, t)));
    writer->finishWritingAndWait();
    const auto probe = probeMedia(path("b.mov"));
    ASSERT_EQ(probe.video.frameTimes.size(), 3U);
    EXPECT_NEAR(probe.video.frameTimes[2], 0.2, 0.001);
}

// An unchanged screen comes as the same pixels again and is not converted a second time: each
// picture must still show its own pixels, also when a frame's pixels were freed and new ones
// took their place.
TEST_F(MediaFileWriterTest, RepeatedPixelsShowThemselvesAndNewPixelsAreNeverTakenForOld) {
    auto writer = movieWriter(path("repeat.mov"), 64, 48);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::fromSeconds(0.0, 90000));
    const plat::SampleBuffer dark = greyFrame(64, 48, 0, 40);
    auto at = [](const plat::SampleBuffer& frame, int index) {
        return frame.copyWithTiming(MediaTime::fromSeconds(index / 30.0, 90000));
    };
    ASSERT_TRUE(writer->append(at(dark, 0)));
    ASSERT_TRUE(writer->append(at(dark, 1)));
    // Pixels appended once and gone: the next frame's may lie at the same address.
    ASSERT_TRUE(writer->append(greyFrame(64, 48, 2 / 30.0, 220)));
    ASSERT_TRUE(writer->append(greyFrame(64, 48, 3 / 30.0, 130)));
    ASSERT_TRUE(writer->append(at(dark, 4)));
    writer->finishWritingAndWait();
    ASSERT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();

    std::vector<double> lumas;
    QString error;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        path("repeat.mov"),
        [&](const tarvo::test::scene::DecodedFrame& frame) { lumas.push_back(frame.meanLuma(0, 0, 64, 48)); }, &error))
        << error.toStdString();
    // BGRX grey g becomes limited-range luma 16 + g × 219 / 255.
    const std::vector<double> expected{50, 50, 205, 128, 50};
    ASSERT_EQ(lumas.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(lumas[i], expected[i], 4) << "frame " << i;
}

// Frames that name the picture they differ from in a few rows: converting only those rows must
// give the movie a writer makes from the same pictures converted whole, also after a frame the
// writer left out (its rows were never converted, so the next frame is converted whole).
TEST_F(MediaFileWriterTest, FramesThatChangedInRowsMakeTheSameMovieAsWholeFrames) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 128;
    struct Step {
        double seconds;
        std::vector<plat::RowSpan> changed;  // since the step before; empty: the same payload again
    };
    // The third step's time is not after the second's: the writer leaves it out, and the fourth
    // names it.
    const std::vector<Step> steps{{0.0, {{0, kHeight}}},    {0.1, {{40, 20}}}, {0.1, {{100, 3}}}, {0.2, {{70, 10}}},
                                  {0.3, {{0, 1}, {90, 5}}}, {0.4, {}},         {0.5, {{118, 10}}}};
    std::mt19937 random(5);
    std::vector<std::shared_ptr<plat::VideoPayload>> pictures;
    for (const Step& step : steps) {
        if (step.changed.empty()) {
            pictures.push_back(pictures.back());
            continue;
        }
        auto picture = plat::VideoPayload::allocate(kWidth, kHeight);
        picture->serial = plat::VideoPayload::newSerial();
        if (!pictures.empty()) {
            std::copy_n(pictures.back()->data, kWidth * kHeight * 4, picture->data);
            picture->changedSinceSerial = pictures.back()->serial;
            picture->changedRows = step.changed;
        }
        for (const plat::RowSpan& span : step.changed) {
            for (int i = span.top * kWidth * 4; i < span.end() * kWidth * 4; ++i) {
                picture->data[i] = static_cast<std::uint8_t>(random());
            }
        }
        pictures.push_back(picture);
    }
    const auto write = [&](const QString& name, bool wholeFrames) {
        auto writer = movieWriter(path(name), kWidth, kHeight);
        EXPECT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto payload = pictures[i];
            if (wholeFrames) {
                payload = std::make_shared<plat::VideoPayload>(*payload);
                payload->serial = 0;
                payload->changedSinceSerial = 0;
                if (i > 0 && pictures[i] == pictures[i - 1]) payload = nullptr;
            }
            const auto pts = MediaTime::fromSeconds(steps[i].seconds, 90000);
            EXPECT_TRUE(writer->append(payload ? plat::SampleBuffer(payload, pts)
                                               : plat::SampleBuffer(pictures[i], pts).copyWithTiming(pts)));
        }
        writer->finishWritingAndWait();
        EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();
        std::vector<std::string> decoded;
        QString error;
        EXPECT_TRUE(tarvo::test::scene::forEachVideoFrame(
            path(name),
            [&](const tarvo::test::scene::DecodedFrame& frame) {
                std::string bytes;
                for (int plane = 0; plane < 3; ++plane) {
                    const int rows = plane == 0 ? frame.height : frame.height / 2;
                    const int columns = plane == 0 ? frame.width : frame.width / 2;
                    for (int y = 0; y < rows; ++y) {
                        bytes.append(reinterpret_cast<const char*>(frame.planes[plane]) + y * frame.strides[plane],
                                     static_cast<std::size_t>(columns));
                    }
                }
                decoded.push_back(std::move(bytes));
            },
            &error))
            << error.toStdString();
        return decoded;
    };
    const std::vector<std::string> byRows = write("rows.mov", false);
    const std::vector<std::string> whole = write("whole.mov", true);
    ASSERT_EQ(byRows.size(), steps.size() - 1);
    ASSERT_EQ(whole.size(), byRows.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(byRows[i] == whole[i]) << "picture " << i;
}

TEST_F(MediaFileWriterTest, CallsInTheWrongStatusAreHarmless) {
    auto writer = movieWriter(path("c.mov"), 32, 32);
    EXPECT_FALSE(writer->isReadyForMoreMediaData());
    EXPECT_FALSE(writer->append(greyFrame(32, 32, 0)));
    bool finished = false;
    writer->finishWriting([&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::unknown);
    EXPECT_FALSE(QFile::exists(path("c.mov")));

    ASSERT_TRUE(writer->startWriting());
    EXPECT_FALSE(writer->startWriting());
    EXPECT_FALSE(writer->append(greyFrame(32, 32, 0)));  // no session yet
    writer->startSession(MediaTime::zero());
    writer->startSession(MediaTime::fromSeconds(5, 1));               // ignored
    EXPECT_FALSE(writer->append(toneBuffer(AudioFormat{}, 100, 0)));  // audio into a movie
    EXPECT_TRUE(writer->append(greyFrame(32, 32, 0)));
    writer->markAsFinished();
    EXPECT_FALSE(writer->append(greyFrame(32, 32, 0.1)));
    writer->finishWritingAndWait();
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed);
    writer->cancelWriting();  // too late: the file stays
    writer->finishWritingAndWait();
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed);
    EXPECT_EQ(probeMedia(path("c.mov")).video.frameTimes.size(), 1U);
}

TEST_F(MediaFileWriterTest, CreationRefusesMismatchedSettingsAndTakenPaths) {
    QString error;
    EXPECT_EQ(MediaFileWriter::create(path("d.m4a"), MediaFileWriter::FileType::appleM4A,
                                      MediaFileWriter::VideoSettings{32, 32}, &error),
              nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(MediaFileWriter::create(path("d.mov"), MediaFileWriter::FileType::quickTimeMovie,
                                      MediaFileWriter::VideoSettings{0, 32}),
              nullptr);
    QFile taken(path("taken.mov"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    taken.close();
    EXPECT_EQ(MediaFileWriter::create(path("taken.mov"), MediaFileWriter::FileType::quickTimeMovie,
                                      MediaFileWriter::VideoSettings{32, 32}),
              nullptr);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "keep");
}

TEST_F(MediaFileWriterTest, CancelRemovesThePartialFile) {
    auto writer = movieWriter(path("e.mov"), 32, 32);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < 5; ++i) writer->append(greyFrame(32, 32, i / 30.0));
    EXPECT_TRUE(QFile::exists(path("e.mov")));
    writer->cancelWriting();
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::cancelled);
    EXPECT_FALSE(QFile::exists(path("e.mov")));
    EXPECT_FALSE(writer->append(greyFrame(32, 32, 1)));

    // A writer that never started is cancelled without a file.
    auto unused = movieWriter(path("f.mov"), 32, 32);
    unused->cancelWriting();
    EXPECT_EQ(unused->status(), MediaFileWriter::Status::cancelled);
    EXPECT_FALSE(unused->startWriting());
    EXPECT_FALSE(QFile::exists(path("f.mov")));
}

TEST_F(MediaFileWriterTest, RealTimeInputDropsWhenTheQueueIsFull) {
    MediaFileWriter::VideoSettings settings{640, 480};
    auto writer = MediaFileWriter::create(path("g.mov"), MediaFileWriter::FileType::quickTimeMovie, settings);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    const auto frame = greyFrame(640, 480, 0);
    int accepted = 0;
    int refused = 0;
    bool sawNotReady = false;
    for (int i = 0; i < 60; ++i) {
        sawNotReady = sawNotReady || !writer->isReadyForMoreMediaData();
        (writer->append(frame.copyWithTiming(MediaTime::make(i, 30))) ? accepted : refused)++;
    }
    EXPECT_GE(accepted, MediaFileWriter::kVideoQueueFrames);
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(sawNotReady);
    writer->cancelWriting();
}

TEST_F(MediaFileWriterTest, M4AHoldsAacFromTheSessionStartWithGapsFilledBySilence) {
    auto writer = audioWriter(path("h.m4a"), MediaFileWriter::FileType::appleM4A);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::fromSeconds(1.0, 1000));
    const AudioFormat format{44100, 2, SampleFormat::s16, true};
    // 0.8 s to 1.2 s: the first 0.2 s fall before the session and are cut.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer->append(toneBuffer(format, 4410, 0.8 + i * 0.1)));
    // Nothing from 1.2 s to 1.5 s: silence. Then tone to 1.8 s.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->append(toneBuffer(format, 4410, 1.5 + i * 0.1)));
    writer->finishWritingAndWait();
    ASSERT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();

    const auto probe = probeMedia(path("h.m4a"));
    ASSERT_TRUE(probe.hasAudio);
    EXPECT_FALSE(probe.hasVideo);
    EXPECT_EQ(probe.audio.codec, "aac");
    EXPECT_EQ(probe.audio.sampleRate, 44100);
    EXPECT_EQ(probe.audio.channels, 2);
    EXPECT_NEAR(probe.duration, 0.8, 0.03);
    EXPECT_GT(probe.audio.rms(0.02, 0.18), 0.2);
    EXPECT_LT(probe.audio.rms(0.23, 0.47), 0.01);
    EXPECT_GT(probe.audio.rms(0.52, 0.78), 0.2);
    EXPECT_TRUE(tarvo::test::indexComesFirst(path("h.m4a")));
}

TEST_F(MediaFileWriterTest, WaveTakesPlanarFloatAtAnotherRateAs16BitPcm) {
    auto writer = audioWriter(path("i.wav"), MediaFileWriter::FileType::wave);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    const AudioFormat planar{48000, 2, SampleFormat::f32, false};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->append(toneBuffer(planar, 4800, i * 0.1)));
    writer->finishWritingAndWait();
    ASSERT_EQ(writer->status(), MediaFileWriter::Status::completed);
    const auto probe = probeMedia(path("i.wav"));
    EXPECT_EQ(probe.format, "wav");
    EXPECT_EQ(probe.audio.codec, "pcm_s16le");
    EXPECT_EQ(probe.audio.sampleRate, 44100);
    EXPECT_NEAR(probe.audio.seconds(), 0.5, 0.005);
    EXPECT_NEAR(probe.audio.rms(0.01, 0.49), 0.5 / std::sqrt(2.0), 0.02);
}

}  // namespace
