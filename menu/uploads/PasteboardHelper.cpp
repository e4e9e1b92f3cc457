/*
 * Passes text and images straight on to the platform's Pasteboard, keeping no state of its own.
 */
#include "menu/uploads/PasteboardHelper.h"

#include "platform/ui/Pasteboard.h"

namespace tarvo::menu {

void PasteboardHelper::copyString(const QString& text) { plat::ui::Pasteboard::setText(text); }

void PasteboardHelper::copyImage(const QImage& image) { plat::ui::Pasteboard::setImage(image); }

}  // namespace tarvo::menu
