// Writing media onto a disk that fills up, on a small disk of the test program's own
// (tests/support/SmallDisk.h): a file being written keeps what it holds and ends playable, and a
// conversion fails cleanly, leaving its input as it was.

#include "platform/core/RoomReserve.h"
#include "platform/media/ExportSession.h"
#include "platform/media/MediaFileWriter.h"
#include "platform/media/ReservedOutputFile.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/Wait.h"

#include "MediaProbe.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>

namespace {

using plat::ExportSession;
using plat::MediaFileWriter;
using plat::MediaTime;
using tarvo::test::probeMedia;

// Pictures no encoder can shrink much, so that a few of them fill what room is left.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
plat::SampleBuffer noiseFrame(int index) {
    static std::mt19937 random(7);
    auto payload = plat::VideoPayload::allocate(kWidth, kHeight);
    std::generate(payload->data, payload->data + static_cast<std::size_t>(payload->stride) * kHeight,
                  [] { return static_cast<std::uint8_t>(random()); });
    return plat::SampleBuffer(payload, MediaTime::make(index, 30));
}

const plat::AudioFormat kSound{44100, 2, plat::SampleFormat::s16, true};
constexpr std::int64_t kSoundBufferFrames = 1024;

class OutOfRoomTest : public testing::Test {
protected:
    void SetUp() override {
        const auto disk = tarvo::test::smallDisk();
        if (!disk) GTEST_SKIP() << "no disk to fill: " << tarvo::test::smallDiskUnavailableReason().toStdString();
        folder_ = QDir(*disk).filePath(QStringLiteral("recordings"));
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    // The tests of a program share its disk: each leaves it empty.
    void TearDown() override {
        if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
    }
    QString path(const QString& name) const { return QDir(folder_).filePath(name); }
    // Every file but the one that fills the disk.
    QStringList files() const {
        return QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral("."));
    }

    QString folder_;
};

// The room held back for a file is taken from the disk, leaves the file's size as it is, is never
// more than the disk has, and comes back when released, but for what the file holds.
TEST_F(OutOfRoomTest, ARoomReserveTakesRoomPastTheFileEndAndGivesItBack) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    const std::int64_t freeAtFirst = tarvo::test::freeBytes(folder_);
    QFile file(path(QStringLiteral("held")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    plat::RoomReserve reserve(file.handle());
    ASSERT_TRUE(reserve.isAvailable());
    ASSERT_EQ(reserve.growTo(2 * kMiB), plat::RoomReserve::Growth::grown);
    EXPECT_EQ(reserve.end(), 2 * kMiB);
    EXPECT_LE(tarvo::test::freeBytes(folder_), freeAtFirst - 2 * kMiB);
    EXPECT_EQ(QFileInfo(file.fileName()).size(), 0);
    EXPECT_EQ(reserve.growTo(freeAtFirst + kMiB), plat::RoomReserve::Growth::noRoom);
    EXPECT_EQ(reserve.end(), 2 * kMiB);
    // Writing into the room held takes none from the disk.
    const std::int64_t freeWhileHeld = tarvo::test::freeBytes(folder_);
    ASSERT_EQ(file.write(QByteArray(kMiB, 'x')), kMiB);
    ASSERT_TRUE(file.flush());
    EXPECT_EQ(tarvo::test::freeBytes(folder_), freeWhileHeld);
    reserve.release();
    EXPECT_EQ(tarvo::test::freeBytes(folder_), freeAtFirst - kMiB);
    EXPECT_EQ(QFileInfo(file.fileName()).size(), kMiB);
    file.close();
    QFile::remove(file.fileName());
}

// Each kind of file, filled up mid-way: the writer tells once, takes nothing more, and ends the
// file with what it wrote, which reads back.
TEST_F(OutOfRoomTest, AFileWrittenWhenTheDiskFillsEndsPlayableWithWhatItHolds) {
    const auto sound = [](int i) {
        return tarvo::test::toneBuffer(kSound, kSoundBufferFrames, double(i * kSoundBufferFrames) / kSound.sampleRate);
    };
    const int soundBuffersPerSecond = int(kSound.sampleRate / kSoundBufferFrames) + 1;
    struct Case {
        const char* name;
        MediaFileWriter::FileType type;
        std::function<plat::SampleBuffer(int)> buffer;
        int buffersPerSecond;
    };
    const Case cases[] = {
        {"movie.mov", MediaFileWriter::FileType::quickTimeMovie, noiseFrame, 30},
        {"track.m4a", MediaFileWriter::FileType::appleM4A, sound, soundBuffersPerSecond},
        {"track.wav", MediaFileWriter::FileType::wave, sound, soundBuffersPerSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = c.type == MediaFileWriter::FileType::quickTimeMovie
                          ? tarvo::test::movieWriter(path(c.name), kWidth, kHeight)
                          : tarvo::test::audioWriter(path(c.name), c.type);
        std::atomic<int> told = 0;
        writer->setOutOfRoomHandler([&] { ++told; });
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        int buffers = 0;
        // Three seconds of media before the disk fills. The first of them is written by then,
        // whatever the writer's queue and its encoder still hold (a second at most); those go.
        for (; buffers < 3 * c.buffersPerSecond; ++buffers) ASSERT_TRUE(writer->append(c.buffer(buffers)));
        ASSERT_TRUE(tarvo::test::fillDisk(folder_));
        // However much more comes, the full disk stops the writer soon (a few of its buffers).
        constexpr int kMostBuffers = 5000;
        while (buffers < kMostBuffers && writer->append(c.buffer(buffers))) ++buffers;
        ASSERT_LT(buffers, kMostBuffers) << "the writer never found the disk full";
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return told > 0; }));
        EXPECT_FALSE(writer->isReadyForMoreMediaData());
        // The recording's other files go on writing until they find the disk full too, and take
        // whatever room comes free meanwhile: what ends this file must be out of their reach.
        ASSERT_TRUE(tarvo::test::fillDisk(folder_));

        writer->finishWritingAndWait();
        EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();
        EXPECT_TRUE(writer->ranOutOfRoom());
        EXPECT_EQ(told, 1);
        const auto media = probeMedia(path(c.name));
        if (c.type == MediaFileWriter::FileType::quickTimeMovie) {
            ASSERT_TRUE(media.hasVideo);
            EXPECT_GE(media.video.frameTimes.size(), std::size_t(c.buffersPerSecond))
                << "what was written before the disk filled is lost";
        } else {
            ASSERT_TRUE(media.hasAudio);
            EXPECT_GE(media.audio.seconds(), 1.0) << "what was written before the disk filled is lost";
        }
        EXPECT_EQ(files(), QStringList{QString::fromLatin1(c.name)});
        QFile::remove(path(c.name));
        QFile::remove(path(QStringLiteral("fill")));
    }
}

// The disk fills while the finish drains the frames the encoder still holds (another file of the
// recording found it full first, so this one is finished as at a stop): the packet that no longer
// fits is left out with those after it, and the file ends with the ones before, in the room held
// for its end.
TEST_F(OutOfRoomTest, ADiskThatFillsWhileTheEncoderDrainsEndsTheFileWithWhatFits) {
    // Noise at this size encodes to packets of about 200 KiB: eight of them do not fit in the room
    // left below, one does. The encoder's look-ahead holds more than eight frames, so their packets
    // come out only as it drains.
    constexpr int kNoiseWidth = 640;
    constexpr int kNoiseHeight = 480;
    constexpr int kFramesHeld = 8;
    constexpr std::int64_t kRoomLeft = plat::libav::ReservedOutputFile::kEndBytes + 640 * 1024;
    std::mt19937 random(11);
    const auto noise = [&](int index) {
        auto payload = plat::VideoPayload::allocate(kNoiseWidth, kNoiseHeight);
        std::generate(payload->data, payload->data + static_cast<std::size_t>(payload->stride) * kNoiseHeight,
                      [&] { return static_cast<std::uint8_t>(random()); });
        return plat::SampleBuffer(payload, MediaTime::make(index, 30));
    };
    ASSERT_TRUE(tarvo::test::fillDisk(folder_, kRoomLeft));
    const QString movie = path(QStringLiteral("movie.mov"));
    auto writer = tarvo::test::movieWriter(movie, kNoiseWidth, kNoiseHeight);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < kFramesHeld; ++i) ASSERT_TRUE(writer->append(noise(i)));

    writer->finishWritingAndWait();
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();
    const auto media = probeMedia(movie);
    ASSERT_TRUE(media.hasVideo) << "the movie is lost";
    EXPECT_GE(media.video.frameTimes.size(), 1U);
    EXPECT_LT(media.video.frameTimes.size(), std::size_t(kFramesHeld)) << "the disk never filled";
    EXPECT_EQ(files(), QStringList{QStringLiteral("movie.mov")});
}

// No room to begin with: the start fails, says why and tells the handler.
TEST_F(OutOfRoomTest, AFileThatCannotBeginForWantOfRoomFailsAndTells) {
    ASSERT_TRUE(tarvo::test::fillDisk(folder_));
    auto writer = tarvo::test::audioWriter(path(QStringLiteral("track.m4a")), MediaFileWriter::FileType::appleM4A);
    std::atomic<int> told = 0;
    writer->setOutOfRoomHandler([&] { ++told; });
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), MediaFileWriter::Status::failed);
    EXPECT_TRUE(writer->errorString().contains(QStringLiteral("no room"))) << writer->errorString().toStdString();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
}

// The conversion to MP4 with too little room for its output: it fails saying so, leaves no part of
// its file, and the movie it converts stays as it was.
TEST_F(OutOfRoomTest, AConversionThatRunsOutOfRoomFailsAndLeavesTheMovieAsItWas) {
    const QString movie = path(QStringLiteral("movie.mov"));
    {
        auto writer = tarvo::test::movieWriter(movie, kWidth, kHeight);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(writer->append(noiseFrame(i)));
        writer->finishWritingAndWait();
        ASSERT_EQ(writer->status(), MediaFileWriter::Status::completed) << writer->errorString().toStdString();
    }
    const qint64 movieBytes = QFileInfo(movie).size();
    const auto recorded = probeMedia(movie);
    for (const auto preset : {ExportSession::Preset::passthrough, ExportSession::Preset::fit1920x1080}) {
        SCOPED_TRACE(int(preset));
        // Room for a part of the MP4, not for all of it.
        ASSERT_TRUE(tarvo::test::fillDisk(folder_, movieBytes / 4));
        ExportSession session(movie, preset);
        session.setOutputPath(path(QStringLiteral("movie.mp4")));
        session.exportAsynchronously({});
        session.waitUntilFinished();
        EXPECT_EQ(session.status(), ExportSession::Status::failed);
        EXPECT_TRUE(session.errorString().contains(QStringLiteral("No space left")))
            << session.errorString().toStdString();
        EXPECT_EQ(files(), QStringList{QStringLiteral("movie.mov")});
        EXPECT_EQ(QFileInfo(movie).size(), movieBytes);
        EXPECT_EQ(probeMedia(movie).video.frameTimes, recorded.video.frameTimes);
        QFile::remove(path(QStringLiteral("fill")));
    }
}

}  // namespace
