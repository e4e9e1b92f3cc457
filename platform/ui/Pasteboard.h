#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

namespace plat::ui {

// The desktop's clipboard, as the programs copy to it: each copy replaces everything it held. On
// X11 the content stays with the program that copied it and is handed out while the program runs
// (Tarvo Menu runs for the whole session, so what it copies stays pasteable). Main thread only.
class Pasteboard {
public:
    Pasteboard() = delete;

    // Replaces the content with one plain text. Answers whether the clipboard took it.
    static bool setText(const QString& text);
    // Replaces the content with a link, as a URL ("text/uri-list") and as its text ("text/plain").
    // Answers whether the clipboard took it.
    static bool setLink(const QUrl& link);
    // Replaces the content with one image as "image/png", the form Linux programs read. The old
    // content goes first, so an image that cannot be encoded (a null image among them) leaves the
    // clipboard empty; the answer is then false.
    static bool setImage(const QImage& image);
    // The MIME type images are offered in.
    static constexpr auto kImageMimeType = "image/png";
};

}  // namespace plat::ui
