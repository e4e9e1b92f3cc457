#include "platform/media/ExportSession.h"

#include "platform/media/MediaFileWriter.h"
#include "platform/media/MediaInput.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using plat::AudioFormat;
using plat::ExportSession;
using plat::MediaFileWriter;
using plat::MediaTime;
using plat::SampleFormat;
using tarvo::test::audioWriter;
using tarvo::test::greyFrame;
using tarvo::test::movieWriter;
using tarvo::test::probeMedia;
using tarvo::test::toneBuffer;

namespace {

class ExportSessionTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    // A movie without the index first, as a recorder that did not optimise would leave it.
    QString makeMovie(const QString& name, int width, int height, int frames) const {
        auto writer = movieWriter(path(name), width, height);
        writer->setShouldOptimizeForNetworkUse(false);
        writer->startWriting();
        writer->startSession(MediaTime::zero());
        const auto frame = greyFrame(width, height, 0);
        for (int i = 0; i < frames; ++i) writer->append(frame.copyWithTiming(MediaTime::make(i, 30)));
        writer->finishWritingAndWait();
        EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed);
        return path(name);
    }

    QString makeWave(const QString& name, double seconds) const {
        auto writer = audioWriter(path(name), MediaFileWriter::FileType::wave);
        writer->startWriting();
        writer->startSession(MediaTime::zero());
        const AudioFormat format{44100, 2, SampleFormat::s16, true};
        for (int i = 0; i < static_cast<int>(seconds * 10); ++i) writer->append(toneBuffer(format, 4410, i * 0.1));
        writer->finishWritingAndWait();
        return path(name);
    }

    // Runs the export, sampling its progress until it ends.
    static std::vector<float> runAndWatch(ExportSession& session) {
        std::vector<float> seen;
        session.exportAsynchronously({});
        while (session.status() == ExportSession::Status::exporting) {
            seen.push_back(session.progress());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        session.waitUntilFinished();
        seen.push_back(session.progress());
        return seen;
    }

    QStringList leftovers() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part"));
    }

    QTemporaryDir dir_;
};

TEST_F(ExportSessionTest, PassthroughKeepsTheStreamsAndPutsTheIndexFirst) {
    const QString movie = makeMovie("in.mov", 64, 48, 20);
    ASSERT_FALSE(tarvo::test::indexComesFirst(movie));
    ExportSession session(movie, ExportSession::Preset::passthrough);
    session.setOutputPath(path("out.mp4"));
    const auto progress = runAndWatch(session);
    ASSERT_EQ(session.status(), ExportSession::Status::completed) << session.errorString().toStdString();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0F);

    const auto in = probeMedia(movie);
    const auto out = probeMedia(path("out.mp4"));
    EXPECT_EQ(out.streamCount, 1);
    EXPECT_EQ(out.video.codec, "h264");
    EXPECT_EQ(out.video.width, 64);
    EXPECT_EQ(out.video.frameTimes, in.video.frameTimes);
    EXPECT_TRUE(tarvo::test::indexComesFirst(path("out.mp4")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ExportSessionTest, FittedSizeStaysWithin1920By1080WithEvenSides) {
    struct Case {
        int width, height, fittedWidth, fittedHeight;
    };
    const Case cases[] = {{1920, 1080, 1920, 1080}, {2560, 1440, 1920, 1080}, {2000, 1200, 1800, 1080},
                          {1000, 3000, 360, 1080},  {3000, 1000, 1920, 640},  {641, 479, 640, 478},
                          {3841, 2161, 1920, 1080}};
    for (const auto& c : cases) {
        EXPECT_EQ(ExportSession::fittedSize(c.width, c.height), QSize(c.fittedWidth, c.fittedHeight))
            << c.width << "×" << c.height;
    }
}

TEST_F(ExportSessionTest, FitPresetScalesALargeMovieInto1920By1080) {
    const QString movie = makeMovie("large.mov", 2000, 1200, 4);
    ExportSession session(movie, ExportSession::Preset::fit1920x1080);
    session.setOutputPath(path("fitted.mp4"));
    const auto progress = runAndWatch(session);
    ASSERT_EQ(session.status(), ExportSession::Status::completed) << session.errorString().toStdString();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const auto out = probeMedia(path("fitted.mp4"));
    EXPECT_EQ(out.video.width, 1800);
    EXPECT_EQ(out.video.height, 1080);
    EXPECT_EQ(out.video.frameTimes.size(), 4U);
    EXPECT_TRUE(tarvo::test::indexComesFirst(path("fitted.mp4")));
    EXPECT_EQ(plat::AssetInfo::videoSize(path("fitted.mp4")), std::make_pair(1800, 1080));
}

TEST_F(ExportSessionTest, CancelBeforeStartEndsCancelledWithoutAFile) {
    const QString movie = makeMovie("in.mov", 32, 32, 3);
    ExportSession session(movie, ExportSession::Preset::passthrough);
    session.setOutputPath(path("never.mp4"));
    session.cancelExport();
    bool completed = false;
    session.exportAsynchronously([&] { completed = true; });
    session.waitUntilFinished();
    EXPECT_TRUE(completed);
    EXPECT_EQ(session.status(), ExportSession::Status::cancelled);
    EXPECT_FALSE(QFile::exists(path("never.mp4")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ExportSessionTest, CancelDuringTheExportLeavesNoFile) {
    const QString movie = makeMovie("long.mov", 320, 240, 30);
    ExportSession session(movie, ExportSession::Preset::fit1920x1080);
    session.setOutputPath(path("cancelled.mp4"));
    session.exportAsynchronously({});
    while (session.status() == ExportSession::Status::exporting && session.progress() <= 0.0F)
        std::this_thread::yield();
    session.cancelExport();
    session.waitUntilFinished();
    if (session.status() == ExportSession::Status::completed) GTEST_SKIP() << "the export ended before the cancel";
    EXPECT_EQ(session.status(), ExportSession::Status::cancelled);
    EXPECT_FALSE(QFile::exists(path("cancelled.mp4")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ExportSessionTest, RefusesToReplaceAnExistingOutput) {
    const QString movie = makeMovie("in.mov", 32, 32, 3);
    QFile existing(path("taken.mp4"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    ExportSession session(movie, ExportSession::Preset::passthrough);
    session.setOutputPath(path("taken.mp4"));
    session.exportAsynchronously({});
    session.waitUntilFinished();
    EXPECT_EQ(session.status(), ExportSession::Status::failed);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "keep");
}

TEST_F(ExportSessionTest, OnlyLocalMediaFilesAreRead) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.mov")).constData(), 0600), 0);
    QFile text(path("text.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie at all");
    text.close();
    for (const QString& input :
         {path("fifo.mov"), path("text.mov"), path("missing.mov"), QStringLiteral("http://127.0.0.1:1/a.mov")}) {
        ExportSession session(input, ExportSession::Preset::passthrough);
        session.setOutputPath(path("out.mp4"));
        session.exportAsynchronously({});
        session.waitUntilFinished();
        EXPECT_EQ(session.status(), ExportSession::Status::failed) << input.toStdString();
        EXPECT_FALSE(plat::AssetInfo::duration(input).has_value()) << input.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("out.mp4")));
}

TEST_F(ExportSessionTest, M4AExportAddsLeadingSilenceAndCutsTheTimeRange) {
    const QString wave = makeWave("mic.wav", 1.0);
    ASSERT_NEAR(plat::AssetInfo::duration(wave).value_or(MediaTime::zero()).seconds(), 1.0, 0.01);
    ExportSession session(wave, ExportSession::Preset::appleM4A);
    session.setOutputPath(path("mic.m4a"));
    session.setLeadingSilence(MediaTime::fromSeconds(0.5, 10));
    session.setTimeRange(MediaTime::fromSeconds(0.2, 10), MediaTime::fromSeconds(0.6, 10));
    runAndWatch(session);
    ASSERT_EQ(session.status(), ExportSession::Status::completed) << session.errorString().toStdString();
    const auto out = probeMedia(path("mic.m4a"));
    EXPECT_EQ(out.audio.codec, "aac");
    EXPECT_EQ(out.audio.sampleRate, 44100);
    EXPECT_EQ(out.audio.channels, 2);
    EXPECT_NEAR(out.duration, 1.1, 0.03);
    EXPECT_LT(out.audio.rms(0.02, 0.47), 0.01);
    EXPECT_GT(out.audio.rms(0.55, 1.05), 0.2);
    EXPECT_TRUE(tarvo::test::indexComesFirst(path("mic.m4a")));
}

TEST_F(ExportSessionTest, M4AExportOfAWholeFileWithANegativeStart) {
    const QString wave = makeWave("system.wav", 0.5);
    ExportSession session(wave, ExportSession::Preset::appleM4A);
    session.setOutputPath(path("system.m4a"));
    session.setTimeRange(MediaTime::fromSeconds(-0.3, 10));
    runAndWatch(session);
    ASSERT_EQ(session.status(), ExportSession::Status::completed);
    EXPECT_NEAR(probeMedia(path("system.m4a")).duration, 0.5, 0.03);
}

}  // namespace
