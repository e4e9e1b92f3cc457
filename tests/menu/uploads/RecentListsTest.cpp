/*
 * Tests the model's two stored lists, recent and failed uploads, through their whole life: saving,
 * loading in a new model, filtering and pruning at the start, the limit on recent uploads, removal
 * and retry. Tests either drive uploads through beginUpload() and completeUpload() or
 * failUpload(), or put records in the defaults before makeModel(), since the model reads them when
 * it is made. Results are then checked in the model, in the stored value and on disk, because a
 * record and its files can part ways.
 */
#include "ModelFixture.h"
#include "menu/apps/Apps.h"

#include "menu/uploads/UploadFileDeletion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using tarvo::menu::UploadedFile;
using tarvo::menu::UploadListModel;

// The keys under which the model stores its lists; tests use them to reach the stored values
// without going through a model.
const QString kFailing = QStringLiteral("failingFiles");
const QString kSuccessful = QStringLiteral("successfulFiles");

using tarvo::test::makeFile;

class RecentListsTest : public tarvo::test::ModelFixture {
protected:
    // A recent record as the list keeps it: with its link.
    static UploadedFile recent(const QString& path, bool video = false) {
        // The parameter hides the inherited function of the same name, so that one has to be
        // called with its class.
        UploadedFile file = video ? ModelFixture::video(path) : image(path);
        // Without a link on the service's domain, loading would drop the record before the test
        // reaches what it is about.
        file.tarvoUrl = link(QFileInfo(path).baseName());
        return file;
    }
    void finishUpload(UploadListModel& model, const UploadedFile& file) {
        model.beginUpload(file, std::nullopt);
        model.completeUpload(file.filePath, link(QFileInfo(file.filePath).baseName()));
    }

    // Built from the base class's temporary tree, which exists by the time this member is
    // initialised.
    const QString videos_ = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif.dev/Videos");
};

// The first model is destroyed at the end of the inner block, so whatever the second one shows can
// only have come from storage. The failed upload's file never existed, yet its record is loaded
// again: a missing file doesn't remove a failed record at the start.
TEST_F(RecentListsTest, BothListsOutliveTheModel) {
    {
        auto model = makeModel();
        finishUpload(*model, image(makeFile(videos_ + QStringLiteral("/a.png"))));
        auto second = video(makeFile(videos_ + QStringLiteral("/b.mp4")));
        second.shouldDeleteFile = true;
        second.micAudioUrl = QStringLiteral("file:///v/mic.m4a");
        finishUpload(*model, second);
        model->beginUpload(image(QStringLiteral("/c/failed.png")), std::nullopt);
        model->failUpload(QStringLiteral("/c/failed.png"));
    }
    auto reloaded = makeModel();
    EXPECT_EQ(paths(reloaded->successfulList()),
              (QStringList{videos_ + QStringLiteral("/a.png"), videos_ + QStringLiteral("/b.mp4")}));
    EXPECT_TRUE(reloaded->successfulList()[1].shouldDeleteFile);
    EXPECT_EQ(reloaded->successfulList()[1].micAudioUrl, QStringLiteral("file:///v/mic.m4a"));
    EXPECT_EQ(paths(reloaded->failingList()), QStringList{QStringLiteral("/c/failed.png")});
    EXPECT_TRUE(reloaded->existFailedUploads());
    EXPECT_FALSE(reloaded->isUploading());
}

// Scheme and host are compared without regard to case, and subdomains count, but the domain must
// end the host: tarvo.app.example.com is refused. Two of the six records survive.
TEST_F(RecentListsTest, LoadingKeepsOnlyRecordsWithAServiceLinkAndStoresNothing) {
    struct Case {
        const char* name;
        std::optional<QString> link;
        bool kept;
    };
    const Case cases[] = {
        {"https on the domain", QStringLiteral("https://tarvo.app/i/1"), true},
        {"a subdomain in capitals", QStringLiteral("HTTPS://I.TARVO.APP/1"), true},
        {"plain http", QStringLiteral("http://tarvo.app/i/1"), false},
        {"another host", QStringLiteral("https://example.com/i/1"), false},
        {"the domain inside another name", QStringLiteral("https://tarvo.app.example.com/1"), false},
        {"no link", std::nullopt, false},
    };
    std::vector<UploadedFile> records;
    QStringList expected;
    for (const Case& c : cases) {
        // The files are really made, so that a record missing after loading was dropped for its
        // link and not because its file is gone.
        UploadedFile file = image(makeFile(videos_ + QLatin1Char('/') + QString::fromUtf8(c.name) + ".png"));
        file.tarvoUrl = c.link;
        records.push_back(file);
        if (c.kept) {
            expected.append(file.filePath);
        }
    }
    store(kSuccessful, records);
    auto model = makeModel();
    EXPECT_EQ(paths(model->successfulList()), expected);
    EXPECT_EQ(stored(kSuccessful).size(), records.size()) << "the stored value stays until the next save";
    EXPECT_EQ(hooks->saves, 0) << "loading is no save";
}

TEST_F(RecentListsTest, AnUnreadableStoredListLoadsEmpty) {
    const UploadedFile kept = recent(makeFile(videos_ + QStringLiteral("/kept.png")));
    nlohmann::json records = nlohmann::json::array({kept, kept});
    // One record without its application makes the whole list unreadable; the intact first record
    // isn't rescued. The other key holds a string where data is expected.
    records[1].erase("app");
    ASSERT_TRUE(menuDefaults().setData(kSuccessful, QByteArray::fromStdString(records.dump())));
    ASSERT_TRUE(menuDefaults().setString(kFailing, QStringLiteral("not data")));

    auto model = makeModel();
    EXPECT_TRUE(model->successfulList().empty());
    EXPECT_TRUE(model->failingList().empty());
    EXPECT_FALSE(model->existFailedUploads());
}

TEST_F(RecentListsTest, TheEleventhRecentUploadTakesTheOldestWithItsFilesAndPicture) {
    auto model = makeModel();
    auto oldest = video(makeFile(videos_ + QStringLiteral("/0.mp4")));
    oldest.shouldDeleteFile = true;
    // The record keeps the sound as a file URL, not a path. The blank in the name makes sure that
    // the URL is turned back into the right path when the file is deleted.
    oldest.systemAudioUrl = QUrl::fromLocalFile(makeFile(videos_ + QStringLiteral("/0 system.m4a"))).toString();
    const QString picture = makeFile(*tarvo::menu::newThumbnailPath());
    model->beginUpload(oldest, std::nullopt);
    // Set while the upload is still running; the picture must carry over into the recent record
    // for it to be deleted with that record later.
    model->setEntryVideoData(oldest.filePath, {picture, 2.0});
    model->completeUpload(oldest.filePath, link(QStringLiteral("0")));
    // This one may not be deleted, and the second of its path leaves with the first.
    const QString kept = makeFile(videos_ + QStringLiteral("/1.png"));
    finishUpload(*model, image(kept));
    finishUpload(*model, image(kept));
    QStringList expected;
    for (int index = 2; index <= 8; ++index) {
        const QString path = makeFile(videos_ + QStringLiteral("/%1.png").arg(index));
        finishUpload(*model, image(path));
        expected.append(path);
    }
    // Ten records are still within the limit, so nothing has been deleted yet.
    ASSERT_EQ(model->successfulList().size(), 10u);
    EXPECT_TRUE(QFile::exists(oldest.filePath));

    const QString eleventh = makeFile(videos_ + QStringLiteral("/11.png"));
    finishUpload(*model, image(eleventh));
    expected.append(eleventh);
    EXPECT_FALSE(QFile::exists(oldest.filePath));
    EXPECT_FALSE(QFile::exists(videos_ + QStringLiteral("/0 system.m4a")));
    EXPECT_FALSE(QFile::exists(picture));
    // The new record goes to the end and the oldest leaves from the front, so the two records of
    // 1.png are now next in line.
    EXPECT_EQ(paths(model->successfulList()), QStringList({kept, kept}) + expected);
    EXPECT_EQ(paths(stored(kSuccessful)), paths(model->successfulList()));

    // The next one takes both records of the path that may not be deleted; the file stays.
    const QString twelfth = makeFile(videos_ + QStringLiteral("/12.png"));
    finishUpload(*model, image(twelfth));
    EXPECT_TRUE(QFile::exists(kept));
    expected.append(twelfth);
    EXPECT_EQ(paths(model->successfulList()), expected);
    EXPECT_EQ(paths(stored(kSuccessful)), expected);
}

TEST_F(RecentListsTest, RemovingARecentUploadTakesEveryRecordOfItsPath) {
    UploadedFile twice = recent(makeFile(videos_ + QStringLiteral("/twice.png")));
    twice.shouldDeleteFile = true;
    const UploadedFile other = recent(makeFile(videos_ + QStringLiteral("/other.png")));
    // The two records of one path stand on either side of another, so removing just the first
    // match or a neighbouring run would not pass.
    store(kSuccessful, {twice, other, twice});
    auto model = makeModel();
    ASSERT_EQ(model->successfulList().size(), 3u);

    QSignalSpy changes(model.get(), &UploadListModel::successfulListChanged);
    model->removeRecent(twice.filePath);
    EXPECT_EQ(paths(model->successfulList()), QStringList{other.filePath});
    EXPECT_EQ(paths(stored(kSuccessful)), QStringList{other.filePath});
    EXPECT_FALSE(QFile::exists(twice.filePath));
    EXPECT_GE(changes.count(), 1);
}

// An image is judged by its file, a video by its picture: the video whose file is gone stays
// because its picture exists, while the one whose picture is missing goes. Both copies of the
// missing image go too, leaving two of five records.
TEST_F(RecentListsTest, StartPrunesRecordsWhosePictureOrFileIsGone) {
    const UploadedFile goneImage = recent(videos_ + QStringLiteral("/gone.png"));
    UploadedFile videoWithPicture = recent(videos_ + QStringLiteral("/gone.mp4"), true);
    videoWithPicture.thumbnailPath = makeFile(*tarvo::menu::newThumbnailPath());
    UploadedFile videoWithoutPicture = recent(videos_ + QStringLiteral("/gone too.mp4"), true);
    videoWithoutPicture.thumbnailPath = tarvo::menu::thumbnailDirectory() + QStringLiteral("/missing.png");
    const UploadedFile present = recent(makeFile(videos_ + QStringLiteral("/here.png")));
    store(kSuccessful, {goneImage, videoWithPicture, goneImage, videoWithoutPicture, present});

    auto model = makeModel();
    EXPECT_EQ(paths(model->successfulList()), (QStringList{videoWithPicture.filePath, present.filePath}));
    EXPECT_EQ(paths(stored(kSuccessful)), paths(model->successfulList()));
    EXPECT_GE(hooks->saves, 1) << "a prune that removes something is a save";
}

// JSON has no way to write NaN, so the length is left out while the picture's path from the same
// call is still stored.
TEST_F(RecentListsTest, AVideosPictureIsStoredAndALengthThatIsNoFiniteNumberNeverStopsTheSave) {
    auto model = makeModel();
    const auto movie = video(makeFile(videos_ + QStringLiteral("/movie.mp4")));
    finishUpload(*model, movie);
    const int savesBefore = hooks->saves;

    model->setRecentVideoData(movie.filePath, {QStringLiteral("/thumbs/A.png"), std::nan("")});
    model->setRecentVideoData(QStringLiteral("/not/recent.mp4"), {QStringLiteral("/thumbs/B.png"), 1.0});
    ASSERT_EQ(stored(kSuccessful).size(), 1u);
    EXPECT_EQ(stored(kSuccessful).front().thumbnailPath, QStringLiteral("/thumbs/A.png"));
    EXPECT_FALSE(stored(kSuccessful).front().duration);
    // One save for two calls: data for a path that isn't in the recent list changes nothing and
    // saves nothing.
    EXPECT_EQ(hooks->saves, savesBefore + 1);

    model->setRecentVideoData(movie.filePath, {QStringLiteral("/thumbs/C.png"), 8.25});
    EXPECT_EQ(stored(kSuccessful).front().duration, 8.25);
}

// Of three failed uploads, the one whose file is missing gets no retry but still leaves the list.
// The others go out in reverse order of failing, each to the application in its record.
TEST_F(RecentListsTest, RetryAsksForTheFailedImagesNewestFirstAndEmptiesTheList) {
    auto model = makeModel();
    auto first = image(makeFile(videos_ + QStringLiteral("/first.png")));
    first.metaAppName = QStringLiteral("Editor");
    first.shouldDeleteFile = true;
    const auto missing = image(videos_ + QStringLiteral("/missing.png"));
    auto third = image(makeFile(videos_ + QStringLiteral("/third.png")));
    third.app = Apps::tarvoPloxa;
    for (const UploadedFile& file : {first, missing, third}) {
        model->beginUpload(file, std::nullopt);
        model->failUpload(file.filePath);
    }
    // Watched from here on, so the signal from the first failure isn't counted. Emptying the list
    // turns the flag off once, however many records leave.
    QSignalSpy failed(model.get(), &UploadListModel::existFailedUploadsChanged);

    model->retryFailedUploads();
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0].app, Apps::tarvoPloxa);
    EXPECT_EQ(retries[0].request.filePath, third.filePath);
    EXPECT_EQ(retries[1].app, Apps::tarvo);
    EXPECT_EQ(retries[1].request.filePath, first.filePath);
    EXPECT_EQ(retries[1].request.metaAppName, QStringLiteral("Editor"));
    EXPECT_TRUE(retries[1].request.shouldDeleteFile);
    EXPECT_TRUE(model->failingList().empty());
    EXPECT_FALSE(model->existFailedUploads());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(stored(kFailing).empty());
    // The emptied list is itself stored rather than its key removed; stored() gives an empty
    // vector in both cases and couldn't show that.
    ASSERT_TRUE(menuDefaults().dataValue(kFailing));
}

}  // namespace
