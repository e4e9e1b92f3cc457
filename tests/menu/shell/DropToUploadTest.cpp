// Files handed to Tarvo Menu for upload (dropped on its popover, or opened with it): which
// edition takes them, which of them count, and the popover that takes drops.
#include "menu/shell/DropToUpload.h"
#include "menu/shell/PopoverWrapper.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tarvo::menu::DropToUpload;
using tarvo::menu::FileToUpload;
using tarvo::menu::TApp;
namespace Constants = tarvo::menu::Constants;

// The still-capture editions installed, and what the handler did, in order.
struct Installation {
    Installation(bool personal, bool team, bool opensFail = false)
        : personal(personal), team(team), opensFail(opensFail) {}

    bool personal;
    bool team;
    bool opensFail;
    QStringList steps;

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
                QStringList names;
                for (const FileToUpload& file : files) names << file.fileName;
                steps << QStringLiteral("choose for ") + names.join(QLatin1Char(','));
                return true;
            },
        });
    }
};

class DropToUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a.png", "b & c.png", "d.jpg"}) {
            QFile file(dir.filePath(QString::fromUtf8(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("picture");
        }
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    }
    QUrl local(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    QString path(const QString& name) const { return dir.filePath(name); }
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

TEST_F(DropToUploadTest, OnlyLocalRegularFilesCountAndOnlyFilesHandedOver) {
    Installation personal(true, false);
    const QList<QUrl> refused = {
        QUrl(QStringLiteral("https://example.com/picture.png")),  // a link dragged from a browser
        local(QStringLiteral("folder")),
        local(QStringLiteral("pipe")),
        local(QStringLiteral("missing.png")),
        QUrl(QStringLiteral("file:relative.png")),
    };
    for (const QUrl& url : refused) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(personal.make().uploadDroppedFiles({url}));
    }
    EXPECT_TRUE(personal.steps.isEmpty());
    EXPECT_FALSE(personal.make().uploadDroppedFiles({}));

    // Among others, only the file goes.
    EXPECT_TRUE(personal.make().uploadDroppedFiles(refused + QList<QUrl>{local(QStringLiteral("a.png"))}));
    EXPECT_EQ(personal.steps, QStringList{QStringLiteral("upload tarvo %1 a.png").arg(path(QStringLiteral("a.png")))});

    // An edition that failed its check took nothing: the drop was not taken on.
    Installation failing(true, false, true);
    EXPECT_FALSE(failing.make().uploadDroppedFiles(threeFiles()));
    EXPECT_EQ(failing.steps.size(), 3) << "each file is still tried";
}

TEST_F(DropToUploadTest, FilesOpenedWithTarvoMenuTakeTheSameRoad) {
    Installation personal(true, false);
    DropToUpload handler = personal.make();
    handler.openFiles(
        {local(QStringLiteral("b & c.png")).toString(QUrl::FullyEncoded), QStringLiteral("https://example.com/x.png")},
        plat::PeerIdentity::unknown());
    EXPECT_EQ(personal.steps,
              QStringList{QStringLiteral("upload tarvo %1 b & c.png").arg(path(QStringLiteral("b & c.png")))});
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
