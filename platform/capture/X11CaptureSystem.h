#pragma once

#include "platform/capture/Stream.h"

#include <QByteArray>
#include <QString>

namespace plat::capture {

// The capture system on X11 and PulseAudio: displays from RandR, windows from the X server (this
// process's windows carry `ownBundleIdentifier`), and streams made of the screen grabber and the
// sound server's capture streams.
class X11CaptureSystem final : public CaptureSystem {
public:
    explicit X11CaptureSystem(QString ownBundleIdentifier, QByteArray displayName = {});

    // Whether the X server offers what streams need (shared memory, XFixes, Damage, Composite).
    static bool isSupported(const QByteArray& displayName = {});
    // Empty when it does; else why not, in words for the user.
    static QString unsupportedReason(const QByteArray& displayName = {});

    std::variant<ShareableContent, StreamError> fetchShareableContent(bool excludingDesktopWindows,
                                                                      bool onScreenWindowsOnly) override;
    std::unique_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamStopHandler onStopWithError) override;

private:
    QString ownBundleIdentifier_;
    QByteArray displayName_;
};

}  // namespace plat::capture
