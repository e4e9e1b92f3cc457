#pragma once

#include <QString>

#include <optional>

namespace tarvo::video {

// Small text files under the user's data folder, above all the device
// identifier that the service issues. The identifier is an account credential:
// it is kept in a private folder and file and never logged.
class TRSettingStore {
public:
    // Stores the identifier; refuses anything the identifier rule
    // (shared/DeviceIdentifier.h) does not let through.
    bool saveTarvoId(const std::optional<QString>& identifier) const;
    // The stored identifier; a file holding anything but a valid identifier
    // counts as none.
    std::optional<QString> loadTarvoId() const;

    // Replaces the file with the ASCII text (mode 0600, atomically), creating a
    // missing folder privately. Nothing, or text that is not ASCII, answers
    // false and leaves the file as it was.
    bool saveStringToFile(const QString& path, const std::optional<QString>& contents) const;
    // The file's ASCII text without surrounding white space; none when there is
    // no file or it cannot be read as ASCII.
    std::optional<QString> loadStringFromFile(const QString& path) const;

    // The identifier rule of both programs, isValidDeviceIdentifier.
    static bool isValidIdentifier(const QString& identifier);
};

}  // namespace tarvo::video
