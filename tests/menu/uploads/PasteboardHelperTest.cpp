// Copying to the clipboard, offscreen (where the clipboard lives in the process): each copy
// replaces what was there, a text an image and an image a text; an image goes as PNG, and one that
// cannot be encoded leaves the clipboard empty.
#include "menu/uploads/PasteboardHelper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

using tarvo::menu::PasteboardHelper;

QImage picture() {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 90, 128));
    image.setPixelColor(3, 4, Qt::green);
    return image;
}

// What the clipboard offers now; nothing at all (no content) counts as no formats.
QStringList formats() {
    const QMimeData* content = QGuiApplication::clipboard()->mimeData();
    return content ? content->formats() : QStringList{};
}
QByteArray data(const QString& format) { return QGuiApplication::clipboard()->mimeData()->data(format); }

TEST(PasteboardHelperTest, EachCopyReplacesWhatTheClipboardHeld) {
    PasteboardHelper::copyString(QStringLiteral("before"));
    PasteboardHelper::copyImage(picture());
    ASSERT_EQ(formats(), QStringList{QStringLiteral("image/png")});
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_ARGB32), picture());

    PasteboardHelper::copyString(QStringLiteral("https://i.tarvo.app/abc.png"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://i.tarvo.app/abc.png"));
    EXPECT_FALSE(formats().contains(QStringLiteral("image/png"))) << "the image stayed beside the text";

    PasteboardHelper::copyImage(QImage());
    EXPECT_EQ(formats(), QStringList{}) << "an image without data left the earlier text";
}

}  // namespace
