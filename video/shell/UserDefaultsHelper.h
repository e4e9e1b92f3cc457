#pragma once

namespace tarvo::video {

// Typed reads of the settings Tarvo Menu shares with the recorder, and the
// recorder's own keys in the same suite. Every read goes to the store, so a
// change made while a session runs is seen at the next read. Each value has a
// fallback for a missing key, a value of another type, or a suite that cannot
// be read; writes to such a suite are dropped.
class UserDefaultsHelper {
public:
    UserDefaultsHelper() = delete;

    static bool shouldCopyUrl();
    static bool shouldOpenBrowser();
    static bool isSoundOn();
    // The longest recording in seconds, 1...600.
    static int videoRecordingDurationSec();
    // 1...120 frames per second; stores 30 when the key is missing.
    static int maxFrameRate();

    static bool isTarvoFirstLaunch();
    static void setIsTarvoFirstLaunch(bool value);
    static bool isMicOn();
    static void setIsMicOn(bool value);
    static bool isSystemAudioOn();
    static void setIsSystemAudioOn(bool value);
};

}  // namespace tarvo::video
