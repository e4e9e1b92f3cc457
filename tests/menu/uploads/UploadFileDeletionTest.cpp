/*
 * Builds a real folder tree and checks which files the deletion functions remove and which they
 * leave. The fixture creates the capture and temporary folders that count as roots plus one folder
 * that does not; a test then puts a file, link, folder or pipe somewhere, hands its path over and
 * looks at the disk again. Several tests also read the captured log, because a refusal for being
 * outside the roots leaves a line there while other reasons for keeping a file do not. The roots
 * are derived from the XDG folders, so the temporary XDG environment has to exist before any path
 * is built. The last two tests need no fixture: they cover turning file URLs into paths and the
 * stricter rule for thumbnails.
 */
#include "menu/apps/Apps.h"
#include "menu/uploads/UploadFileDeletion.h"

#include "Records.h"
#include "menu/uploads/UploadedFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tarvo::menu::removeTemporaryFile;
using tarvo::test::LogCapture;
using tarvo::test::TempXdg;

// Tests append the path to this text to find the line for one file. It has to match the logged
// wording exactly, or the tests that expect no refusal would pass without checking anything.
const QString kRefusal = QStringLiteral("Refused to remove a file outside the temporary file directories: ");

// The mode is set with chmod because the umask can mask the mode given at creation. Only the last
// folder of the path gets it. As mkpath also succeeds on an existing folder, a test can call this
// again just to change the mode.
void makeFolder(const QString& path, mode_t mode = 0755) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

using tarvo::test::makeFile;

// lstat looks at the entry itself and does not follow links, so a link counts as existing even
// when its target is gone.
bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

class UploadFileDeletionTest : public testing::Test {
protected:
    void SetUp() override {
        makeFolder(videos_);
        makeFolder(captures_);
        makeFolder(temporary_, 0700);
        makeFolder(diskTemporary_, 0700);
        makeFolder(outside_);
    }

    // Declared first because the path members below are initialised from it, in the order of
    // declaration.
    TempXdg xdg_;
    // The personal recorder of a development build, the still-capture application's
    // release folder, the recorder's per-user temporary folder and the development build's
    // temporary folder on the disk, where its movies are.
    const QString videos_ = xdg_.cacheHome() + QStringLiteral("/com.tarvo.gif.dev/Videos");
    const QString captures_ = xdg_.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures");
    const QString temporary_ = xdg_.runtimeDir() + QStringLiteral("/com.tarvo.gif");
    const QString diskTemporary_ = xdg_.cacheHome() + QStringLiteral("/com.tarvo.gif.dev/tmp");
    // Lies in the same cache folder as several roots, so being somewhere below the cache home is
    // not enough for a file to be deleted.
    const QString outside_ = xdg_.cacheHome() + QStringLiteral("/elsewhere");
    LogCapture log_;
};

TEST_F(UploadFileDeletionTest, TheRootsAreTheCaptureFoldersThatExistInTheirOrder) {
    makeFolder(xdg_.cacheHome() + QStringLiteral("/com.tarvo.mac.ploxa.dev/Captures"));
    makeFolder(xdg_.cacheHome() + QStringLiteral("/com.tarvo.gif.ploxa/Videos"));
    // The roots come back as resolved paths, so the expected ones are resolved too; otherwise the
    // test would fail wherever the temporary folder is itself reached through a link.
    const QString cache = QFileInfo(xdg_.cacheHome()).canonicalFilePath();
    const QString runtime = QFileInfo(xdg_.runtimeDir()).canonicalFilePath();
    // The order is fixed and not that of creation: SetUp makes a Videos folder first, yet the
    // Captures folders lead the list. The folder "elsewhere" exists as well and must not appear.
    EXPECT_EQ(tarvo::menu::temporaryRoots(), (QStringList{cache + QStringLiteral("/com.tarvo.mac/Captures"),
                                                          cache + QStringLiteral("/com.tarvo.mac.ploxa.dev/Captures"),
                                                          runtime + QStringLiteral("/com.tarvo.gif"),
                                                          cache + QStringLiteral("/com.tarvo.gif.dev/Videos"),
                                                          cache + QStringLiteral("/com.tarvo.gif.dev/tmp"),
                                                          cache + QStringLiteral("/com.tarvo.gif.ploxa/Videos")}));
}

TEST_F(UploadFileDeletionTest, RegularFilesInsideARootAreDeleted) {
    for (const QString& path :
         {videos_ + QStringLiteral("/movie.mp4"), captures_ + QStringLiteral("/shot.png"),
          temporary_ + QStringLiteral("/raw.mov"), diskTemporary_ + QStringLiteral("/com.tarvo.gif.dev/raw.mp4"),
          videos_ + QStringLiteral("/nested/deeper/track.m4a")}) {
        makeFile(path);
        removeTemporaryFile(path);
        EXPECT_FALSE(exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(log_.linesContaining(kRefusal).isEmpty());
}

// Each case: what to make, the path handed over, what must still exist afterwards, and
// whether the refusal is logged.
TEST_F(UploadFileDeletionTest, AnythingElseStays) {
    // The survivor is kept apart from the path handed over because the two can differ: for a link
    // or a dot-dot path it is the file behind it that must not vanish. A folder or pipe inside a
    // root stays without a refusal line, since it is not outside the roots.
    struct Case {
        const char* name;
        std::function<QString()> prepare;  // gives the path to hand over
        QString survivor;
        bool refusalLogged;
    };
    const QString secret = outside_ + QStringLiteral("/secret.txt");
    // The folder "Videos2" begins with the text of the root "Videos" but is not inside it, so the
    // comparison has to stop at a folder boundary.
    const Case cases[] = {
        {"outside every root", [&] { return makeFile(secret); }, secret, true},
        {"dot-dot out of a root",
         [&] {
             makeFile(secret);
             // Going up twice from com.tarvo.gif.dev/Videos reaches the cache folder, so this
             // names elsewhere/secret.txt although its text starts with a root. A plain prefix
             // test would accept it.
             return videos_ + QStringLiteral("/../../elsewhere/secret.txt");
         },
         secret, true},
        {"a link in a root to a file outside",
         [&] {
             makeFile(secret);
             const QString link = videos_ + QStringLiteral("/link.mp4");
             QFile::link(secret, link);
             return link;
         },
         secret, true},
        {"a folder whose name extends a root's", [&] { return makeFile(videos_ + QStringLiteral("2/movie.mp4")); },
         videos_ + QStringLiteral("2/movie.mp4"), true},
        {"a root itself", [&] { return videos_; }, videos_, true},
        {"a folder inside a root",
         [&] {
             makeFolder(videos_ + QStringLiteral("/sub"));
             return videos_ + QStringLiteral("/sub");
         },
         videos_ + QStringLiteral("/sub"), false},
        {"a pipe inside a root",
         [&] {
             const QString fifo = videos_ + QStringLiteral("/pipe");
             ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
             return fifo;
         },
         videos_ + QStringLiteral("/pipe"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.prepare();
        // Counted before and after because the log spans all cases and the search matches parts of
        // lines. For the root itself, the dot-dot, link and "Videos2" cases have already logged
        // lines that contain its path, so the count goes from 3 to 4 and the difference is 1.
        const qsizetype logged = log_.linesContaining(kRefusal + path).size();
        removeTemporaryFile(path);
        EXPECT_TRUE(exists(c.survivor));
        EXPECT_EQ(log_.linesContaining(kRefusal + path).size() - logged, c.refusalLogged ? 1 : 0);
    }
}

TEST_F(UploadFileDeletionTest, AMissingFileIsNeitherDeletedNorLogged) {
    removeTemporaryFile(videos_ + QStringLiteral("/gone.mp4"));
    // This path is outside every root, but as nothing exists there it must not be logged as a
    // refusal either.
    removeTemporaryFile(QStringLiteral("/no/such/place.png"));
    removeTemporaryFile(QString());
    EXPECT_TRUE(log_.all().filter(kRefusal).isEmpty());
}

TEST_F(UploadFileDeletionTest, AFolderOthersCanWriteToIsNoRoot) {
    const QString movie = makeFile(videos_ + QStringLiteral("/movie.mp4"));
    // The fixture made this folder with 0755; the group's write bit alone stops it from being a
    // root. The movie would otherwise be deleted, and the refusal shows that it now counts as
    // outside.
    makeFolder(videos_, 0775);
    removeTemporaryFile(movie);
    EXPECT_TRUE(exists(movie));
    EXPECT_EQ(log_.linesContaining(kRefusal + movie).size(), 1);
}

TEST_F(UploadFileDeletionTest, RootsReachedThroughALinkStillMatch) {
    // The cache folder itself is reached through a link; both sides are resolved.
    const QString linkedCache = xdg_.root() + QStringLiteral("/linked-cache");
    ASSERT_TRUE(QFile::link(xdg_.cacheHome(), linkedCache));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(linkedCache));  // TempXdg restores it
    const QString movie = makeFile(videos_ + QStringLiteral("/movie.mp4"));
    // The file was made through the real path, which videos_ still holds, and is handed over
    // through the link. The two texts share no root prefix until they are resolved.
    removeTemporaryFile(linkedCache + QStringLiteral("/com.tarvo.gif.dev/Videos/movie.mp4"));
    EXPECT_FALSE(exists(movie));
}

TEST_F(UploadFileDeletionTest, AnotherUsersFileInARootStays) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const QString movie = makeFile(videos_ + QStringLiteral("/theirs.mp4"));
    ASSERT_EQ(::chown(QFile::encodeName(movie).constData(), 65534, 65534), 0);
    // The file is regular and inside a root, so its owner is the only thing left that can keep it.
    removeTemporaryFile(movie);
    EXPECT_TRUE(exists(movie));
}

TEST_F(UploadFileDeletionTest, AnUploadsFilesGoOnlyWhenItsRecordAllowsIt) {
    tarvo::menu::UploadedFile file =
        tarvo::test::record(videos_ + QStringLiteral("/movie.mp4"), tarvo::menu::Constants::Apps::tarvoVideo);
    // The space matters: it becomes %20 in the file URL, so the track is found on disk only if the
    // URL is decoded and not merely stripped of its scheme.
    const QString mic = videos_ + QStringLiteral("/mic track.m4a");
    const QString system = videos_ + QStringLiteral("/system.m4a");
    file.micAudioUrl = QUrl::fromLocalFile(mic).toString(QUrl::FullyEncoded);
    file.systemAudioUrl = QUrl::fromLocalFile(system).toString(QUrl::FullyEncoded);
    ASSERT_TRUE(file.micAudioUrl->contains(QStringLiteral("%20")));
    for (const QString& path : {file.filePath, mic, system}) {
        makeFile(path);
    }

    // The record does not allow deletion yet, so all three files stay although each lies in a
    // root.
    tarvo::menu::removeUploadFiles(file);
    EXPECT_TRUE(exists(file.filePath) && exists(mic) && exists(system));

    file.shouldDeleteFile = true;
    tarvo::menu::removeUploadFiles(file);
    EXPECT_FALSE(exists(file.filePath));
    EXPECT_FALSE(exists(mic));
    EXPECT_FALSE(exists(system));
}

TEST(LocalPathOfFileUrl, OnlyFileUrlsGiveAPath) {
    EXPECT_EQ(tarvo::menu::localPathOfFileUrl(QStringLiteral("file:///a/b%20c.m4a")), QStringLiteral("/a/b c.m4a"));
    EXPECT_FALSE(tarvo::menu::localPathOfFileUrl(QStringLiteral("/a/b.m4a")));
    EXPECT_FALSE(tarvo::menu::localPathOfFileUrl(QStringLiteral("https://example.org/a.m4a")));
    EXPECT_FALSE(tarvo::menu::localPathOfFileUrl(QString()));
}

TEST(ThumbnailFiles, OnlyOurNamesDirectlyInOurFolderAreDeleted) {
    TempXdg xdg;
    const auto made = tarvo::menu::newThumbnailPath();
    ASSERT_TRUE(made);
    const QString folder = tarvo::menu::thumbnailDirectory();
    EXPECT_EQ(QFileInfo(*made).path(), folder);
    EXPECT_TRUE(tarvo::menu::isThumbnailFileName(QFileInfo(*made).fileName()));

    const QString outsideFile = makeFile(xdg.root() + QStringLiteral("/mine.txt"));
    // This name and the next differ only in letter case. Here the folder is right and the
    // lower-case letters rule the file out; in the next one the name is right and the folder is
    // wrong.
    const QString lowerCase = makeFile(folder + QStringLiteral("/3f2504e0-4f89-41d3-9a0c-0305e82c3301.png"));
    const QString otherFolder = makeFile(xdg.cacheHome() + QStringLiteral("/3F2504E0-4F89-41D3-9A0C-0305E82C3301.png"));
    // Its name and folder both fit, but it is a link: neither the link nor the file it points to
    // may go.
    const QString link = folder + QStringLiteral("/6B29FC40-CA47-1067-B31D-00DD010662DA.png");
    ASSERT_TRUE(QFile::link(outsideFile, link));
    const QString notAName = makeFile(folder + QStringLiteral("/notes.png"));
    makeFile(folder + QStringLiteral("/../AB29FC40-CA47-1067-B31D-00DD010662DA.png"));
    // The text starts with the thumbnail folder and ends in a fitting name, but the dot-dot puts
    // the file one folder higher.
    const QString parentFolder = folder + QStringLiteral("/../AB29FC40-CA47-1067-B31D-00DD010662DA.png");
    for (const QString& path : {lowerCase, otherFolder, link, notAName, parentFolder}) {
        tarvo::menu::removeThumbnailFile(path);
        EXPECT_TRUE(exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(exists(outsideFile));

    // The counterpart to the refusals above: a generated name directly in the folder is deleted,
    // so the earlier files did not stay merely because nothing is ever removed.
    makeFile(*made);
    tarvo::menu::removeThumbnailFile(*made);
    EXPECT_FALSE(exists(*made));
}

}  // namespace
