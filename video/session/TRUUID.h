#pragma once

#include <QString>
#include <QUuid>

namespace tarvo::video {

// One random UUID, named in the upper-case 36-character form; names the
// audio files of a recording.
class TRUUID {
public:
    TRUUID();
    static TRUUID UUID() { return TRUUID(); }

    QString UUIDString() const;

private:
    QUuid uuid_;
};

}  // namespace tarvo::video
