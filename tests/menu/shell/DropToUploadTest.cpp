// Files handed to Tarvo Menu for upload (dropped on its popover, or opened with it): which
// edition takes them, which of them count, the user's say before opened files go, and the popover
// that takes drops.
#include "menu/apps/AppInfo.h"
#include "menu/apps/TApp.h"
#include "menu/shell/DropToUpload.h"
#include "menu/shell/PopoverWrapper.h"
#include "tests/support/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>

namespace {

using tarvo::menu::DropToUpload;
using tarvo::menu::FileToUpload;
using tarvo::menu::NotUploadedReason;
using tarvo::menu::TApp;
using tarvo::menu::UploadConfirmation;
namespace Constants = tarvo::menu::Constants;

// The still-capture editions installed, and what the handler did, in order.
struct Installation {
    Installation(bool personal, bool team, bool opensFail = false)
        : personal(personal), team(team), opensFail(opensFail) {}

    bool personal;
    bool team;
    bool opensFail;
    bool canAsk = true;
    QStringList steps;
    // The card's answer, once the user gives it.
    std::function<void(UploadConfirmation)> answer;

    static QString names(const std::vector<FileToUpload>& files) {
        QStringList names;
        for (const FileToUpload& file : files) names << file.fileName;
        return names.join(QLatin1Char(','));
    }

    DropToUpload make() {
        return DropToUpload({
            [this](const QUrl& url) {
                return url == Constants::tarvoURL() ? personal : url == Constants::tarvoPloxaURL() && team;
            },
            [this](const TApp& app, const QString& path, const QString& fileName) {
                steps << QStringLiteral("upload %1 %2 %3").arg(app.scheme.scheme(), path, fileName);
                return !opensFail;
            },
            [this](const std::vector<FileToUpload>& files) {
                steps << QStringLiteral("choose for ") + names(files);
                return true;
            },
            [this](const std::vector<FileToUpload>& files, std::function<void(UploadConfirmation)> answered) {
                if (!canAsk) return false;
                steps << QStringLiteral("confirm ") + names(files);
                answer = std::move(answered);
                return true;
            },
            [this](NotUploadedReason reason, const std::vector<FileToUpload>& files) {
                steps << (reason == NotUploadedReason::filesChanged ? QStringLiteral("changed: ")
                                                                    : QStringLiteral("no uploader: ")) +
                             names(files);
            },
        });
    }
};

class DropToUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("a.png")), "png"));
        ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("b & c.png")), "png"));
        ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("d.jpg")), "jpeg"));
        QFile text(dir.filePath(QStringLiteral("id_rsa.png")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), dir.filePath(QStringLiteral("environ.png"))));
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("a.png")), dir.filePath(QStringLiteral("holiday.png"))));
    }
    QUrl local(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    // Where the file really lies: what is handed over.
    QString path(const QString& name) const { return QFileInfo(dir.filePath(name)).canonicalFilePath(); }
    QList<QUrl> threeFiles() const {
        return {local(QStringLiteral("a.png")), local(QStringLiteral("b & c.png")), local(QStringLiteral("d.jpg"))};
    }

    QTemporaryDir dir;
};

TEST_F(DropToUploadTest, TheInstalledEditionTakesEachFileInOrderAndBothEditionsAskFirst) {
    Installation personalOnly(true, false);
    EXPECT_TRUE(personalOnly.make().uploadDroppedFiles(threeFiles()));
    EXPECT_EQ(personalOnly.steps,
              (QStringList{
                  QStringLiteral("upload tarvo %1 a.png").arg(path(QStringLiteral("a.png"))),
                  QStringLiteral("upload tarvo %1 b & c.png").arg(path(QStringLiteral("b & c.png"))),
                  QStringLiteral("upload tarvo %1 d.jpg").arg(path(QStringLiteral("d.jpg"))),
              }));

    Installation teamOnly(false, true);
    EXPECT_TRUE(teamOnly.make().uploadDroppedFiles({local(QStringLiteral("a.png"))}));
    EXPECT_EQ(teamOnly.steps,
              QStringList{QStringLiteral("upload tarvo-ploxa %1 a.png").arg(path(QStringLiteral("a.png")))});

    // Nothing goes out until the user picks an edition.
    Installation both(true, true);
    EXPECT_TRUE(both.make().uploadDroppedFiles(threeFiles()));
    EXPECT_EQ(both.steps, QStringList{QStringLiteral("choose for a.png,b & c.png,d.jpg")});

    Installation none(false, false);
    EXPECT_FALSE(none.make().uploadDroppedFiles(threeFiles()));
    EXPECT_TRUE(none.steps.isEmpty());
}

TEST_F(DropToUploadTest, OnlyPicturesAndMoviesCountAndOnlyFilesHandedOver) {
    Installation personal(true, false);
    const QList<QUrl> refused = {
        QUrl(QStringLiteral("https://example.com/picture.png?token=secret")),  // a link dragged from a browser
        local(QStringLiteral("folder")),
        local(QStringLiteral("pipe")),
        local(QStringLiteral("missing.png")),
        local(QStringLiteral("id_rsa.png")),   // a text file, whatever its name says
        local(QStringLiteral("environ.png")),  // a link into /proc
        QUrl(QStringLiteral("file:relative.png")),
    };
    tarvo::test::LogCapture log;
    for (const QUrl& url : refused) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(personal.make().uploadDroppedFiles({url}));
    }
    EXPECT_TRUE(personal.steps.isEmpty());
    EXPECT_FALSE(personal.make().uploadDroppedFiles({}));
    // Each one is logged with its reason; its path and a link's query only at the debug level.
    int noticed = 0;
    for (const tarvo::test::LogLine& line : log.lines()) {
        if (!line.message.startsWith(QStringLiteral("Left out an item"))) continue;
        if (line.level == plat::Logger::Level::debug) continue;
        ++noticed;
        EXPECT_FALSE(line.message.contains(dir.path()) || line.message.contains(QStringLiteral("secret")))
            << line.message.toStdString();
    }
    EXPECT_EQ(noticed, refused.size());

    // Among others, only the picture goes; a link to a picture goes as the picture it leads to,
    // under that picture's own name.
    EXPECT_TRUE(personal.make().uploadDroppedFiles(refused + QList<QUrl>{local(QStringLiteral("holiday.png"))}));
    EXPECT_EQ(personal.steps, QStringList{QStringLiteral("upload tarvo %1 a.png").arg(path(QStringLiteral("a.png")))});

    // An edition that failed its check took nothing: the drop was not taken on.
    Installation failing(true, false, true);
    EXPECT_FALSE(failing.make().uploadDroppedFiles(threeFiles()));
    EXPECT_EQ(failing.steps.size(), 3) << "each file is still tried";
}

// Opened files come from whichever process asked: nothing goes before the user's Upload, and
// nothing at all on any other answer.
TEST_F(DropToUploadTest, OpenedFilesGoOnlyOnceTheUserChoseUpload) {
    const QStringList opened = {local(QStringLiteral("b & c.png")).toString(QUrl::FullyEncoded),
                                local(QStringLiteral("id_rsa.png")).toString(QUrl::FullyEncoded),
                                QStringLiteral("https://example.com/x.png"),
                                local(QStringLiteral("d.jpg")).toString(QUrl::FullyEncoded)};
    const QString asked = QStringLiteral("confirm b & c.png,d.jpg");
    const QStringList uploaded = {QStringLiteral("upload tarvo %1 b & c.png").arg(path(QStringLiteral("b & c.png"))),
                                  QStringLiteral("upload tarvo %1 d.jpg").arg(path(QStringLiteral("d.jpg")))};
    const struct {
        UploadConfirmation answer;
        QStringList after;
    } answers[] = {
        {UploadConfirmation::upload, QStringList{asked} + uploaded},
        {UploadConfirmation::cancel, {asked}},
        {UploadConfirmation::closed, {asked}},
        {UploadConfirmation::timedOut, {asked}},
    };
    for (const auto& [answer, after] : answers) {
        SCOPED_TRACE(int(answer));
        Installation personal(true, false);
        DropToUpload handler = personal.make();
        handler.openFiles(opened, plat::PeerIdentity::unknown());
        EXPECT_EQ(personal.steps, QStringList{asked}) << "nothing goes before the answer";
        ASSERT_TRUE(personal.answer);
        personal.answer(answer);
        EXPECT_EQ(personal.steps, after);
    }

    // Both editions: Upload leads to the choice of edition, which names the same files.
    Installation both(true, true);
    DropToUpload handler = both.make();
    handler.openFiles(opened, plat::PeerIdentity::unknown());
    ASSERT_TRUE(both.answer);
    both.answer(UploadConfirmation::upload);
    EXPECT_EQ(both.steps, (QStringList{asked, QStringLiteral("choose for b & c.png,d.jpg")}));

    // The user is not asked about files nothing could take, only told, and nothing is sent.
    Installation none(false, false);
    none.make().openFiles(opened, plat::PeerIdentity::unknown());
    EXPECT_EQ(none.steps, QStringList{QStringLiteral("no uploader: b & c.png,d.jpg")});
    // Nor about nothing at all; a card that cannot be shown uploads nothing.
    Installation personal(true, false);
    personal.make().openFiles({local(QStringLiteral("id_rsa.png")).toString(QUrl::FullyEncoded)},
                              plat::PeerIdentity::unknown());
    Installation cannotAsk(true, false);
    cannotAsk.canAsk = false;
    cannotAsk.make().openFiles(opened, plat::PeerIdentity::unknown());
    for (const Installation* installation : {&personal, &cannotAsk}) {
        EXPECT_TRUE(installation->steps.isEmpty()) << installation->steps.join(QLatin1Char('|')).toStdString();
    }
}

// The Upload is said for the files the card named: at the click each is looked at again, and any
// change to one sends none of them and names the changed ones in a card.
TEST_F(DropToUploadTest, OpenedFilesGoOnlyAsTheyWereWhenTheUserChoseUpload) {
    const QString holiday = dir.filePath(QStringLiteral("holiday.jpg"));
    const QString other = dir.filePath(QStringLiteral("other.png"));
    const QString secret = dir.filePath(QStringLiteral("id_rsa.png"));
    const auto append = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const struct Case {
        const char* name;
        std::function<void()> change;
        bool uploads;
    } cases[] = {
        {"a link to another file put in its place",
         [&] {
             ASSERT_TRUE(QFile::remove(holiday));
             ASSERT_TRUE(QFile::link(secret, holiday));
         },
         false},
        {"a link to another picture put in its place",
         [&] {
             ASSERT_TRUE(QFile::remove(holiday));
             ASSERT_TRUE(QFile::link(other, holiday));
         },
         false},
        {"another picture renamed over it",
         [&] { ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(holiday).constData()), 0); },
         false},
        {"cut short", [&] { ASSERT_TRUE(QFile::resize(holiday, 100)); }, false},
        {"grown", [&] { append(holiday, QByteArray(100, 'x')); }, false},
        {"gone", [&] { ASSERT_TRUE(QFile::remove(holiday)); }, false},
        {"written in place, size and modification time kept",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(holiday).constData(), &before), 0);
             // Past the header: still a JPEG by its content.
             QFile file(holiday);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.seek(file.size() - 20));
             ASSERT_EQ(file.write(QByteArray(4, 'x')), 4);
             file.close();
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(holiday).constData(), times, 0), 0);
         },
         false},
        {"touched but unchanged: read by another program",
         [&] {
             QFile file(holiday);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             ASSERT_FALSE(file.readAll().isEmpty());
         },
         true},
    };
    QImage picture(64, 64, QImage::Format_RGB32);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QFile::remove(holiday);
        QFile::remove(other);
        picture.fill(Qt::darkBlue);
        ASSERT_TRUE(picture.save(holiday, "jpeg"));
        picture.fill(Qt::darkRed);
        ASSERT_TRUE(picture.save(other, "png"));
        Installation personal(true, false);
        DropToUpload handler = personal.make();
        handler.openFiles({local(QStringLiteral("holiday.jpg")).toString(QUrl::FullyEncoded),
                           local(QStringLiteral("d.jpg")).toString(QUrl::FullyEncoded)},
                          plat::PeerIdentity::unknown());
        ASSERT_TRUE(personal.answer);
        each.change();
        personal.answer(UploadConfirmation::upload);
        const QString asked = QStringLiteral("confirm holiday.jpg,d.jpg");
        if (each.uploads) {
            EXPECT_EQ(personal.steps,
                      (QStringList{
                          asked, QStringLiteral("upload tarvo %1 holiday.jpg").arg(path(QStringLiteral("holiday.jpg"))),
                          QStringLiteral("upload tarvo %1 d.jpg").arg(path(QStringLiteral("d.jpg")))}));
        } else {
            EXPECT_EQ(personal.steps, (QStringList{asked, QStringLiteral("changed: holiday.jpg")}));
        }
    }
}

// Tray icons take no drops, so the open popover does: its URLs in order, with the answer of the
// handler; without a handler it takes none.
TEST_F(DropToUploadTest, APopoverHandsItsDropOver) {
    tarvo::menu::PopoverWrapper popover(tarvo::menu::PopoverOpening::byUser);
    QMimeData data;
    data.setUrls(threeFiles());
    const auto drop = [&](bool expectTaken) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&popover, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&popover, &dropped);
        EXPECT_EQ(dropped.isAccepted(), expectTaken);
        return true;
    };
    EXPECT_FALSE(drop(false)) << "no handler: the drag is refused as it enters";

    QList<QUrl> handed;
    popover.onFilesDropped = [&](const QList<QUrl>& urls) {
        handed = urls;
        return true;
    };
    EXPECT_TRUE(drop(true));
    EXPECT_EQ(handed, threeFiles());
}

}  // namespace
