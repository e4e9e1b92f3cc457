// The updater against a feed on loopback, signed by keys made for the test: what it installs, and
// everything it must refuse before a byte of the install folder changes.
#include "platform/apps/CodeVerifier.h"
#include "platform/core/MainThread.h"
#include "platform/update/SoftwareUpdater.h"
#include "platform/update/UpdateArchive.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StallMeter.h"
#include "tests/support/Wait.h"
#include "tools/update-feed/FeedMaker.h"
#include "tools/update-feed/FeedServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using plat::UpdateError;
using plat::UpdateUserChoice;
using tarvo::test::TestKeyPair;
using tarvo::tools::ArchiveEntry;

// Names both the install folder and the feed's folder under the served root, so the install's
// parent must list exactly this one entry after each session.
const QString kIdentifier = QStringLiteral("com.tarvo.updatetest");
const QString kExecutable = QStringLiteral("tarvo-update-test");
// A program folder of this size takes seconds to unpack and check (64 MiB took a good part of a
// second on an idle machine), and main-thread unpacking would freeze the program for that long.
constexpr qsizetype kLargeFileBytes = 256 * 1024 * 1024;
// Far below that freeze, and far above what a busy machine's scheduling alone gives the main
// thread (300 ms seen with every core taken).
constexpr std::chrono::milliseconds kNoticeableStall{1000};

// Answers every step as the product's driver does, installing when an update is found, and
// writes down what it was shown.
class RecordingDriver : public plat::UpdateUserDriver {
public:
    void showUpdatePermissionRequest(std::function<void(const plat::UpdatePermissionResponse&)> reply) override {
        reply({true, false});
    }
    // The cancellation handler is dropped, so a test can cancel a session through this driver once
    // a download has begun, not during the check.
    void showUserInitiatedUpdateCheck(std::function<void()>) override {}
    // Replies install even when the state says the copy is not installable. The test for such
    // copies relies on this: the same answer must then open the download page instead of
    // downloading.
    void showUpdateFound(const plat::UpdateItem& item, const plat::UpdateState& state,
                         std::function<void(UpdateUserChoice)> reply) override {
        steps.push_back(QStringLiteral("found ") + item.version);
        installable = state.installable;
        currentVersion = state.currentVersion;
        reply(UpdateUserChoice::install);
    }
    // Acknowledged within the call, as in the other steps, so a session runs to its dismissal
    // without waiting for a user.
    void showUpdateNotFound(const UpdateError&, std::function<void()> acknowledgement) override {
        steps.push_back(QStringLiteral("not found"));
        acknowledgement();
    }
    // Keeps the last error alone, while steps keeps one entry per error shown.
    void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) override {
        steps.push_back(QStringLiteral("error"));
        this->error = error;
        acknowledgement();
    }
    // Kept beyond the download, because the cancel test calls it while the archive is already
    // being unpacked.
    void showDownloadInitiated(std::function<void()> cancellation) override { cancel = std::move(cancellation); }
    // Adds up the pieces as they arrive, over all the downloads this driver sees.
    void showDownloadDidReceiveData(std::int64_t length) override { received += length; }
    void showExtractionReceivedProgress(double progress) override {
        extraction.push_back(progress);
        // Sticky: one report from another thread leaves it true, however many later ones come on
        // the main thread.
        progressOffMain = progressOffMain || !plat::isMainThread();
    }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateUserChoice)> reply) override {
        steps.push_back(QStringLiteral("ready"));
        reply(UpdateUserChoice::install);
    }
    void showInstallingUpdate(bool, std::function<void()> retry) override {
        steps.push_back(QStringLiteral("installing"));
        retry();
    }
    void showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement) override {
        steps.push_back(QStringLiteral("installed"));
        acknowledgement();
    }
    // A count rather than a flag, so that a second dismissal in one session shows up, and so that
    // a driver used for several checks can tell a new dismissal from an earlier one.
    void dismissUpdateInstallation() override { ++dismissed; }

    QStringList steps;
    std::optional<UpdateError> error;
    bool installable = false;
    QString currentVersion;
    std::int64_t received = 0;
    std::function<void()> cancel;
    std::vector<double> extraction;
    bool progressOffMain = false;
    int dismissed = 0;
};

// Holds the error of a check that was aborted without the driver being shown anything.
class RecordingDelegate : public plat::UpdaterDelegate {
public:
    void didAbortWithError(const UpdateError& error) override { aborted = error; }
    std::optional<UpdateError> aborted;
};

// Answers every request with a reply header and the first bytes of a body, then nothing more.
class StallingServer {
public:
    StallingServer() {
        // No port is given, so the system picks a free one, and url() reads it back.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time. The sockets belong to the server and go with it.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The header promises 100000 bytes and 8 follow. The connection stays open, so
                    // the client sees neither an end nor an error and has to give up by its own
                    // time limit.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"items\"");
                });
            }
        });
    }
    // The path comes without a leading slash, since the pattern already has one.
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path));
    }

private:
    QTcpServer server_;
};

// Each test gets its own temporary root, with the install in programs/ and the feed in served/,
// each in a folder named after the identifier. Two keys play separate parts: makerKey_ signs
// program folders, updateKey_ signs feed items. A test publishes an update, runs a session, then
// compares what driver_ recorded with what is on disk.
class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(makerKey_.isValid() && updateKey_.isValid());
        // A user's own install: a private parent, the signed folder of version 1.0.0 in it.
        ASSERT_TRUE(QDir().mkpath(installDir()));
        // The program is written before the folder is signed, so that the signature is made over
        // the finished folder.
        writeFile(installDir() + u'/' + kExecutable, "version one", true);
        ASSERT_TRUE(tarvo::test::signFolder(installDir(), makerKey_, kIdentifier, tarvo::test::kMakerTeam,
                                            QStringLiteral("1.0.0")));
        ASSERT_TRUE(QDir().mkpath(feedDir()));
        ASSERT_TRUE(server_.listen());
    }

    QString parentDir() const { return root_.filePath(QStringLiteral("programs")); }
    QString installDir() const { return parentDir() + u'/' + kIdentifier; }
    QString feedDir() const { return root_.filePath(QStringLiteral("served/") + kIdentifier); }
    // Good only after SetUp has made the server listen, since the port is part of the address. The
    // path starts at the identifier because the server's root is the served folder.
    QUrl feedUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/feed.json").arg(server_.port()).arg(kIdentifier));
    }

    // Opening for writing empties a file that exists, which is how a later publish replaces
    // feed.json. It makes no parent folders. A failed open marks the test as failed but returns
    // from this helper alone, so the caller goes on.
    static void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (executable) {
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
    }

    // The entries of a signed folder of the new version: the program and a data file, and a large
    // file of that many bytes when asked.
    std::vector<ArchiveEntry> newVersionEntries(const TestKeyPair& key, const QString& signedVersion = "1.1.0",
                                                qsizetype largeFileBytes = 0) {
        // Removed when the function returns. The entries carry the files' contents, so they can be
        // packed afterwards without it.
        QTemporaryDir stage;
        writeFile(stage.filePath(kExecutable), "version two", true);
        QDir(stage.path()).mkpath(QStringLiteral("data"));
        writeFile(stage.filePath(QStringLiteral("data/notes.txt")), "what is new");
        if (largeFileBytes > 0) {
            writeFile(stage.filePath(QStringLiteral("data/large.bin")), QByteArray(largeFileBytes, 'x'));
        }
        // Signed last, over all the files written above. The version signed here is independent of
        // the one the feed item states, which lets a test offer 1.1.0 with a folder signed as
        // 1.0.9.
        EXPECT_TRUE(tarvo::test::signFolder(stage.path(), key, kIdentifier, tarvo::test::kMakerTeam, signedVersion));
        return *tarvo::tools::entriesOfFolder(stage.path());
    }

    // Serves as the file's name on disk and as the relative address in the feed, so the two have
    // to stay the same text.
    static QString archiveName(const QString& version) { return QStringLiteral("update-%1.tar.gz").arg(version); }
    QString archivePath(const QString& version = QStringLiteral("1.1.0")) const {
        return feedDir() + u'/' + archiveName(version);
    }

    // Packs the entries, signs an item of the version (1.1.0 unless told) for them with `itemKey`
    // and publishes the feed with that item alone. Answers the archive's path.
    QString publish(const std::vector<ArchiveEntry>& entries, const TestKeyPair& itemKey,
                    std::optional<QUrl> archiveUrl = std::nullopt, const QString& version = QStringLiteral("1.1.0")) {
        EXPECT_TRUE(tarvo::tools::writeUpdateArchive(entries, archivePath(version)));
        return publishArchive(itemKey, archiveUrl, version);
    }

    // Signs an item of the version for the archive already in place and publishes the feed.
    QString publishArchive(const TestKeyPair& itemKey, std::optional<QUrl> archiveUrl = std::nullopt,
                           const QString& version = QStringLiteral("1.1.0")) {
        const QString archive = archivePath(version);
        // The item is made from the archive on disk, so a change to the file after this call no
        // longer matches the signed item. Without an archiveUrl the address is just the file name,
        // which resolves against the feed's address: update-1.1.0.tar.gz becomes
        // /com.tarvo.updatetest/update-1.1.0.tar.gz, the path the request counts ask for.
        const auto item =
            tarvo::tools::makeUpdateItem(archive, kIdentifier, version, archiveUrl.value_or(QUrl(archiveName(version))),
                                         QStringLiteral(TARVO_SIGN_TOOL), itemKey.privateKeyPath());
        EXPECT_TRUE(item);
        // The feed is built anew with one item, so publishing 1.2.0 also withdraws 1.1.0.
        plat::UpdateFeed feed;
        feed.items.push_back(*item);
        writeFile(feedDir() + QStringLiteral("/feed.json"), feed.serialize());
        return archive;
    }

    // The settings of a plain 1.0.0 install, which tests copy and change one by one. The time
    // limits are left at their defaults. Every call makes a new Defaults object, but on the same
    // file under the test's root.
    plat::SoftwareUpdater::Configuration configuration() {
        plat::SoftwareUpdater::Configuration configuration;
        configuration.bundleIdentifier = kIdentifier;
        configuration.runningVersion = QStringLiteral("1.0.0");
        configuration.installDir = installDir();
        configuration.executableName = kExecutable;
        configuration.feedUrl = feedUrl();
        configuration.downloadPage = QUrl(QStringLiteral("https://updates.example/download"));
        configuration.updatePublicKey = updateKey_.publicKey();
        configuration.makerPublicKey = makerKey_.publicKey();
        configuration.defaults = std::make_shared<plat::Defaults>(root_.filePath(QStringLiteral("defaults.json")));
        // Records the page instead of opening a browser, and reports success. It captures the
        // fixture, so an updater built from this must not outlive the test.
        configuration.openDownloadPage = [this](const QUrl& page) {
            openedPages_.push_back(page);
            return true;
        };
        return configuration;
    }

    // Runs one session to its dismiss.
    void runSession(plat::SoftwareUpdater::Configuration configuration) {
        // Takes driver_ as it is now. A test that runs several sessions has to put a fresh driver
        // in place first: with a used one, the wait below would end at once and the count would
        // not be 1.
        plat::SoftwareUpdater updater(std::move(configuration), driver_, delegate_);
        // start() answers an error when it refuses the configuration, so false here means that it
        // started.
        ASSERT_FALSE(updater.start());
        updater.checkForUpdates();
        ASSERT_TRUE(tarvo::test::waitUntil([this] { return driver_->dismissed > 0; }));
        EXPECT_EQ(driver_->dismissed, 1);
        // Holds for failed sessions too, since the tests of refused updates also run through here:
        // a check that ends in an error still leaves its date.
        EXPECT_TRUE(updater.lastUpdateCheckDate());
    }

    // Reads the version from the signed folder on disk, checked with the maker's key, and not from
    // the updater. A match therefore says two things: which version is installed, and that its
    // signature still verifies.
    std::optional<QString> installedVersion() const {
        plat::AppLocation copy;
        copy.bundleIdentifier = kIdentifier;
        copy.installDir = installDir();
        copy.executable = installDir() + u'/' + kExecutable;
        return plat::CodeVerifier(makerKey_.publicKey()).verifiedVersion(copy, kIdentifier);
    }

    // The install's parent holds the install folder and nothing else (no staging folder left).
    QStringList parentEntries() const {
        // Hidden entries are asked for as well, so a leftover folder whose name starts with a dot
        // would be listed.
        return QDir(parentDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The common end of each refused update: the expected error was shown, the old copy still
    // verifies as 1.0.0, and nothing was left beside it. It suits only tests whose install is
    // still the one SetUp made.
    void expectFailedWith(UpdateError::Code code) {
        ASSERT_TRUE(driver_->error);
        EXPECT_EQ(driver_->error->code, code) << driver_->error->description.toStdString();
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
        EXPECT_EQ(parentEntries(), QStringList{kIdentifier});
    }

    // Must stay declared before server_, whose initializer asks it for a path. Members are
    // destroyed in reverse, so the server is also gone before the folder is removed.
    QTemporaryDir root_;
    TestKeyPair makerKey_;
    TestKeyPair updateKey_;
    tarvo::tools::FeedServer server_{root_.filePath(QStringLiteral("served"))};
    // Shared with the updater, and replaced between the rounds of a test so that each starts with
    // an empty record.
    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::vector<QUrl> openedPages_;
};

TEST_F(SoftwareUpdaterTest, SignedUpdateIsUnpackedBesideTheCopyVerifiedAndSwappedIn) {
    publish(newVersionEntries(makerKey_), updateKey_);
    runSession(configuration());

    EXPECT_EQ(driver_->steps, (QStringList{"found 1.1.0", "ready", "installing", "installed"}));
    EXPECT_TRUE(driver_->installable);
    EXPECT_GT(driver_->received, 0);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    QFile program(installDir() + u'/' + kExecutable);
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "version two");
    // The permission has to come through the archive: without the owner's execute bit the new
    // program could not be started.
    EXPECT_TRUE(program.permissions() & QFile::ExeOwner);
    EXPECT_EQ(parentEntries(), QStringList{kIdentifier});
}

// The copy keeps running the old version after an install. Its later checks measure the feed
// against what it installed: the same update is not offered (nor fetched) again, a newer one is,
// and an install that failed is remembered as nothing.
TEST_F(SoftwareUpdaterTest, InstalledUpdateIsNotOfferedAgainByTheCopyThatInstalledIt) {
    // One updater serves all the checks below. Its configured running version stays 1.0.0, so a
    // current version of 1.1.0 later on can come only from its own earlier install.
    plat::SoftwareUpdater updater(configuration(), driver_, delegate_);
    ASSERT_FALSE(updater.start());
    const auto check = [&](const QStringList& expectedSteps) {
        driver_->steps.clear();
        // Read before the check begins, because the driver is reused and its count keeps growing.
        // The wait is for one dismissal more than before.
        const int dismissed = driver_->dismissed;
        updater.checkForUpdates();
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return driver_->dismissed > dismissed; }));
        EXPECT_EQ(driver_->steps, expectedSteps);
    };
    const QStringList installs{"found 1.1.0", "ready", "installing", "installed"};
    const QString archiveRequest = QStringLiteral("/%1/%2").arg(kIdentifier, archiveName(QStringLiteral("1.1.0")));

    // The item offers 1.1.0 but the folder inside is signed as 1.0.9, so the update is downloaded
    // and then refused. That must not count as an installed version, or the good 1.1.0 published
    // next would not be offered.
    publish(newVersionEntries(makerKey_, QStringLiteral("1.0.9")), updateKey_);
    check({"found 1.1.0", "error"});
    EXPECT_FALSE(updater.installedVersion());

    publish(newVersionEntries(makerKey_), updateKey_);
    check(installs);
    EXPECT_EQ(driver_->currentVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(updater.installedVersion(), QStringLiteral("1.1.0"));
    // One request from the refused attempt and one from the install. The check that follows must
    // leave the count at 2.
    EXPECT_EQ(server_.requestsFor(archiveRequest), 2);

    check({"not found"});
    EXPECT_EQ(server_.requestsFor(archiveRequest), 2);

    publish(newVersionEntries(makerKey_, QStringLiteral("1.2.0")), updateKey_, std::nullopt, QStringLiteral("1.2.0"));
    check({"found 1.2.0", "ready", "installing", "installed"});
    EXPECT_EQ(driver_->currentVersion, QStringLiteral("1.1.0"));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    EXPECT_EQ(parentEntries(), QStringList{kIdentifier});
}

// A large update is checked and unpacked off the main thread: the program answers throughout, and
// the driver hears the unpacking's progress on the main thread.
TEST_F(SoftwareUpdaterTest, LargeUpdateInstallsWhileTheMainThreadKeepsAnswering) {
    // The large file is one byte repeated, which compresses very well: the download is small and
    // the time goes into unpacking.
    publish(newVersionEntries(makerKey_, QStringLiteral("1.1.0"), kLargeFileBytes), updateKey_);
    // Started after publishing, so the test's own work of building and signing 256 MiB on the main
    // thread is not measured.
    tarvo::test::StallMeter meter;
    runSession(configuration());

    EXPECT_LT(meter.longestStall(), kNoticeableStall);
    EXPECT_EQ(driver_->steps, (QStringList{"found 1.1.0", "ready", "installing", "installed"}));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
    EXPECT_EQ(QFileInfo(installDir() + QStringLiteral("/data/large.bin")).size(), kLargeFileBytes);
    ASSERT_FALSE(driver_->extraction.empty());
    // Equal neighbours are allowed: the progress may stand still between two reports but may not
    // go back, and it must end at exactly 1.
    EXPECT_TRUE(std::is_sorted(driver_->extraction.begin(), driver_->extraction.end()));
    EXPECT_DOUBLE_EQ(driver_->extraction.back(), 1.0);
    EXPECT_FALSE(driver_->progressOffMain);
    EXPECT_EQ(parentEntries(), QStringList{kIdentifier});
}

// The user cancels, or the updater goes, while a large update unpacks: neither waits for the
// unpacking, the update is not installed, and nothing of it is left beside the install.
TEST_F(SoftwareUpdaterTest, CancelledOrGoneWhileUnpackingLeavesNoFilesAndNoFreeze) {
    // Published once for both rounds, because neither of them installs it.
    publish(newVersionEntries(makerKey_, QStringLiteral("1.1.0"), kLargeFileBytes), updateKey_);
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the updater destroyed" : "cancelled by the user");
        driver_ = std::make_shared<RecordingDriver>();
        auto updater = std::make_unique<plat::SoftwareUpdater>(configuration(), driver_, delegate_);
        ASSERT_FALSE(updater->start());
        updater->checkForUpdates();
        // The first progress report shows that unpacking has begun. The fresh driver matters here,
        // as a used one would already hold reports.
        ASSERT_TRUE(tarvo::test::waitUntil([this] { return !driver_->extraction.empty(); }));

        // Started just before the cancel or the destruction, so that it measures those and the
        // tidying up after them.
        tarvo::test::StallMeter meter;
        if (destroyed) {
            updater.reset();
        } else {
            driver_->cancel();
        }
        // Polled, because neither way of stopping waits for the unpacking: the staging folder may
        // still be there when the call returns.
        ASSERT_TRUE(tarvo::test::waitUntil([this] { return parentEntries() == QStringList{kIdentifier}; }));
        // A destroyed updater is not expected to tell the driver anything, so the dismissal and
        // the error are checked for the cancelled one alone.
        if (!destroyed) {
            ASSERT_TRUE(tarvo::test::waitUntil([this] { return driver_->dismissed > 0; }));
            EXPECT_EQ(driver_->steps, (QStringList{"found 1.1.0", "error"}));
            ASSERT_TRUE(driver_->error);
            // A cancel at this stage is reported as a failed unpacking, since stopping makes the
            // unpacking itself fail.
            EXPECT_EQ(driver_->error->code, UpdateError::Code::unpackFailed);
        }
        EXPECT_LT(meter.longestStall(), kNoticeableStall);
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    }
}

// Asked to stop, the unpacking reads no further piece of the archive and says why it failed.
TEST(UpdateArchiveTest, StopsBeforeTheNextPieceOnceAsked) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("update.tar.gz"));
    ASSERT_TRUE(tarvo::tools::writeUpdateArchive(
        {{"large.bin", ArchiveEntry::Kind::file, QByteArray(kLargeFileBytes, 'x')}}, archive));
    const QString folder = dir.filePath(QStringLiteral("new"));
    ASSERT_TRUE(QDir().mkdir(folder));
    std::stop_source stop;
    int reads = 0;
    const auto error = plat::UpdateArchive::unpack(
        archive, folder,
        [&](double) {
            if (++reads == 2) stop.request_stop();  // the header, then the first piece of the file
        },
        stop.get_token());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("stopped"))) << error->toStdString();
    // The callback runs once per piece read, so a count still at 2 shows that no third piece was
    // read after the stop was requested in the second call.
    EXPECT_EQ(reads, 2);
    // What was written before the stop may remain in the folder, but the file cannot be whole. A
    // file that was not created has size 0 and passes as well.
    EXPECT_LT(QFileInfo(folder + QStringLiteral("/large.bin")).size(), kLargeFileBytes);
}

TEST_F(SoftwareUpdaterTest, ArchiveMadeByTheStandardTarToolInstalls) {
    // The release archives are made with tar in its ustar format, from inside the signed folder.
    QTemporaryDir stage;
    // Lays the signed entries out as real files for tar to pack. This needs each folder to come
    // before the files in it, because writeFile makes no parents.
    for (const auto& entry : newVersionEntries(makerKey_)) {
        const QString path = stage.filePath(QFile::decodeName(entry.path));
        if (entry.kind == ArchiveEntry::Kind::folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            // 0100 is the owner's execute bit, the one permission carried over to the staged file.
            writeFile(path, entry.content, entry.mode & 0100);
        }
    }
    // Packing "." gives entry names such as ./data/notes.txt, so the unpacking has to cope with
    // the leading "./". A missing tar also fails here, as execute then answers a negative code.
    ASSERT_EQ(QProcess::execute(QStringLiteral("tar"),
                                {QStringLiteral("--format=ustar"), QStringLiteral("-czf"), archivePath(),
                                 QStringLiteral("-C"), stage.path(), QStringLiteral(".")}),
              0);
    // Not publish(), which would write its own archive over the one tar has just made.
    publishArchive(updateKey_);
    runSession(configuration());

    EXPECT_EQ(driver_->steps, (QStringList{"found 1.1.0", "ready", "installing", "installed"}));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.1.0"));
}

TEST_F(SoftwareUpdaterTest, ItemNotSignedWithTheUpdateKeyIsNeitherOfferedNorFetched) {
    // Signed by the maker's install key: a real key of the maker, but not the one for updates.
    publish(newVersionEntries(makerKey_), makerKey_);
    runSession(configuration());

    // No "found" step comes before the error: the item's signature is checked before the user is
    // offered anything.
    EXPECT_EQ(driver_->steps, QStringList{"error"});
    expectFailedWith(UpdateError::Code::badSignature);
    EXPECT_EQ(server_.requestsFor(QStringLiteral("/%1/update-1.1.0.tar.gz").arg(kIdentifier)), 0);
}

TEST_F(SoftwareUpdaterTest, ArchiveThatIsNotTheSignedOneIsNeverUnpacked) {
    const struct {
        const char* name;
        std::function<void(QByteArray&)> tamper;
    } cases[] = {
        {"one byte changed",
         [](QByteArray& bytes) { bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1); }},
        {"bytes appended", [](QByteArray& bytes) { bytes.append("more"); }},
        {"cut short", [](QByteArray& bytes) { bytes.chop(10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<RecordingDriver>();
        // Publishing again in each round restores a whole archive. The damage comes afterwards, so
        // the signed item still describes the undamaged bytes.
        const QString archive = publish(newVersionEntries(makerKey_), updateKey_);
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        c.tamper(bytes);
        file.resize(0);
        // Reading left the position at the old end. Without going back to the start, the write
        // would begin there and leave a gap of zeros in front of the bytes.
        file.seek(0);
        file.write(bytes);
        file.close();

        runSession(configuration());
        // Appended bytes are refused as they arrive; the other two once the download is whole.
        ASSERT_TRUE(driver_->error);
        // Two codes are accepted because the cases fail at different moments. The code that was
        // seen is then passed on, so the call below adds the checks on the untouched install.
        EXPECT_TRUE(driver_->error->code == UpdateError::Code::archiveMismatch ||
                    driver_->error->code == UpdateError::Code::downloadFailed);
        expectFailedWith(driver_->error->code);
    }
}

// Each bad entry follows a complete, properly signed folder, so good files may already be unpacked
// when it is met, and they must be removed again. The second path climbs out in steps: data/.. is
// the new folder itself, and the next .. is its parent.
TEST_F(SoftwareUpdaterTest, ArchiveEntryThatWouldLandOutsideTheNewFolderFailsTheUpdate) {
    const struct {
        const char* name;
        ArchiveEntry entry;
    } cases[] = {
        {"parent path", {"../escaped", ArchiveEntry::Kind::file, "x"}},
        {"nested parent path", {"data/../../escaped", ArchiveEntry::Kind::file, "x"}},
        {"absolute path",
         {QFile::encodeName(root_.filePath(QStringLiteral("escaped"))), ArchiveEntry::Kind::file, "x"}},
        {"symbolic link", {"data/link", ArchiveEntry::Kind::symbolicLink, {}, 0777, "../../escaped"}},
        {"hard link", {"data/hard", ArchiveEntry::Kind::hardLink, {}, 0644, "/etc/passwd"}},
        {"same file twice", {"data/notes.txt", ArchiveEntry::Kind::file, "again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<RecordingDriver>();
        auto entries = newVersionEntries(makerKey_);
        entries.push_back(c.entry);
        publish(entries, updateKey_);

        runSession(configuration());
        // The error must come from the unpacking. A later refusal by the signature check would
        // mean that the entry had already been written.
        expectFailedWith(UpdateError::Code::unpackFailed);
        // Where the absolute path points. The next line looks beside the install, where a path
        // that climbs one level out of the new folder would land.
        EXPECT_FALSE(QFile::exists(root_.filePath(QStringLiteral("escaped"))));
        EXPECT_FALSE(QFile::exists(root_.filePath(QStringLiteral("programs/escaped"))));
    }
}

// The items are signed with the right update key and the archives match them, so these updates
// pass every check before unpacking. What must refuse them is the check of the unpacked folder, by
// its key in the first case and by its version in the second.
TEST_F(SoftwareUpdaterTest, UnpackedFolderMustBeTheMakersSignedCopyOfTheOfferedVersion) {
    TestKeyPair impostor;
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        {"signed by another key", newVersionEntries(impostor)},
        {"signed as another version", newVersionEntries(makerKey_, QStringLiteral("1.0.9"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<RecordingDriver>();
        publish(c.entries, updateKey_);
        runSession(configuration());
        expectFailedWith(UpdateError::Code::notSignedByMaker);
    }
}

TEST_F(SoftwareUpdaterTest, StalledFeedOrDownloadEndsTheSessionWithAnError) {
    StallingServer staller;
    {
        SCOPED_TRACE("stalled feed");
        auto stalledFeed = configuration();
        stalledFeed.feedUrl = staller.url(QStringLiteral("feed.json"));
        // Cut to one second so that the test need not sit through the default limit.
        stalledFeed.feedInactivityTimeout = 1s;
        runSession(stalledFeed);
        expectFailedWith(UpdateError::Code::feedFailed);
    }
    {
        SCOPED_TRACE("stalled download");
        driver_ = std::make_shared<RecordingDriver>();
        // The feed comes from the working server and only the archive's address points at the
        // stalling one, so the update is found before the download hangs.
        publish(newVersionEntries(makerKey_), updateKey_, staller.url(QStringLiteral("update.tar.gz")));
        auto stalledDownload = configuration();
        stalledDownload.downloadInactivityTimeout = 1s;
        runSession(stalledDownload);
        EXPECT_EQ(driver_->steps, (QStringList{"found 1.1.0", "error"}));
        expectFailedWith(UpdateError::Code::downloadFailed);
        EXPECT_TRUE(driver_->error->description.contains(QStringLiteral("timed out")));
    }
    {
        SCOPED_TRACE("a trickle past the whole feed's limit");
        driver_ = std::make_shared<RecordingDriver>();
        auto trickle = configuration();
        trickle.feedUrl = staller.url(QStringLiteral("feed.json"));
        // The limit on the whole feed is the one shortened here, while the inactivity limit keeps
        // its default.
        trickle.feedTotalTimeout = 1s;
        runSession(trickle);
        expectFailedWith(UpdateError::Code::feedFailed);
    }
}

// The cases run in order on the same install, and the second undoes the first: it sets the parent
// back to 0700, so that the foreign signature is the only thing left to object to.
TEST_F(SoftwareUpdaterTest, CopyThatIsNotTheUsersSignedOwnIsOfferedTheDownloadPageInstead) {
    publish(newVersionEntries(makerKey_), updateKey_);
    TestKeyPair impostor;
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        // A folder others may write to is no user's own install: as for a system-wide copy,
        // nothing is downloaded into it.
        {"others can write beside the copy",
         [this] { ASSERT_EQ(::chmod(QFile::encodeName(parentDir()).constData(), 0777), 0); }},
        // The running copy itself must be the maker's: an impostor's folder is not replaced.
        {"the running copy is signed by another key",
         [&] {
             ASSERT_EQ(::chmod(QFile::encodeName(parentDir()).constData(), 0700), 0);
             ASSERT_TRUE(tarvo::test::signFolder(installDir(), impostor, kIdentifier, tarvo::test::kMakerTeam,
                                                 QStringLiteral("1.0.0")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<RecordingDriver>();
        openedPages_.clear();
        c.arrange();
        runSession(configuration());

        // The user was shown the update, but no later step and no error: opening the page ends the
        // session.
        EXPECT_EQ(driver_->steps, QStringList{"found 1.1.0"});
        EXPECT_FALSE(driver_->installable);
        EXPECT_EQ(openedPages_, std::vector<QUrl>{QUrl(QStringLiteral("https://updates.example/download"))});
        EXPECT_EQ(server_.requestsFor(QStringLiteral("/%1/update-1.1.0.tar.gz").arg(kIdentifier)), 0);
        EXPECT_EQ(QFile(installDir() + u'/' + kExecutable).size(), QByteArray("version one").size());
    }
}

TEST_F(SoftwareUpdaterTest, NothingNewerIsNotFoundAndAnUnstartedUpdaterAborts) {
    publish(newVersionEntries(makerKey_), updateKey_);
    auto current = configuration();
    // The same version as the one published, so nothing is newer.
    current.runningVersion = QStringLiteral("1.1.0");
    runSession(current);
    EXPECT_EQ(driver_->steps, QStringList{"not found"});

    // Plain http to another host is refused at start; the check then aborts, showing nothing.
    auto remote = configuration();
    remote.feedUrl = QUrl(QStringLiteral("http://updates.example/feed.json"));
    plat::SoftwareUpdater updater(remote, driver_, delegate_);
    EXPECT_TRUE(updater.start());
    updater.checkForUpdates();
    // Read without waiting, so the abort has to reach the delegate before checkForUpdates returns.
    ASSERT_TRUE(delegate_->aborted);
    EXPECT_EQ(delegate_->aborted->code, UpdateError::Code::notStarted);
    // The driver is the one from the first session, so an unchanged list shows that the aborted
    // check added no step.
    EXPECT_EQ(driver_->steps, QStringList{"not found"});
}

}  // namespace
