#include "video/upload/LinkClipboard.h"

#include "platform/ui/ClipboardKeeper.h"
#include "platform/ui/Pasteboard.h"

#include <QGuiApplication>

namespace tarvo::video {

LinkClipboard::~LinkClipboard() = default;

bool DesktopLinkClipboard::copyLink(const QUrl& link) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !plat::ui::Pasteboard::setLink(link)) {
        return false;
    }
    // This program ends soon after its session; the link must not go with it.
    plat::ui::ClipboardKeeper::keepAfterExit();
    return true;
}

}  // namespace tarvo::video
