/*
 * Puts a text, a link or an image on the system clipboard through QClipboard. Each setter hands
 * its content over first and then asks tookContent() whether this program holds the selection,
 * since the calls that set it return nothing; a refusal is logged and answered with false.
 */
#include "platform/ui/Pasteboard.h"

#include "platform/core/Logger.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>

#include <memory>

namespace plat::ui {
namespace {

const Logger& logger() {
    static const Logger log = Logger::forCategory(QStringLiteral("Pasteboard"));
    return log;
}

// Where the toolkit keeps the content with the program (X11), the program must hold the
// clipboard's selection after setting it, or nobody else can paste what it set.
bool tookContent(const QClipboard& clipboard) {
    // Only on xcb does owning the selection decide; on other platforms the content counts as taken
    // without a check.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    return clipboard.ownsClipboard();
}

}  // namespace

bool Pasteboard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Replaces every format the clipboard offered, images included.
    clipboard->setText(text, QClipboard::Clipboard);
    if (!tookContent(*clipboard)) {
        logger().error(QStringLiteral("The clipboard did not take the text"));
        return false;
    }
    return true;
}

bool Pasteboard::setLink(const QUrl& link) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto content = std::make_unique<QMimeData>();
    content->setUrls({link});
    // Fully encoded, so a space in the path is written as %20 and the text stays one unbroken URL.
    content->setText(link.toString(QUrl::FullyEncoded));
    // The clipboard takes ownership of the data, hence release().
    clipboard->setMimeData(content.release(), QClipboard::Clipboard);
    if (!tookContent(*clipboard)) {
        logger().error(QStringLiteral("The clipboard did not take the link"));
        return false;
    }
    return true;
}

bool Pasteboard::setImage(const QImage& image) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    // A null image ends here without a log entry, while a failed encoding below logs the writer's
    // reason.
    if (image.isNull()) {
        return false;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        logger().error(QStringLiteral("An image could not be put on the clipboard: %1").arg(writer.errorString()));
        return false;
    }
    auto content = std::make_unique<QMimeData>();
    content->setData(QString::fromLatin1(kImageMimeType), png);
    clipboard->setMimeData(content.release(), QClipboard::Clipboard);
    if (!tookContent(*clipboard)) {
        logger().error(QStringLiteral("The clipboard did not take the image"));
        return false;
    }
    return true;
}

}  // namespace plat::ui
