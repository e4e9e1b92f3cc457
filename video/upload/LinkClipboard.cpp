#include "video/upload/LinkClipboard.h"

#include "platform/ui/ClipboardKeeper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tarvo::video {

LinkClipboard::~LinkClipboard() = default;

bool DesktopLinkClipboard::copyLink(const QUrl& link) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = link.toString(QUrl::FullyEncoded);
    clipboard->clear();
    auto* content = new QMimeData;  // the clipboard takes it
    content->setUrls({link});
    content->setText(text);
    clipboard->setMimeData(content);

    // On X11 the copy holds only while this program owns the clipboard; elsewhere the content
    // read back tells.
    const QMimeData* now = clipboard->mimeData();
    const bool holdsLink = now && now->text() == text &&
                           (QGuiApplication::platformName() != QLatin1String("xcb") || clipboard->ownsClipboard());
    if (holdsLink) {
        plat::ui::ClipboardKeeper::keepAfterExit();
    }
    return holdsLink;
}

}  // namespace tarvo::video
