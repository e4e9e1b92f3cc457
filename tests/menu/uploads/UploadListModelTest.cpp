/*
 * Takes an upload list model through beginning, progress, completion, failure, cancel and
 * time-out, and checks the rows, the recent and failed lists and what is stored. The file path is
 * the key throughout: a begin creates the row, and later messages act on it by that path. Of the
 * two durations in Timing, the first is how long an upload may go without news and the second how
 * long a canceled row stays visible. A test shortens the one it needs and can set the other to an
 * hour so that it does not interfere. Timers run only while the event loop does, so the order of
 * waits and model calls matters.
 */
#include "ModelFixture.h"
#include "menu/uploads/UploadFileDeletion.h"

#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::UploadingEntry;
using tarvo::menu::UploadListModel;
using tarvo::menu::UploadPhase;
using tarvo::test::waitUntil;

class UploadListModelTest : public tarvo::test::ModelFixture {
protected:
    // The pointer leads into the model's own entries and may not outlive a change to them, so
    // tests look the row up again after each call. It is null when the path has no row, hence the
    // assertions before it is used.
    static const UploadingEntry* row(const UploadListModel& model, const QString& path) {
        for (const UploadingEntry& entry : model.uploadingEntries()) {
            if (entry.file.filePath == path) {
                return &entry;
            }
        }
        return nullptr;
    }
    // Keeps the order of the rows, which the test of a repeated begin depends on.
    static QStringList rowPaths(const UploadListModel& model) {
        QStringList result;
        for (const UploadingEntry& entry : model.uploadingEntries()) {
            result.append(entry.file.filePath);
        }
        return result;
    }
    // Keeps the event loop from running until the deadline has passed, so that timers due by then
    // are due but not yet handled.
    static void holdTheEventLoopUntil(const QDeadlineTimer& deadline) {
        // Sleeps on this thread, so no timer of the model can be handled meanwhile. The deadline
        // is checked again after each sleep because the remaining time is given in whole
        // milliseconds.
        while (!deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline.remainingTime()));
        }
    }
    // Lets everything that is due run, without waiting for anything new.
    static void processDueEvents() {
        // Handling one event can post another, so a single round may not be enough; the fixed
        // number keeps this from turning into a wait.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // No files are made at these two paths; the tests use them only as keys.
    const QString image_ = QStringLiteral("/c/shot.png");
    const QString video_ = QStringLiteral("/v/movie.mp4");
};

TEST_F(UploadListModelTest, ABegunUploadGetsARowByItsKindAndATimeOut) {
    auto model = makeModel();
    QSignalSpy uploading(model.get(), &UploadListModel::isUploadingChanged);
    model->beginUpload(image(image_), std::nullopt);
    // A second path means that the movie still has to be converted, so the row starts as
    // converting. Without one it starts as uploading.
    model->beginUpload(video(video_), QStringLiteral("/v/raw.mov"));
    model->beginUpload(video(QStringLiteral("/v/other.mp4")), std::nullopt);

    EXPECT_TRUE(model->isUploading());
    // Three uploads begin but the signal comes once, as it reports the change from none to some
    // and not each new row.
    EXPECT_EQ(uploading.count(), 1);
    ASSERT_EQ(model->uploadingEntries().size(), 3u);
    const UploadingEntry& imageRow = model->uploadingEntries()[0];
    EXPECT_EQ(imageRow.phase, UploadPhase::uploading);
    // An image starts at a known 0.0, whereas a video has no fraction until progress brings one.
    EXPECT_EQ(imageRow.fraction, 0.0);
    const UploadingEntry& convertingRow = model->uploadingEntries()[1];
    EXPECT_EQ(convertingRow.phase, UploadPhase::converting);
    EXPECT_FALSE(convertingRow.fraction);
    const UploadingEntry& uploadingVideo = model->uploadingEntries()[2];
    EXPECT_EQ(uploadingVideo.phase, UploadPhase::uploading);
    EXPECT_FALSE(uploadingVideo.fraction);
    EXPECT_EQ(model->pathsWithTimeout().size(), 3);

    // Only videos get a picture, from the movie before conversion when there is one.
    ASSERT_EQ(hooks->began.size(), 2u);
    EXPECT_EQ(hooks->began[0].filePath, video_);
    EXPECT_EQ(hooks->began[0].moviePath, QStringLiteral("/v/raw.mov"));
    EXPECT_EQ(hooks->began[1].moviePath, QStringLiteral("/v/other.mp4"));
}

TEST_F(UploadListModelTest, ProgressSetsThePhaseAndTheFraction) {
    auto model = makeModel();
    model->beginUpload(video(video_), QStringLiteral("/v/raw.mov"));
    struct Case {
        const char* phase;
        std::optional<double> fraction;
        UploadPhase expectedPhase;
        std::optional<double> expectedFraction;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The cases act on one row in turn, so each starts from what the last one left. "paused" comes
    // after a converting row and still gives uploading: an unknown phase is read as uploading and
    // does not keep the old one. "Converting" shows that case counts. A fraction of 1.7 is cut to
    // 1.0, while -1.0, NaN and infinity become no fraction at all.
    const Case cases[] = {
        {"converting", 0.1, UploadPhase::converting, 0.1},
        {"uploading", 0.42, UploadPhase::uploading, 0.42},
        {"uploading", -1.0, UploadPhase::uploading, std::nullopt},
        {"converting", std::nullopt, UploadPhase::converting, std::nullopt},
        {"paused", 0.5, UploadPhase::uploading, 0.5},
        {"Converting", 0.5, UploadPhase::uploading, 0.5},
        {"uploading", nan, UploadPhase::uploading, std::nullopt},
        {"uploading", infinity, UploadPhase::uploading, std::nullopt},
        {"uploading", 1.7, UploadPhase::uploading, 1.0},
        {"uploading", 0.0, UploadPhase::uploading, 0.0},
    };
    QSignalSpy rows(model.get(), &UploadListModel::uploadingEntriesChanged);
    for (const Case& c : cases) {
        // The -99 only labels a missing fraction in the trace; the model is given the empty value.
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.fraction.value_or(-99)));
        model->updateProgress(video_, QString::fromUtf8(c.phase), c.fraction);
        const UploadingEntry* entry = row(*model, video_);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->phase, c.expectedPhase);
        EXPECT_EQ(entry->fraction, c.expectedFraction);
    }
    // Ten messages give ten signals, even where nothing changes: "paused" and "Converting" both
    // leave uploading at 0.5.
    EXPECT_EQ(rows.count(), int(std::size(cases)));
}

TEST_F(UploadListModelTest, ProgressForAPathWithoutARowDoesNothing) {
    auto model = makeModel();
    QSignalSpy rows(model.get(), &UploadListModel::uploadingEntriesChanged);
    model->updateProgress(image_, QStringLiteral("uploading"), 0.5);
    EXPECT_TRUE(model->uploadingEntries().empty());
    // A stray message must not arm a time-out either, or it could later fail an upload that was
    // never begun.
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());
    EXPECT_EQ(rows.count(), 0);
}

TEST_F(UploadListModelTest, NoNewsForTheTimeOutFailsAnImageAndDropsAVideo) {
    auto model = makeModel(Timing{100ms, 1h});
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(video(video_), std::nullopt);
    // Turns false only when neither upload is in flight, so both time-outs have been handled here.
    ASSERT_TRUE(waitUntil([&] { return !model->isUploading(); }));

    EXPECT_TRUE(model->uploadingEntries().empty());
    // The image is kept for a retry and also stored; the video leaves no entry in the failed list.
    EXPECT_EQ(paths(model->failingList()), QStringList{image_});
    EXPECT_TRUE(model->existFailedUploads());
    EXPECT_EQ(paths(stored(QStringLiteral("failingFiles"))), QStringList{image_});
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());

    // A timed-out upload does not come back with a late progress message.
    model->updateProgress(video_, QStringLiteral("uploading"), 0.9);
    EXPECT_TRUE(model->uploadingEntries().empty());
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());
}

TEST_F(UploadListModelTest, ProgressReArmsTheTimeOut) {
    constexpr auto kTimeout = 300ms;
    auto model = makeModel(Timing{kTimeout, 1h});
    // 300 ms plus a twentieth is 315 ms, by which time the first time-out is due even if it fires
    // late.
    QDeadlineTimer firstTimeoutDue(kTimeout + kTimeout / 20);  // coarse timers may fire 5 % late
    model->beginUpload(image(image_), std::nullopt);
    // The first time-out is due but not yet handled when the news arrives.
    holdTheEventLoopUntil(firstTimeoutDue);
    QElapsedTimer sinceNews;
    // Started before the progress call, so the measured time cannot come out shorter than the
    // re-armed time-out.
    sinceNews.start();
    model->updateProgress(image_, QStringLiteral("uploading"), 0.5);
    // If the first time-out were still in force, it would be handled here and the row would be
    // gone.
    processDueEvents();
    ASSERT_TRUE(row(*model, image_));

    // The upload fails only once the re-armed time-out has run its whole course; the stale one,
    // handled above, would have failed it at once.
    ASSERT_TRUE(waitUntil([&] { return !model->isUploading(); }));
    // Coarse timers may also fire 5 % early, so the lower bound is 285 ms and not 300.
    EXPECT_GE(sinceNews.elapsed(), (kTimeout - kTimeout / 20).count());
    EXPECT_EQ(paths(model->failingList()), QStringList{image_});
}

TEST_F(UploadListModelTest, AnUploadReportedAfterItsTimeOutIsARecentUploadAndNoFailure) {
    auto model = makeModel(Timing{50ms, 1h});
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(video(video_), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->isUploading(); }));
    ASSERT_TRUE(model->existFailedUploads());

    // The time-out removed both rows, yet the late reports still count, so the model has to
    // remember a timed-out upload. The image also has to leave the failed list, in memory and in
    // the store.
    model->completeUpload(image_, link(QStringLiteral("a")));
    model->completeUpload(video_, link(QStringLiteral("b")));

    EXPECT_EQ(paths(model->successfulList()), (QStringList{image_, video_}));
    EXPECT_EQ(model->successfulList()[0].tarvoUrl, link(QStringLiteral("a")));
    EXPECT_TRUE(model->failingList().empty());
    EXPECT_FALSE(model->existFailedUploads());
    EXPECT_TRUE(stored(QStringLiteral("failingFiles")).empty());
    EXPECT_EQ(paths(stored(QStringLiteral("successfulFiles"))), (QStringList{image_, video_}));

    // Only once: a repeated report adds nothing more.
    model->completeUpload(image_, link(QStringLiteral("a")));
    EXPECT_EQ(model->successfulList().size(), 2u);
}

TEST_F(UploadListModelTest, CompletionMovesTheRecordWithItsLinkAndTheRowsPicture) {
    auto model = makeModel();
    QSignalSpy recent(model.get(), &UploadListModel::successfulListChanged);
    auto record = video(video_);
    record.metaAppName = QStringLiteral("Browser");
    model->beginUpload(record, QStringLiteral("/v/raw.mov"));
    // The picture and the length are set on the row after the begin, so completion has to take the
    // record from the row's current state and not from what was first handed in.
    model->setEntryVideoData(video_, {QStringLiteral("/thumbs/A.png"), 4.5});
    model->completeUpload(video_, link(QStringLiteral("v")));

    EXPECT_FALSE(model->isUploading());
    EXPECT_TRUE(model->uploadingEntries().empty());
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());
    ASSERT_EQ(model->successfulList().size(), 1u);
    const auto& done = model->successfulList().front();
    EXPECT_EQ(done.tarvoUrl, link(QStringLiteral("v")));
    EXPECT_EQ(done.thumbnailPath, QStringLiteral("/thumbs/A.png"));
    EXPECT_EQ(done.duration, 4.5);
    EXPECT_EQ(done.metaAppName, QStringLiteral("Browser"));
    // One completion announces the recent list once and raises the count of saves once.
    EXPECT_EQ(recent.count(), 1);
    EXPECT_EQ(hooks->saves, 1);

    // A report for an upload nobody began adds nothing.
    model->completeUpload(QStringLiteral("/unknown.png"), link(QStringLiteral("x")));
    EXPECT_EQ(model->successfulList().size(), 1u);
}

TEST_F(UploadListModelTest, AVideoLengthThatIsNotAFiniteNumberIsUnknown) {
    auto model = makeModel();
    model->beginUpload(video(video_), std::nullopt);
    model->setEntryVideoData(video_, {QStringLiteral("/thumbs/A.png"), std::numeric_limits<double>::infinity()});
    ASSERT_TRUE(row(*model, video_));
    // The two values are judged separately: the infinite length is dropped and the thumbnail that
    // came with it is kept.
    EXPECT_FALSE(row(*model, video_)->file.duration);
    EXPECT_EQ(row(*model, video_)->file.thumbnailPath, QStringLiteral("/thumbs/A.png"));
}

TEST_F(UploadListModelTest, AFailureKeepsImagesForARetryOnly) {
    auto model = makeModel();
    QSignalSpy failed(model.get(), &UploadListModel::existFailedUploadsChanged);
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(video(video_), std::nullopt);
    model->failUpload(video_);
    model->failUpload(image_);
    model->failUpload(QStringLiteral("/never/begun.png"));

    EXPECT_FALSE(model->isUploading());
    EXPECT_TRUE(model->uploadingEntries().empty());
    EXPECT_EQ(paths(model->failingList()), QStringList{image_});
    // Only the image's failure changes the flag. The video is dropped, and the path that was never
    // begun is ignored, so neither adds a signal.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());
}

TEST_F(UploadListModelTest, ACanceledRowStaysBrieflyIgnoresProgressAndTakesItsImageOffTheFailedList) {
    auto model = makeModel(Timing{1h, 100ms});
    // The image failed once, was retried and is now being canceled.
    model->beginUpload(image(image_), std::nullopt);
    model->failUpload(image_);
    // Beginning again does not take the image off the failed list, as the next assertion shows, so
    // the cancel has to do it.
    model->beginUpload(image(image_), std::nullopt);
    ASSERT_EQ(stored(QStringLiteral("failingFiles")).size(), 1u);

    model->cancelUpload(image_);
    // The canceled row is still shown but no longer counts as an upload in flight.
    EXPECT_FALSE(model->isUploading());
    EXPECT_TRUE(model->failingList().empty());
    EXPECT_FALSE(model->existFailedUploads());
    EXPECT_TRUE(stored(QStringLiteral("failingFiles")).empty());
    ASSERT_TRUE(row(*model, image_));
    EXPECT_TRUE(row(*model, image_)->isCanceled);

    model->updateProgress(image_, QStringLiteral("uploading"), 0.8);
    // The fraction is still the 0.0 from the begin and not 0.8. The message must not arm a new
    // time-out for the canceled row either.
    EXPECT_EQ(row(*model, image_)->fraction, 0.0);
    EXPECT_TRUE(model->pathsWithTimeout().isEmpty());

    ASSERT_TRUE(waitUntil([&] { return model->uploadingEntries().empty(); }));
}

TEST_F(UploadListModelTest, AReportAfterTheCancelRemovesTheRowAtOnceAndAddsNothing) {
    auto model = makeModel();
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(video(video_), std::nullopt);
    model->cancelUpload(image_);
    model->cancelUpload(video_);
    // Either kind of report ends the wait for the clean-up. The rows are checked without running
    // the event loop, so they have to go within these calls, and neither upload may reach the
    // recent or the failed list.
    model->completeUpload(image_, link(QStringLiteral("a")));
    model->failUpload(video_);
    EXPECT_TRUE(model->uploadingEntries().empty());
    EXPECT_TRUE(model->successfulList().empty());
    EXPECT_TRUE(model->failingList().empty());
}

TEST_F(UploadListModelTest, TheCleanUpAfterACancelSparesANewUploadOfThePath) {
    auto model = makeModel(Timing{1h, 100ms});
    const QString marker = QStringLiteral("/c/marker.png");
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(image(marker), std::nullopt);
    model->cancelUpload(image_);
    model->cancelUpload(marker);
    // Replaces the canceled row while its clean-up is still pending. That clean-up will find a row
    // with the same path, so the path alone cannot decide whether to remove it.
    model->beginUpload(image(image_), std::nullopt);

    // The marker's clean-up was scheduled after the first one, so once it is gone the
    // first clean-up has run too.
    ASSERT_TRUE(waitUntil([&] { return !row(*model, marker); }));
    ASSERT_TRUE(row(*model, image_));
    EXPECT_FALSE(row(*model, image_)->isCanceled);
    EXPECT_TRUE(model->isUploading());
}

// A row's thumbnail is Tarvo Menu's own file: it goes with a row that leaves the uploads in flight
// without joining the recent list, and stays with the one that joins it.
TEST_F(UploadListModelTest, ARowThatLeavesWithoutJoiningTheRecentListTakesItsThumbnail) {
    using Model = tarvo::menu::UploadListModel;
    struct Case {
        const char* name;
        // Ends the upload in the way the case names. It does nothing for "no news", where the
        // time-out does the work, and in "begun again" a new row takes the place of the old one.
        std::function<void(Model&, const QString&)> end;
        bool kept;
    };
    const Case cases[] = {
        {"uploaded", [](Model& m, const QString& v) { m.completeUpload(v, link(QStringLiteral("v"))); }, true},
        {"failed", [](Model& m, const QString& v) { m.failUpload(v); }, false},
        {"no news", [](Model&, const QString&) {}, false},
        {"canceled", [](Model& m, const QString& v) { m.cancelUpload(v); }, false},
        {"uploaded after the cancel",
         [](Model& m, const QString& v) {
             m.cancelUpload(v);
             m.completeUpload(v, link(QStringLiteral("v")));
         },
         false},
        {"begun again", [this](Model& m, const QString&) { m.beginUpload(video(video_), std::nullopt); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh thumbnail path and a real file there, so the check on disk shows
        // what became of this row's picture.
        const std::optional<QString> thumbnail = tarvo::menu::newThumbnailPath();
        ASSERT_TRUE(thumbnail);
        QFile file(*thumbnail);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
        file.close();
        // Only the case that waits for it hears from the time-out.
        auto model = makeModel(Timing{std::string_view(c.name) == "no news" ? 50ms : 1h, 50ms});
        model->beginUpload(video(video_), std::nullopt);
        model->setEntryVideoData(video_, {*thumbnail, 1.0});
        c.end(*model, video_);
        // In most cases the list becomes empty, a canceled row after its 50 ms. In "begun again" a
        // row remains, so there the sign is that it has no thumbnail. The empty check comes first
        // because front() needs an entry.
        ASSERT_TRUE(waitUntil([&] {
            return model->uploadingEntries().empty() || !model->uploadingEntries().front().file.thumbnailPath;
        }));
        EXPECT_EQ(QFile::exists(*thumbnail), c.kept);
        // The uploaded case leaves a recent record under the path that every round uses, so it is
        // taken out before the next one.
        model->removeRecent(video_);
    }
}

TEST_F(UploadListModelTest, ASecondBeginReplacesTheRecordAndLeavesOneRowAtTheEnd) {
    auto model = makeModel();
    model->beginUpload(image(image_), std::nullopt);
    model->beginUpload(image(QStringLiteral("/c/second.png")), std::nullopt);
    // Moves the fraction away from its starting value, so that the 0.0 found after the second
    // begin proves a reset.
    model->updateProgress(image_, QStringLiteral("uploading"), 0.7);
    auto again = image(image_);
    again.metaWindowTitle = QStringLiteral("new");
    model->beginUpload(again, std::nullopt);

    // The repeated upload moves behind the second one and does not keep its old place.
    EXPECT_EQ(rowPaths(*model), (QStringList{QStringLiteral("/c/second.png"), image_}));
    EXPECT_EQ(row(*model, image_)->fraction, 0.0);
    EXPECT_EQ(model->list().at(image_).metaWindowTitle, QStringLiteral("new"));
    // Two paths, two time-outs: the second begin replaces the first one's time-out and does not
    // add another.
    EXPECT_EQ(model->pathsWithTimeout().size(), 2);
}

TEST_F(UploadListModelTest, ACancelRequestChangesNothingInTheModel) {
    auto model = makeModel();
    model->beginUpload(image(image_), std::nullopt);
    // A copy, so that it can be compared with the entries after the request.
    const auto before = model->uploadingEntries();
    // This only asks for a cancel. The row is marked as canceled by cancelUpload, so until that is
    // called the upload goes on as before.
    model->requestUploadCancel(image_);
    EXPECT_EQ(model->uploadingEntries(), before);
    EXPECT_TRUE(model->isUploading());
}

}  // namespace
