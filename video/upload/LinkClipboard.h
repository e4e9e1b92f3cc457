#pragma once

#include <QUrl>

namespace tarvo::video {

// Where the link of a finished upload is copied. Main thread only.
class LinkClipboard {
public:
    virtual ~LinkClipboard();
    // Replaces the clipboard's content with the link, as a URL and as its text; answers whether
    // the clipboard holds it now.
    virtual bool copyLink(const QUrl& link) = 0;
};

// The desktop's clipboard. A link it copied stays there after the program ends
// (plat::ui::ClipboardKeeper).
class DesktopLinkClipboard final : public LinkClipboard {
public:
    bool copyLink(const QUrl& link) override;
};

}  // namespace tarvo::video
