/*
 * Answers whether the screen, microphone and camera may be used, and guides the user when they may
 * not. The checks reach the system through one shared Environment of callable members, filled with
 * the Linux facilities on first use and replaceable as a whole. Screen access follows a two-launch
 * protocol kept in a stored flag, while the devices are probed anew on each check. A device that
 * is denied or restricted leads to an alert, with a way to the settings where one exists.
 */
#include "video/shell/TCCHelper.h"

#include "platform/audio/SourceProbe.h"
#include "platform/camera/CameraProbe.h"
#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "platform/core/Termination.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/QtAlertPresenter.h"
#include "platform/ui/SettingsPanels.h"
#include "platform/x11/ActiveWindow.h"
#include "video/shell/BundleInfo.h"

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("TCCHelper"));
    return logger;
}

bool canReadScreen() {
    // A new connection is made for each check; when there is no X server to connect to, the screen
    // counts as unreadable.
    const auto x11 = plat::x11::ActiveWindow::connect();
    return x11 && x11->canReadScreen();
}

AuthorizationStatus microphoneStatus() {
    switch (plat::audio::probeMicrophones()) {
        case plat::audio::SourceAvailability::available:
            return AuthorizationStatus::authorized;
        case plat::audio::SourceAvailability::noMicrophone:
            return AuthorizationStatus::restricted;
        // An unreachable sound server counts as denied, while a server that answers without a
        // microphone counts as restricted.
        case plat::audio::SourceAvailability::unreachable:
            break;
    }
    return AuthorizationStatus::denied;
}

AuthorizationStatus cameraStatus() {
    switch (plat::camera::probeCameras()) {
        case plat::camera::CameraAvailability::available:
            return AuthorizationStatus::authorized;
        case plat::camera::CameraAvailability::noCamera:
            return AuthorizationStatus::restricted;
        case plat::camera::CameraAvailability::noAccess:
            break;
    }
    return AuthorizationStatus::denied;
}

AuthorizationStatus systemStatus(MediaType media) {
    return media == MediaType::audio ? microphoneStatus() : cameraStatus();
}

plat::SettingsPanel settingsPanel(MediaType media) {
    return media == MediaType::audio ? plat::SettingsPanel::sound : plat::SettingsPanel::camera;
}

}  // namespace

TCCHelper::Environment TCCHelper::systemEnvironment() {
    Environment environment;
    // Preflight and request are the same test here, since there is no prompt that could change the
    // answer in between. The relaunch member stays empty, which requestScreenCaptureAccess() takes
    // as nothing to start.
    environment.screenCapturePreflight = canReadScreen;
    environment.screenCaptureRequest = canReadScreen;
    environment.authorizationStatus = systemStatus;
    // Nothing on Linux asks the user: the answer is the device's state now.
    environment.requestAccess = [](MediaType media, std::function<void(bool)> completion) {
        // The completion runs before this call returns, on the caller's thread.
        // checkAuthorization() does not come here with these facilities, because systemStatus()
        // never yields notDetermined.
        completion(systemStatus(media) == AuthorizationStatus::authorized);
    };
    environment.canOpenSettings = [](MediaType media) { return plat::canOpenSettingsPanel(settingsPanel(media)); };
    environment.openSettings = [](MediaType media) { return plat::openSettingsPanel(settingsPanel(media)); };
    // X11 keeps no decision to reset, and a fresh copy would find the screen
    // exactly as this one did: nothing is relaunched.
    environment.resetScreenCapture = [](const QString&) {
        log().notice(QStringLiteral("The screen cannot be read, and the desktop keeps no decision to reset"));
    };
    environment.terminate = [] { plat::terminate(0); };
    environment.standardDefaults = [] { return plat::Defaults::standard(BundleInfo::bundleIdentifier()); };
    environment.bundleIdentifier = [] { return std::optional<QString>(BundleInfo::bundleIdentifier()); };
    environment.alerts = std::make_shared<plat::QtAlertPresenter>();
    return environment;
}

TCCHelper::Environment& TCCHelper::environment() {
    // Built on first use, and setEnvironment() assigns into this same object. References handed
    // out earlier therefore stay valid but see the replaced members.
    static Environment environment = systemEnvironment();
    return environment;
}

void TCCHelper::setEnvironment(Environment replacement) { environment() = std::move(replacement); }

// The flag makes failures alternate between launches. The first failure resets, sets the flag and
// terminates; the next launch, if it fails too, clears the flag and only asks. A failure after
// that starts again with the reset.
bool TCCHelper::requestScreenCaptureAccess() {
    Environment& env = environment();
    if (env.screenCapturePreflight()) {
        return true;
    }
    plat::Defaults defaults = env.standardDefaults();
    const QString key = QString::fromLatin1(kDidResetKey);
    if (defaults.boolValue(key) == true) {
        // Cleared before asking, so that one reset is followed by one plain request, whatever its
        // answer.
        defaults.setBool(key, false);
        return env.screenCaptureRequest();
    }
    const auto bundleIdentifier = env.bundleIdentifier();
    // Without an identifier there is nothing to reset, so the flag stays untouched and the program
    // keeps running.
    if (!bundleIdentifier) {
        return env.screenCaptureRequest();
    }
    env.resetScreenCapture(bundleIdentifier->toLower());
    // Stored before the relaunch and the termination, because the next launch decides by this flag
    // which branch to take.
    defaults.setBool(key, true);
    // Calling an empty std::function would throw, hence the first test. A relaunch that fails is
    // only logged, and this process still ends.
    if (env.relaunch && !env.relaunch()) {
        log().error(QStringLiteral("Could not start a new copy to ask for screen recording again"));
    }
    env.terminate();
    // Reached only if terminate() returns, as a replaced one may; the caller is then told that
    // access is missing.
    return false;
}

QString TCCHelper::alertMessage(MediaType media) {
    switch (media) {
        case MediaType::audio:
            return plat::localized(QStringLiteral(
                "To use the microphone recording, permission to microphones is required. Please allow Tarvo from the "
                "system preferences."));
        case MediaType::video:
            return plat::localized(QStringLiteral(
                "To use the camera recording, permission to camera is required. Please allow Tarvo from the system "
                "preferences."));
    }
    return {};
}

// The completion must not be empty, as it is called without a test. It is called once on each path
// here: directly, or through requestAccess(), which takes it over.
void TCCHelper::checkAuthorization(MediaType media, std::function<void(bool)> completion) {
    Environment& env = environment();
    switch (env.authorizationStatus(media)) {
        case AuthorizationStatus::authorized:
            completion(true);
            return;
        case AuthorizationStatus::notDetermined:
            env.requestAccess(media, std::move(completion));
            return;
        case AuthorizationStatus::denied:
        case AuthorizationStatus::restricted:
            break;
    }
    // "Configure" is offered only where there is a settings program to open.
    const bool canConfigure = env.canOpenSettings(media);
    // The answer is an index into the buttons: 0 is OK, 1 is Configure. Default and escape both
    // point to OK, so leaving the alert by keyboard does not open the settings.
    plat::AlertRequest alert;
    alert.messageText = alertMessage(media);
    alert.buttons = {plat::localized(QStringLiteral("OK"))};
    if (canConfigure) {
        alert.buttons.append(plat::localized(QStringLiteral("Configure")));
    }
    alert.defaultButton = 0;
    alert.escapeButton = 0;
    // Without a presenter the result is the same as an alert closed without a choice.
    const int answer = env.alerts ? env.alerts->present(alert) : plat::AlertPresenter::noButton;
    // The index alone is not enough: button 1 exists only when Configure was added.
    if (canConfigure && answer == 1) {
        env.openSettings(media);
    }
    // Also false after the settings were opened, since the status is not probed again; the caller
    // has to check anew once the user has changed something.
    completion(false);
}

// Only probes and never shows the alert; notDetermined counts as not authorised.
bool TCCHelper::isAuthorized(MediaType media) {
    return environment().authorizationStatus(media) == AuthorizationStatus::authorized;
}

}  // namespace tarvo::video
