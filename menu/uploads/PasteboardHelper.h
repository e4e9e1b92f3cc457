#pragma once

#include <QImage>
#include <QString>

namespace tarvo::menu {

// Copies what the user asked for to the desktop's clipboard, in place of whatever it held. Main
// thread only.
class PasteboardHelper {
public:
    PasteboardHelper() = delete;

    static void copyString(const QString& text);
    // As a PNG image; an image that cannot be encoded leaves the clipboard empty.
    static void copyImage(const QImage& image);
};

}  // namespace tarvo::menu
