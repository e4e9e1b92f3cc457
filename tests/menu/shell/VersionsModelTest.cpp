// The installed still-capture versions: read off the main thread, published on it, both values
// every time and in the order asked; only copies the maker signed count.
#include "menu/shell/VersionsModel.h"
#include "shared/TarvoAppDestination.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace {

using tarvo::TarvoAppDestination;
using tarvo::menu::VersionsModel;
using tarvo::test::waitUntil;

// What the views saw, signal by signal, and on which thread.
struct Publications {
    std::vector<QString> seen;  // "personal=<v>" / "ploxa=<v>", "-" for none
    bool allOnMainThread = true;

    void watch(VersionsModel& model) {
        const auto text = [](const std::optional<QString>& version) { return version.value_or(QStringLiteral("-")); };
        QObject::connect(&model, &VersionsModel::personalVersionShortChanged, &model, [this, text](const auto& v) {
            allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            seen.push_back(QStringLiteral("personal=") + text(v));
        });
        QObject::connect(&model, &VersionsModel::ploxaVersionShortChanged, &model, [this, text](const auto& v) {
            allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            seen.push_back(QStringLiteral("ploxa=") + text(v));
        });
    }
};

TEST(VersionsModelTest, ReadsOffTheMainThreadAndPublishesBothValuesEveryTimeInOrder) {
    std::mutex mutex;
    std::vector<QString> answers{QStringLiteral("1.0"), QStringLiteral("2.0")};
    std::atomic<int> reads{0};
    std::atomic<bool> readOnMainThread{false};
    std::vector<bool> developmentFlags;
    VersionsModel::Dependencies dependencies;
    dependencies.isDevelopmentBuild = [] { return true; };
    dependencies.installedVersion = [&](TarvoAppDestination destination, bool development) -> std::optional<QString> {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) readOnMainThread = true;
        std::lock_guard lock(mutex);
        developmentFlags.push_back(development);
        const int round = reads++ / 2;
        if (destination == TarvoAppDestination::tarvoPloxa) return std::nullopt;  // no team edition
        return answers.at(round);
    };
    VersionsModel model(dependencies);
    Publications publications;
    publications.watch(model);
    EXPECT_FALSE(model.personalVersionShort());

    model.reloadVersions();
    model.reloadVersions();
    ASSERT_TRUE(waitUntil([&] { return publications.seen.size() == 4; }));
    EXPECT_EQ(publications.seen, (std::vector<QString>{QStringLiteral("personal=1.0"), QStringLiteral("ploxa=-"),
                                                       QStringLiteral("personal=2.0"), QStringLiteral("ploxa=-")}));
    EXPECT_TRUE(publications.allOnMainThread);
    EXPECT_FALSE(readOnMainThread) << "the installed copies were looked up on the main thread";
    EXPECT_EQ(model.personalVersionShort(), QStringLiteral("2.0"));
    EXPECT_EQ(model.ploxaVersionShort(), std::nullopt);
    EXPECT_EQ(developmentFlags, std::vector<bool>(4, true)) << "the development flag did not reach the lookup";
}

// The model goes while its reload still looks up the copies: the answer, posted to the main
// thread after the model has gone, is dropped. The answer is watched from outside the model,
// whose own signals go with it: a new model is made where the gone one was, as the allocator may
// place it, and must not receive the answer; and the looked-up version is text shared by count,
// so whoever took the answer in would still hold a share of it once the posted call has run.
TEST(VersionsModelTest, AModelThatGoesWhileAReloadRunsDropsTheAnswer) {
    std::atomic<bool> release{false};
    std::atomic<int> lookups{0};
    // Made at run time (a literal's text is never counted), so every copy of it shows.
    const QString version = QString::number(1);
    VersionsModel::Dependencies dependencies;
    dependencies.isDevelopmentBuild = [] { return false; };
    dependencies.installedVersion = [&](TarvoAppDestination, bool) -> std::optional<QString> {
        while (!release) QThread::yieldCurrentThread();
        ++lookups;
        return version;
    };
    alignas(VersionsModel) std::byte place[sizeof(VersionsModel)];
    auto* model = new (place) VersionsModel(dependencies);
    model->reloadVersions();
    release = true;
    model->~VersionsModel();  // joins the queue: the lookups are done and their answer is on its way
    ASSERT_EQ(lookups, 2) << "the reload never looked anything up, so there was no answer to drop";
    ASSERT_FALSE(version.isDetached()) << "no answer is on its way to the main thread";

    auto* successor = new (place) VersionsModel(dependencies);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(successor->personalVersionShort(), std::nullopt) << "the gone model's answer reached its successor";
    successor->~VersionsModel();
    EXPECT_TRUE(version.isDetached()) << "the answer was kept after its model had gone";
}

// Only copies the maker signed count: a copy signed with another key is there, but has no version.
TEST(VersionsModelTest, OnlyTheMakersSignedCopiesGiveTheirVersion) {
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/none")));
    tarvo::test::TestKeyPair impostorKey;
    ASSERT_TRUE(impostorKey.isValid());
    tarvo::test::makeSignedInstall(xdg.dataHome(), QStringLiteral("com.tarvo.mac"), QStringLiteral("/bin/true"),
                                   tarvo::test::TestKeyPair::buildKey(),
                                   {.version = QStringLiteral("4.2.1"), .desktopVersion = QStringLiteral("4.2.1")});
    tarvo::test::makeSignedInstall(xdg.dataHome(), QStringLiteral("com.tarvo.mac.ploxa"), QStringLiteral("/bin/true"),
                                   impostorKey,
                                   {.version = QStringLiteral("9.9.9"), .desktopVersion = QStringLiteral("9.9.9")});
    ASSERT_TRUE(tarvo::canOpenURL(QUrl(QStringLiteral("tarvo-ploxa://")))) << "the impostor copy is not installed";

    VersionsModel model;
    Publications publications;
    publications.watch(model);
    model.reloadVersions();
    ASSERT_TRUE(waitUntil([&] { return publications.seen.size() == 2; }));
    EXPECT_EQ(model.personalVersionShort(), QStringLiteral("4.2.1"));
    EXPECT_EQ(model.ploxaVersionShort(), std::nullopt);
}

}  // namespace
