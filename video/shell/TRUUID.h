#pragma once

#include "platform/core/Uuid.h"

#include <QString>

namespace tarvo::video {

// One random UUID, named in the platform's upper-case 36-character form
// (plat::makeUuidString); names the audio files of a recording. The text is
// made once, so an object names the same UUID every time it is asked.
class TRUUID {
public:
    TRUUID() : text_(plat::makeUuidString()) {}
    static TRUUID UUID() { return TRUUID(); }

    const QString& UUIDString() const { return text_; }

private:
    QString text_;
};

}  // namespace tarvo::video
