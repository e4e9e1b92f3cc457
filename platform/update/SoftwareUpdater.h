#pragma once

#include "platform/core/Defaults.h"
#include "platform/update/UpdateFeed.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {

// Why an update session failed or found nothing; the description is English, for the log.
struct UpdateError {
    enum class Code {
        notStarted,        // checkForUpdates before a successful start
        noUpdate,          // the feed offers nothing newer
        feedFailed,        // the feed could not be fetched, or is malformed
        badSignature,      // the newest item's signature does not verify with the update key
        downloadFailed,    // the archive could not be fetched (time-outs included)
        archiveMismatch,   // the archive's length or SHA-256 is not the signed one
        unpackFailed,      // the archive could not be unpacked (an entry outside the folder among others)
        notSignedByMaker,  // the unpacked folder's manifest does not verify, or is of another version
        installFailed,     // the folders could not be swapped
    };
    Code code;
    QString description;
};

// What the user driver answers when an update was found, and when it is ready to install.
enum class UpdateUserChoice { install = 1, dismiss = 2 };

// The state an update is found in.
struct UpdateState {
    // Whether this check was asked for by the user (it never is: the program checks by itself).
    bool userInitiated = false;
    // Whether installing replaces this copy; false for a system-wide copy, whose install answer
    // opens the download page instead.
    bool installable = false;
    // The version the update is measured against: the running version, or the newer one this
    // updater installed since (it runs from the program's next start).
    QString currentVersion;
};

// The permission to check by itself that the updater asks for on its first check.
struct UpdatePermissionResponse {
    bool automaticUpdateChecks = true;
    // Whether a profile of the system goes with update checks. The updater never sends one,
    // whatever this says.
    bool sendSystemProfile = false;
};

// Shows each step of an update session to the user. Every call comes on the main thread.
// The steps that need no answer do nothing unless a driver says otherwise.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver();

    virtual void showUpdatePermissionRequest(std::function<void(const UpdatePermissionResponse&)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
    virtual void showUpdateFound(const UpdateItem& item, const UpdateState& state,
                                 std::function<void(UpdateUserChoice)> reply) = 0;
    virtual void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) { (void)cancellation; }
    virtual void showDownloadDidReceiveExpectedContentLength(std::int64_t length) { (void)length; }
    virtual void showDownloadDidReceiveData(std::int64_t length) { (void)length; }
    virtual void showDownloadDidStartExtractingUpdate() {}
    virtual void showExtractionReceivedProgress(double progress) { (void)progress; }
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateUserChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated,
                                      std::function<void()> retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void showUpdateInFocus() {}
    // The session is over; nothing of it is shown any more.
    virtual void dismissUpdateInstallation() = 0;
};

// Told what the session comes to. Every call comes on the main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate();

    virtual bool updaterShouldRelaunchApplication() { return false; }
    virtual void didFindValidUpdate(const UpdateItem& item) { (void)item; }
    virtual void didNotFindUpdate(const UpdateError& error) { (void)error; }
    // The session could not run at all (it was never started); nothing follows.
    virtual void didAbortWithError(const UpdateError& error) { (void)error; }
};

// The updater of the running program, as its controller uses it.
class Updater {
public:
    virtual ~Updater();
    // Checks what a session needs; may fail (then checkForUpdates aborts).
    virtual std::optional<UpdateError> start() = 0;
    // Runs one update session: the feed, and what the driver answers to what it offers. Every
    // session ends with the driver's dismissUpdateInstallation or the delegate's abort. Once an
    // update is installed, later sessions offer only versions above it.
    virtual void checkForUpdates() = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
};

// The updater: a signed JSON feed from a compiled-in address, archives downloaded through
// HttpSession, checked and swapped in beside the running copy. Lives on the main thread; the
// archive's hash, its unpacking and the check of the unpacked folder run on the application's
// thread pool. A cancellation, the session's end or the updater's destruction stops the unpacking;
// its files are removed once it has stopped, and an ended session is dismissed only then.
// The running copy stays the old version after an install; the updater remembers what it
// installed for as long as it lives, so that it never offers that version, or an older one, again.
class SoftwareUpdater final : public Updater {
public:
    // The defaults keys it keeps in the program's standard defaults.
    static inline const QString kLastCheckDateKey = QStringLiteral("UpdateLastCheckDate");
    // A feed address in the defaults is never read: removed before each check so none lingers.
    static inline const QString kFeedURLKey = QStringLiteral("UpdateFeedURL");

    struct Configuration {
        QString bundleIdentifier;
        QString runningVersion;
        // The running copy: its signed install folder and its executable's file name in it.
        QString installDir;
        QString executableName;
        QUrl feedUrl;
        // Pages opened for a copy that is not replaceable by the user.
        QUrl downloadPage;
        // 32 raw bytes each. The maker's key checks the new folder's manifest (empty: the
        // compiled-in key, as CodeVerifier has it).
        QByteArray updatePublicKey;
        QByteArray makerPublicKey;
        // Where the last check date lives (the program's standard defaults).
        std::shared_ptr<Defaults> defaults;
        // Opens the download page in the user's browser.
        std::function<bool(const QUrl&)> openDownloadPage;

        // Every network step has a time limit, so a session always ends. Connecting, and any
        // time without a byte moving: 15 s, long enough for a slow link, short for a dead one.
        std::chrono::milliseconds feedInactivityTimeout{15'000};
        // The whole feed (a few kilobytes): 60 s even when it trickles.
        std::chrono::milliseconds feedTotalTimeout{60'000};
        // The archive, without a byte moving: 30 s.
        std::chrono::milliseconds downloadInactivityTimeout{30'000};
        // The whole archive: 30 min, a large folder over a slow link; a server that sends a byte
        // now and then cannot keep the session alive beyond it.
        std::chrono::milliseconds downloadTotalTimeout{30 * 60'000};
    };

    // The running program as this build describes it: the compiled-in feed, keys and pages, the
    // folder of /proc/self/exe, the standard defaults of bundleIdentifier.
    static Configuration configurationForRunningProgram(const QString& bundleIdentifier, const QString& runningVersion);

    SoftwareUpdater(Configuration configuration, std::shared_ptr<UpdateUserDriver> userDriver,
                    std::weak_ptr<UpdaterDelegate> delegate);
    ~SoftwareUpdater() override;

    std::optional<UpdateError> start() override;
    void checkForUpdates() override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;
    // The version of the last update this updater installed; none before one is.
    std::optional<QString> installedVersion() const { return *installedVersion_; }

    class Session;

private:
    Configuration configuration_;
    std::shared_ptr<UpdateUserDriver> userDriver_;
    std::weak_ptr<UpdaterDelegate> delegate_;
    bool started_ = false;
    std::shared_ptr<Session> session_;
    // Shared with the sessions, which write it once their swap has succeeded.
    std::shared_ptr<std::optional<QString>> installedVersion_ = std::make_shared<std::optional<QString>>();
};

}  // namespace plat
