#pragma once

#include "platform/core/Defaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class AlertPresenter;
}

namespace tarvo::video {

enum class MediaType { audio, video };

// Raw values as the original authorisation statuses.
enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// The recorder's permissions: the screen, the microphone and the camera.
//
// On X11 the screen can be read by any client of the X server, so "allowed"
// means the server answers a read of the root window. The microphone is
// authorised when the sound server answers and offers a microphone; the
// camera when a V4L2 capture device can be opened for reading and writing
// (devices that exist but cannot be opened are denied, none at all is
// restricted). There is no stored decision to reset on Linux: the reset step
// only logs and nothing is relaunched, since a fresh copy would find the
// screen as this one did; the process ends and the next launch asks again.
class TCCHelper {
public:
    TCCHelper() = delete;

    static constexpr const char* kDidResetKey = "didTCCResetForScreenCapture";

    // The facilities behind the checks, replaceable as a whole (tests).
    struct Environment {
        std::function<bool()> screenCapturePreflight;
        std::function<bool()> screenCaptureRequest;
        std::function<AuthorizationStatus(MediaType)> authorizationStatus;
        // Asks for access; the answer may come on any thread.
        std::function<void(MediaType, std::function<void(bool)>)> requestAccess;
        // Whether a settings program for the device is there, and opening it.
        std::function<bool(MediaType)> canOpenSettings;
        std::function<bool(MediaType)> openSettings;
        std::function<void(const QString& bundleIdentifier)> resetScreenCapture;
        // Starts a fresh copy; none where a fresh copy would not be asked anew.
        std::function<bool()> relaunch;
        std::function<void()> terminate;
        std::function<plat::Defaults()> standardDefaults;
        std::function<std::optional<QString>()> bundleIdentifier;
        std::shared_ptr<plat::AlertPresenter> alerts;
    };

    // The Linux facilities described above.
    static Environment systemEnvironment();
    static void setEnvironment(Environment environment);
    static Environment& environment();

    // True when the screen may be recorded. Otherwise, the first time, it
    // resets, flags, relaunches and terminates; the relaunched copy clears the
    // flag and asks again.
    static bool requestScreenCaptureAccess();
    // Calls the completion with true when the device may be used; a denied
    // device shows the permission alert first. The completion may run on
    // another thread when the desktop has to be asked.
    static void checkAuthorization(MediaType media, std::function<void(bool)> completion);
    static bool isAuthorized(MediaType media);

    static QString alertMessage(MediaType media);
};

}  // namespace tarvo::video
