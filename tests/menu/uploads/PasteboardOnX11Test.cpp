// Copying to the clipboard on an X server of the suite's own, read back as another program pastes:
// an X client asks the clipboard's owner (this process, which keeps it while it runs) for the
// forms it offers and for the content in one of them.
#include "menu/uploads/PasteboardHelper.h"

#include "tests/menu/uploads/ClipboardPaster.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using tarvo::menu::PasteboardHelper;
using tarvo::test::x11::ClipboardPaster;

TEST(PasteboardOnX11Test, AnotherProgramPastesTheTextAndTheImage) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ClipboardPaster paster;
    ASSERT_TRUE(paster.isConnected());

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 220));
    image.setPixelColor(5, 6, Qt::yellow);
    PasteboardHelper::copyImage(image);
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    const QStringList imageForms = paster.forms();
    EXPECT_TRUE(imageForms.contains(QStringLiteral("image/png"))) << imageForms.join(' ').toStdString();
    EXPECT_FALSE(imageForms.contains(QStringLiteral("UTF8_STRING"))) << imageForms.join(' ').toStdString();
    const std::optional<QByteArray> png = paster.paste("image/png");
    ASSERT_TRUE(png.has_value());
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(*png, "PNG"));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), image);

    PasteboardHelper::copyString(QStringLiteral("https://i.tarvo.app/ä b.png"));
    EXPECT_EQ(paster.paste("UTF8_STRING"), QStringLiteral("https://i.tarvo.app/ä b.png").toUtf8());
    const QStringList textForms = paster.forms();
    EXPECT_FALSE(textForms.contains(QStringLiteral("image/png"))) << textForms.join(' ').toStdString();
}

}  // namespace
