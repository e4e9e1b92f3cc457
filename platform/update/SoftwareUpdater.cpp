#include "platform/update/SoftwareUpdater.h"

#include "platform/apps/CodeVerifier.h"
#include "platform/apps/CryptoThreadState.h"
#include "platform/apps/Ed25519.h"
#include "platform/apps/Manifest.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/net/HttpSession.h"
#include "platform/update/UpdateArchive.h"
#include "platform/update/UpdateInstall.h"

#include "tarvo/BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <mutex>
#include <stop_token>

namespace plat {
namespace {

using Code = UpdateError::Code;

Logger& log() {
    static Logger logger = Logger::forCategory(QStringLiteral("SoftwareUpdater"));
    return logger;
}

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

double seconds(std::chrono::milliseconds duration) { return static_cast<double>(duration.count()) / 1000.0; }

// The archive as it arrives, written on the session's worker thread and read on the main thread
// only once the transfer has completed.
struct DownloadTarget {
    QFile file;
    qint64 expectedLength = 0;
    qint64 received = 0;
};

// The private folder beside the install that an update is downloaded into, unpacked in and
// swapped through. It is removed, with everything in it, when its last holder lets go: the
// session, or work off the main thread that was still writing into it when the session ended.
class StagingFolder {
public:
    explicit StagingFolder(QString path) : path_(std::move(path)) {}
    ~StagingFolder() { UpdateInstall::removeStagingFolder(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace

UpdateUserDriver::~UpdateUserDriver() = default;
UpdaterDelegate::~UpdaterDelegate() = default;
Updater::~Updater() = default;

// One update session, from the feed to the dismiss. Everything runs on the main thread but the
// transfers and the work on the downloaded archive (its hash, the unpacking and the check of what
// was unpacked), which can take seconds for a large program. Those report back through runOnMain,
// holding the session weakly, so a session that has gone is told nothing.
class SoftwareUpdater::Session : public std::enable_shared_from_this<SoftwareUpdater::Session> {
public:
    Session(const Configuration& configuration, std::shared_ptr<UpdateUserDriver> driver,
            std::weak_ptr<UpdaterDelegate> delegate, std::shared_ptr<std::optional<QString>> installedVersion)
        : configuration_(configuration),
          driver_(std::move(driver)),
          delegate_(std::move(delegate)),
          installedVersion_(std::move(installedVersion)) {
        HttpSession::Configuration http;
        // A feed is a few kilobytes; 1 MiB refuses anything else unread. Archives go to a file.
        http.maximumResponseBodyBytes = 1024 * 1024;
        http_ = std::make_unique<HttpSession>(http);
    }

    // Work on the archive still running is asked to stop; it removes the staging folder itself
    // once it is done with it.
    ~Session() { stop_.request_stop(); }

    bool isOver() const { return over_; }

private:
    // A callback that does nothing once the session is over or gone.
    template <typename Function>
    auto guarded(Function function) {
        return [weak = weak_from_this(), function](auto&&... arguments) {
            const auto self = weak.lock();
            if (self && !self->over_) {
                function(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

    // Calls the function on the main thread after the delay, unless the step it guards is over.
    void afterDelay(std::chrono::milliseconds delay, std::function<void()> function) {
        runOnMainAfter(delay, [weak = weak_from_this(), step = step_, function = std::move(function)] {
            const auto self = weak.lock();
            if (self && !self->over_ && self->step_ == step) {
                function();
            }
        });
    }

    // Runs `work` on the application's thread pool, then `then` with its result on the main
    // thread. The work holds the staging folder while it runs and is handed the session's stop
    // token. When the session ended meanwhile, `then` is not called: the folder is let go and the
    // session dismissed only now, so that nothing is left behind when the program ends on the
    // dismiss. When the user cancelled meanwhile, the session fails instead. When the session
    // went meanwhile, the folder goes with the work's last trace.
    template <typename Result>
    void offMainThread(std::function<Result(const std::stop_token&)> work, std::function<void(Result)> then) {
        working_ = true;
        QThreadPool::globalInstance()->start(
            [weak = weak_from_this(), staging = staging_, stop = stop_.get_token(), work, then]() mutable {
                Result result = work(stop);
                // The work checked hashes and signatures on a thread that outlives it.
                releaseCryptoThreadState();
                // The folder travels with the result: whoever holds it last removes it.
                runOnMain([weak, staging = std::move(staging), then, result = std::move(result)]() mutable {
                    const auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    // From here the session alone decides when the folder goes.
                    staging.reset();
                    self->working_ = false;
                    if (self->over_) {
                        self->driver_->dismissUpdateInstallation();
                    } else if (self->stop_.stop_requested()) {
                        self->fail({Code::unpackFailed, QStringLiteral("The update was canceled.")});
                    } else {
                        then(std::move(result));
                    }
                });
            });
    }

public:
    void begin() {
        driver_->showUpdatePermissionRequest(
            // No system profile is ever sent: the answer only says whether to go on.
            guarded([this](const UpdatePermissionResponse& response) {
                if (response.automaticUpdateChecks) {
                    fetchFeed();
                } else {
                    end();
                }
            }));
    }

private:
    void fetchFeed() {
        ++step_;
        HttpRequest request;
        request.url = configuration_.feedUrl;
        request.headers.set("Accept", "application/json");
        request.timeoutInterval = seconds(configuration_.feedInactivityTimeout);
        task_ =
            http_->dataTask(std::move(request), [weak = weak_from_this()](const QByteArray& data,
                                                                          const std::optional<HttpResponse>& response,
                                                                          const std::optional<UrlError>& error) {
                runOnMain([weak, data, response, error] {
                    if (const auto self = weak.lock(); self && !self->over_) {
                        self->feedArrived(data, response, error);
                    }
                });
            });
        afterDelay(configuration_.feedTotalTimeout, [this] { timeUp(); });
        task_->resume();
    }

    void timeUp() {
        timedOut_ = true;
        task_->cancel();
    }

    std::optional<UpdateError> transferError(const std::optional<HttpResponse>& response,
                                             const std::optional<UrlError>& error, Code code, const QString& what) {
        if (error) {
            const QString reason = timedOut_ ? UrlError::withCode(UrlError::timedOut).description : error->description;
            return UpdateError{code, QStringLiteral("The %1 could not be fetched: %2").arg(what, reason)};
        }
        if (!response || response->statusCode < 200 || response->statusCode > 299) {
            return UpdateError{code, QStringLiteral("The %1 could not be fetched: the server answered %2")
                                         .arg(what)
                                         .arg(response ? response->statusCode : 0)};
        }
        return std::nullopt;
    }

    void feedArrived(const QByteArray& data, const std::optional<HttpResponse>& response,
                     const std::optional<UrlError>& error) {
        ++step_;
        if (auto failure = transferError(response, error, Code::feedFailed, QStringLiteral("update feed"))) {
            fail(*failure);
            return;
        }
        const auto feed = UpdateFeed::parse(data, configuration_.feedUrl);
        if (!feed) {
            fail({Code::feedFailed, QStringLiteral("The update feed is malformed.")});
            return;
        }
        const auto item = feed->newestAbove(currentVersion());
        if (!item) {
            const UpdateError none{Code::noUpdate,
                                   *installedVersion_
                                       ? QStringLiteral("Version %1 is installed already; it runs from the next start.")
                                             .arg(**installedVersion_)
                                       : QStringLiteral("You are running the newest version.")};
            if (const auto delegate = delegate_.lock()) {
                delegate->didNotFindUpdate(none);
            }
            if (!over_) {
                driver_->showUpdateNotFound(none, guarded([this] { end(); }));
            }
            return;
        }
        if (!item->signatureVerifies(configuration_.bundleIdentifier, configuration_.updatePublicKey)) {
            fail(
                {Code::badSignature,
                 QStringLiteral("The update %1 is not signed with the maker's update key.").arg(item->displayVersion)});
            return;
        }
        item_ = *item;
        if (const auto delegate = delegate_.lock()) {
            delegate->didFindValidUpdate(item_);
        }
        if (over_) {
            return;
        }
        UpdateState state;
        state.installable = isInstallable();
        state.currentVersion = currentVersion();
        driver_->showUpdateFound(item_, state, guarded([this, state](UpdateUserChoice choice) {
                                     if (choice != UpdateUserChoice::install) {
                                         end();
                                     } else if (state.installable) {
                                         download();
                                     } else {
                                         openDownloadPage();
                                     }
                                 }));
    }

    // This copy runs the old version until it ends, but what it installed is what the user has.
    QString currentVersion() const { return installedVersion_->value_or(configuration_.runningVersion); }

    // Only a copy the user can replace, that is signed by the maker as this program, is replaced.
    bool isInstallable() const {
        const UpdateInstall install(configuration_.installDir);
        return install.isReplaceableByUser() &&
               verifier().isSignedByMaker(copyIn(configuration_.installDir), configuration_.bundleIdentifier);
    }

    CodeVerifier verifier() const {
        return configuration_.makerPublicKey.isEmpty() ? CodeVerifier() : CodeVerifier(configuration_.makerPublicKey);
    }

    AppLocation copyIn(const QString& folder) const {
        return copyOf(configuration_.bundleIdentifier, configuration_.executableName, folder);
    }

    // The program's copy in a folder, as it is now (its executable's real path).
    static AppLocation copyOf(const QString& bundleIdentifier, const QString& executableName, const QString& folder) {
        AppLocation copy;
        copy.bundleIdentifier = bundleIdentifier;
        copy.installDir = folder;
        copy.executable = QFileInfo(folder + u'/' + executableName).canonicalFilePath();
        return copy;
    }

    void openDownloadPage() {
        log().notice(QStringLiteral("This copy is not the user's to replace; opening the download page"));
        if (!configuration_.openDownloadPage || !configuration_.openDownloadPage(configuration_.downloadPage)) {
            log().error(QStringLiteral("The download page could not be opened"));
        }
        end();
    }

    void download() {
        ++step_;
        if (QString folder = UpdateInstall(configuration_.installDir).makeStagingFolder(); !folder.isEmpty()) {
            staging_ = std::make_shared<StagingFolder>(std::move(folder));
        }
        auto target = std::make_shared<DownloadTarget>();
        target->expectedLength = item_.length;
        if (staging_) {
            target->file.setFileName(staging_->path() + QStringLiteral("/archive.tar.gz"));
        }
        if (!staging_ || !target->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fail({Code::downloadFailed, QStringLiteral("There is no room to download the update beside this copy.")});
            return;
        }
        target_ = target;
        HttpRequest request;
        request.url = item_.archiveUrl;
        request.timeoutInterval = seconds(configuration_.downloadInactivityTimeout);
        const auto sink = [target](const char* data, std::size_t size) -> std::optional<UrlError> {
            if (target->received + static_cast<qint64>(size) > target->expectedLength) {
                return UrlError::withCode(UrlError::dataLengthExceedsMaximum);
            }
            if (target->file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
                return UrlError::withCode(UrlError::cannotCreateFile);
            }
            target->received += static_cast<qint64>(size);
            return std::nullopt;
        };
        const auto progress = [weak = weak_from_this()](HttpTask&, std::int64_t received, std::int64_t expected) {
            runOnMain([weak, received, expected] {
                if (const auto self = weak.lock(); self && !self->over_) {
                    self->downloadProgressed(received, expected);
                }
            });
        };
        task_ = http_->downloadTask(
            std::move(request), sink,
            [weak = weak_from_this()](const QByteArray&, const std::optional<HttpResponse>& response,
                                      const std::optional<UrlError>& error) {
                runOnMain([weak, response, error] {
                    if (const auto self = weak.lock(); self && !self->over_) {
                        self->downloaded(response, error);
                    }
                });
            },
            progress);
        // The cancellation holds for the rest of the session: it also stops the unpacking.
        driver_->showDownloadInitiated(guarded([this] {
            stop_.request_stop();
            task_->cancel();
        }));
        afterDelay(configuration_.downloadTotalTimeout, [this] { timeUp(); });
        task_->resume();
    }

    void downloadProgressed(std::int64_t received, std::int64_t expected) {
        if (!announcedLength_ && expected > 0) {
            announcedLength_ = true;
            driver_->showDownloadDidReceiveExpectedContentLength(expected);
        }
        if (received > reported_) {
            driver_->showDownloadDidReceiveData(received - reported_);
            reported_ = received;
        }
    }

    void downloaded(const std::optional<HttpResponse>& response, const std::optional<UrlError>& error) {
        ++step_;
        target_->file.close();
        if (auto failure = transferError(response, error, Code::downloadFailed, QStringLiteral("update"))) {
            fail(*failure);
            return;
        }
        // The signature covers the length and the hash; nothing is unpacked before both match.
        offMainThread<std::optional<UpdateError>>(
            [archive = target_->file.fileName(), received = target_->received,
             item = item_](const std::stop_token&) -> std::optional<UpdateError> {
                const auto hash = sha256OfFile(archive);
                if (received != item.length || QFileInfo(archive).size() != item.length || !hash ||
                    *hash != item.sha256) {
                    return UpdateError{Code::archiveMismatch,
                                       QStringLiteral("The downloaded update is not the one the maker signed.")};
                }
                return std::nullopt;
            },
            [this](const std::optional<UpdateError>& mismatch) {
                if (mismatch) {
                    fail(*mismatch);
                } else {
                    unpack();
                }
            });
    }

    void unpack() {
        driver_->showDownloadDidStartExtractingUpdate();
        if (over_) {
            return;
        }
        const QString folder = staging_->path() + QStringLiteral("/new");
        if (!QDir().mkdir(folder)) {
            fail({Code::unpackFailed, QStringLiteral("The update could not be unpacked: no folder for it.")});
            return;
        }
        // Progress reaches the driver on the main thread, in whole percents: a large archive is read
        // in tens of thousands of pieces.
        const auto progress = [weak = weak_from_this(), shown = -1](double share) mutable {
            if (const int percent = static_cast<int>(share * 100); percent != shown) {
                shown = percent;
                runOnMain([weak, share] {
                    if (const auto self = weak.lock(); self && !self->over_) {
                        self->driver_->showExtractionReceivedProgress(share);
                    }
                });
            }
        };
        offMainThread<std::optional<UpdateError>>(
            [archive = target_->file.fileName(), folder, progress, verifier = verifier(), version = item_.version,
             identifier = configuration_.bundleIdentifier, executableName = configuration_.executableName](
                const std::stop_token& stop) -> std::optional<UpdateError> {
                if (const auto error = UpdateArchive::unpack(archive, folder, progress, stop)) {
                    return UpdateError{Code::unpackFailed,
                                       QStringLiteral("The update could not be unpacked: %1.").arg(*error)};
                }
                const auto unpacked = verifier.verifiedVersion(copyOf(identifier, executableName, folder), identifier);
                if (!unpacked || *unpacked != version) {
                    return UpdateError{
                        Code::notSignedByMaker,
                        QStringLiteral("The unpacked update is not the maker's signed copy of version %1.")
                            .arg(version)};
                }
                return std::nullopt;
            },
            [this, folder](const std::optional<UpdateError>& failure) {
                if (failure) {
                    fail(*failure);
                    return;
                }
                newFolder_ = folder;
                driver_->showReadyToInstallAndRelaunch(guarded([this](UpdateUserChoice choice) {
                    if (choice == UpdateUserChoice::install) {
                        install();
                    } else {
                        end();
                    }
                }));
            });
    }

    void install() {
        if (auto error = UpdateInstall(configuration_.installDir).swapIn(newFolder_, staging_->path())) {
            fail({Code::installFailed, QStringLiteral("The update could not be installed: %1.").arg(*error)});
            return;
        }
        log().notice(QStringLiteral("Installed version %1").arg(item_.displayVersion));
        *installedVersion_ = item_.version;
        // The old copy now lies in the staging folder; it goes with it.
        staging_.reset();
        const auto delegate = delegate_.lock();
        const bool relaunch = delegate && delegate->updaterShouldRelaunchApplication();
        if (relaunch) {
            log().notice(QStringLiteral("Relaunching after an update is not done by this updater"));
        }
        driver_->showInstallingUpdate(
            false, guarded([this] { driver_->showUpdateInstalledAndRelaunched(false, guarded([this] { end(); })); }));
    }

    void fail(const UpdateError& error) {
        log().notice(QStringLiteral("Update session failed: %1").arg(error.description));
        driver_->showUpdaterError(error, guarded([this] { end(); }));
    }

    void end() {
        over_ = true;
        stop_.request_stop();
        if (task_) {
            task_->cancel();
        }
        staging_.reset();
        // Work on the archive still running keeps the folder until it has stopped; the session is
        // dismissed then (offMainThread).
        if (!working_) {
            driver_->dismissUpdateInstallation();
        }
    }

    const Configuration configuration_;
    const std::shared_ptr<UpdateUserDriver> driver_;
    const std::weak_ptr<UpdaterDelegate> delegate_;
    // The updater's memory of the version it installed, shared by its sessions.
    const std::shared_ptr<std::optional<QString>> installedVersion_;
    std::unique_ptr<HttpSession> http_;
    std::shared_ptr<HttpTask> task_;
    std::shared_ptr<DownloadTarget> target_;
    UpdateItem item_;
    std::shared_ptr<StagingFolder> staging_;
    QString newFolder_;
    // Asks the work on the archive to stop: the user cancelled, or the session ended or went.
    std::stop_source stop_;
    // Set while work on the archive runs off the main thread.
    bool working_ = false;
    // Which step a delayed time-out belongs to: it counts only while that step still runs.
    int step_ = 0;
    bool timedOut_ = false;
    bool announcedLength_ = false;
    std::int64_t reported_ = 0;
    bool over_ = false;
};

SoftwareUpdater::Configuration SoftwareUpdater::configurationForRunningProgram(const QString& bundleIdentifier,
                                                                               const QString& runningVersion) {
    Configuration configuration;
    configuration.bundleIdentifier = bundleIdentifier;
    configuration.runningVersion = runningVersion;
    const QFileInfo executable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    configuration.installDir = executable.absolutePath();
    configuration.executableName = executable.fileName();
    configuration.feedUrl = QUrl(text(tarvo::build::service::kUpdateFeedURL));
    configuration.downloadPage = QUrl(text(tarvo::build::service::kUpdatesURL));
    configuration.updatePublicKey = ed25519PublicKeyFromHex(tarvo::build::kUpdatePublicKeyHex);
    configuration.defaults = std::make_shared<Defaults>(Defaults::standard(bundleIdentifier));
    return configuration;
}

SoftwareUpdater::SoftwareUpdater(Configuration configuration, std::shared_ptr<UpdateUserDriver> userDriver,
                                 std::weak_ptr<UpdaterDelegate> delegate)
    : configuration_(std::move(configuration)), userDriver_(std::move(userDriver)), delegate_(std::move(delegate)) {}

SoftwareUpdater::~SoftwareUpdater() = default;

std::optional<UpdateError> SoftwareUpdater::start() {
    const QUrl& feed = configuration_.feedUrl;
    const QString scheme = feed.scheme().toLower();
    const bool reachable = feed.isValid() && !feed.host().isEmpty() &&
                           (scheme == QLatin1String("https") ||
                            (scheme == QLatin1String("http") && HttpSession::isLoopbackHost(feed.host())));
    std::optional<UpdateError> error;
    if (!userDriver_) {
        error = UpdateError{Code::notStarted, QStringLiteral("The updater has no user driver.")};
    } else if (!reachable) {
        error = UpdateError{Code::notStarted, QStringLiteral("The update feed's address is not an https address.")};
    } else if (configuration_.updatePublicKey.size() != Manifest::kPublicKeySize) {
        error = UpdateError{Code::notStarted, QStringLiteral("This build has no update key.")};
    } else if (configuration_.runningVersion.isEmpty() || configuration_.bundleIdentifier.isEmpty()) {
        error = UpdateError{Code::notStarted, QStringLiteral("This program does not know its version.")};
    } else if (!configuration_.defaults) {
        error = UpdateError{Code::notStarted, QStringLiteral("The updater has no defaults.")};
    }
    started_ = !error;
    return error;
}

void SoftwareUpdater::checkForUpdates() {
    if (!started_) {
        if (const auto delegate = delegate_.lock()) {
            delegate->didAbortWithError({Code::notStarted, QStringLiteral("The updater has not been started.")});
        }
        return;
    }
    if (session_ && !session_->isOver()) {
        return;  // one session at a time
    }
    configuration_.defaults->setString(kLastCheckDateKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    session_ = std::make_shared<Session>(configuration_, userDriver_, delegate_, installedVersion_);
    session_->begin();
}

std::optional<QDateTime> SoftwareUpdater::lastUpdateCheckDate() const {
    if (!configuration_.defaults) {
        return std::nullopt;
    }
    const auto stored = configuration_.defaults->stringValue(kLastCheckDateKey);
    if (!stored) {
        return std::nullopt;
    }
    const QDateTime date = QDateTime::fromString(*stored, Qt::ISODateWithMs);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

}  // namespace plat
