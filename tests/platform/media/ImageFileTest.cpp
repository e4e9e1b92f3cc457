#include "platform/media/ImageFile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>

namespace {

class ImageFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    static QByteArray encoded(const QImage& image, const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    QTemporaryDir dir_;
};

TEST_F(ImageFileTest, LoadsPngAndJpegWithTheirSizeInPoints) {
    QImage plain(40, 30, QImage::Format_RGB32);
    plain.fill(Qt::green);
    QImage retina = plain;
    retina.setDotsPerMeterX(qRound(144 / 0.0254));
    retina.setDotsPerMeterY(qRound(144 / 0.0254));
    struct Case {
        QString name;
        QByteArray bytes;
        QSizeF points;
    };
    for (const Case& c : {Case{"plain.png", encoded(plain, "png"), QSizeF(40, 30)},
                          Case{"photo.jpg", encoded(plain, "jpeg"), QSizeF(40, 30)},
                          // A capture of a two-pixels-a-point screen is drawn at half its pixels.
                          Case{"retina.png", encoded(retina, "png"), QSizeF(20, 15)},
                          // The content decides, never the name.
                          Case{"named.gif", encoded(plain, "png"), QSizeF(40, 30)}}) {
        SCOPED_TRACE(c.name.toStdString());
        QString error;
        const QImage image = plat::loadImageFile(write(c.name, c.bytes), &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_EQ(image.deviceIndependentSize(), c.points);
    }
}

TEST_F(ImageFileTest, RefusesFifosDevicesOtherTypesAndHugeImagesQuickly) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    // A PNG whose header claims 40000 x 40000 pixels: refused before decoding.
    QByteArray huge = encoded(small, "png");
    const char side[4] = {0, 0, char(0x9c), 0x40};
    huge.replace(16, 4, QByteArray(side, 4));
    huge.replace(20, 4, QByteArray(side, 4));
    for (const QString& name : {path("fifo.png"), QStringLiteral("/dev/zero"),
                                write("picture.bmp", encoded(small, "bmp")), write("text.png", "hello"),
                                write("empty.png", {}), write("huge.png", huge), path("missing.png"), dir_.path()}) {
        SCOPED_TRACE(name.toStdString());
        const auto started = std::chrono::steady_clock::now();
        QString error;
        EXPECT_TRUE(plat::loadImageFile(name, &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

}  // namespace
