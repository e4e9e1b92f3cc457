#include "ModelFixture.h"

#include "shared/ProgramContracts.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <vector>

namespace {

using plat::DistributedNotificationCenter;
using plat::NotificationUserInfo;
using tarvo::menu::UploadListModel;
using tarvo::test::waitUntil;
namespace notification = tarvo::notification;

// Returns once the bus daemon has routed everything this connection sent before.
void flush(const QDBusConnection& connection) {
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    ASSERT_EQ(connection.call(ping, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
}

// A progress signal with any values, from any connection.
void sendProgress(const QDBusConnection& connection, const QVariantMap& values) {
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DistributedNotificationCenter::kObjectPath),
                                                     QLatin1String(DistributedNotificationCenter::kInterface),
                                                     QString(notification::uploadProgressDidUpdate));
    signal << values;
    ASSERT_TRUE(connection.send(signal));
    flush(connection);
}

QVariantMap progress(const QString& path, const QVariant& phase, const QVariant& fraction) {
    QVariantMap values{{QStringLiteral("path"), path}, {QStringLiteral("phase"), phase}};
    if (fraction.isValid()) {
        values.insert(QStringLiteral("fraction"), fraction);
    }
    return values;
}

// Tests run in parallel processes on one bus, so the recorder here is a bus name of
// this process's own, except where a test must own Tarvo Video's real name.
class UploadNotificationsTest : public tarvo::test::ModelFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isConnected()) << "no session bus";
        ASSERT_TRUE(bus_.registerService(recorderName_)) << bus_.lastError().message().toStdString();
        waitUntilTheBusDelivers();
    }
    void TearDown() override {
        bus_.unregisterService(recorderName_);
        QDBusConnection::disconnectFromBus(kOtherConnection);
    }

    // QtDBus holds back what a connection receives until the main loop has run once.
    void waitUntilTheBusDelivers() {
        const QString probe = QStringLiteral("tarvoUploadsProbe_p%1").arg(QCoreApplication::applicationPid());
        bool delivered = false;
        const auto token =
            center_.observe(probe, {recorderName_}, [&](const NotificationUserInfo&) { delivered = true; });
        center_.post(probe, {});
        ASSERT_TRUE(waitUntil([&] { return delivered; }));
    }

    std::unique_ptr<UploadListModel> makeObservingModel(const QStringList& progressSenders) {
        UploadListModel::Dependencies dependencies = UploadListModel::Dependencies::standard();
        dependencies.notificationCenter = &center_;
        dependencies.progressSenders = progressSenders;
        dependencies.timing = kNoTimers;
        return std::make_unique<UploadListModel>(std::move(dependencies));
    }

    // Collects in fractions_ every fraction the row of path shows from now on.
    void recordFractions(UploadListModel& model, const QString& path) {
        QObject::connect(&model, &UploadListModel::uploadingEntriesChanged, &model, [&model, path, this] {
            for (const auto& entry : model.uploadingEntries()) {
                if (entry.file.filePath == path) {
                    fractions_.push_back(entry.fraction);
                }
            }
        });
    }

    QDBusConnection other() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kOtherConnection); }

    static inline const QString kOtherConnection = QStringLiteral("uploads-other");
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    // This process plays the recorder and is not signed, so the centre hears any owner of the
    // expected names; which owners pass is the notification centre's own test.
    DistributedNotificationCenter center_{QDBusConnection::sessionBus(),
                                          [](const QString&, const QDBusConnection&) { return true; }};
    const QString recorderName_ = QStringLiteral("com.tarvo.test.recorder.p%1").arg(QCoreApplication::applicationPid());
    const QString movie_ = QStringLiteral("/v/movie %1.mp4").arg(QCoreApplication::applicationPid());
    std::vector<std::optional<double>> fractions_;
};

TEST_F(UploadNotificationsTest, ProgressFromTheRecorderMovesTheRow) {
    auto model = makeObservingModel({recorderName_});
    model->beginUpload(video(movie_), QStringLiteral("/v/raw.mov"));
    recordFractions(*model, movie_);

    NotificationUserInfo info;
    info.setText(QStringLiteral("path"), movie_);
    info.setText(QStringLiteral("phase"), QStringLiteral("uploading"));
    info.setNumber(QStringLiteral("fraction"), 0.42);
    center_.post(QString(notification::uploadProgressDidUpdate), info);
    ASSERT_TRUE(waitUntil([&] { return fractions_.size() == 1; }));
    EXPECT_EQ(fractions_.back(), 0.42);
    EXPECT_EQ(model->uploadingEntries().front().phase, tarvo::menu::UploadPhase::uploading);

    // Any D-Bus number is a number; a missing fraction is indeterminate.
    sendProgress(bus_, progress(movie_, QStringLiteral("uploading"), QVariant::fromValue(qint32(1))));
    sendProgress(bus_, progress(movie_, QStringLiteral("converting"), QVariant()));
    ASSERT_TRUE(waitUntil([&] { return fractions_.size() == 3; }));
    EXPECT_EQ(fractions_[1], 1.0);
    EXPECT_EQ(fractions_[2], std::nullopt);
    EXPECT_EQ(model->uploadingEntries().front().phase, tarvo::menu::UploadPhase::converting);
}

TEST_F(UploadNotificationsTest, MessagesFromOthersOrOfAnotherShapeAreIgnored) {
    auto model = makeObservingModel({recorderName_});
    model->beginUpload(video(movie_), std::nullopt);
    recordFractions(*model, movie_);

    // A forger that owns none of the recorder's names, then malformed messages.
    sendProgress(other(), progress(movie_, QStringLiteral("uploading"), 0.9));
    sendProgress(bus_, progress(movie_, QVariant::fromValue(7.0), 0.8));
    sendProgress(
        bus_, QVariantMap{{QStringLiteral("phase"), QStringLiteral("uploading")}, {QStringLiteral("fraction"), 0.7}});
    sendProgress(bus_, QVariantMap{{QStringLiteral("path"), 5.0},
                                   {QStringLiteral("phase"), QStringLiteral("uploading")},
                                   {QStringLiteral("fraction"), 0.6}});
    sendProgress(bus_, QVariantMap{});
    // The one message that counts comes last; everything above arrived before it.
    sendProgress(bus_, progress(movie_, QStringLiteral("uploading"), 0.25));
    ASSERT_TRUE(waitUntil([&] { return !fractions_.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fractions_, (std::vector<std::optional<double>>{0.25}));
}

TEST_F(UploadNotificationsTest, TheCancelRequestCarriesExactlyThePath) {
    auto model = makeObservingModel({recorderName_});
    std::vector<QVariantMap> requests;
    // Posted on the connection that owns this process's names, as Tarvo Menu's would be.
    const auto token = center_.observe(QString(notification::uploadCancelRequested), {recorderName_},
                                       [&](const NotificationUserInfo& info) { requests.push_back(info.values()); });
    model->requestUploadCancel(movie_);
    ASSERT_TRUE(waitUntil([&] { return !requests.empty(); }));
    EXPECT_EQ(requests.front(), (QVariantMap{{QStringLiteral("path"), movie_}}));
    EXPECT_EQ(requests.front().value(QStringLiteral("path")).metaType().id(), QMetaType::QString);
}

// Owns Tarvo Video's real bus name, so the suite holds the product-bus-names lock.
TEST_F(UploadNotificationsTest, TheStandardModelListensToTarvoVideoOnly) {
    const QString videoName = tarvo::build::text(tarvo::build::kVideoBundleId);
    QDBusConnection recorder = other();
    ASSERT_TRUE(recorder.registerService(videoName)) << recorder.lastError().message().toStdString();
    DistributedNotificationCenter recorderCenter(recorder);

    UploadListModel::Dependencies dependencies = UploadListModel::Dependencies::standard();
    dependencies.timing = kNoTimers;
    dependencies.notificationCenter = &center_;  // the standard senders, heard from this unsigned process
    auto model = std::make_unique<UploadListModel>(std::move(dependencies));
    model->beginUpload(video(movie_), std::nullopt);
    recordFractions(*model, movie_);

    // This process is no recorder; the recorder's own post is the one that counts.
    sendProgress(bus_, progress(movie_, QStringLiteral("uploading"), 0.5));
    NotificationUserInfo info;
    info.setText(QStringLiteral("path"), movie_);
    info.setText(QStringLiteral("phase"), QStringLiteral("uploading"));
    info.setNumber(QStringLiteral("fraction"), 0.75);
    recorderCenter.post(QString(notification::uploadProgressDidUpdate), info);
    ASSERT_TRUE(waitUntil([&] { return !fractions_.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fractions_, (std::vector<std::optional<double>>{0.75}));
    recorder.unregisterService(videoName);
}

}  // namespace
