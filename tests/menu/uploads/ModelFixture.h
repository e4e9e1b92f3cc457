/*
 * Gives tests of the upload list model a model cut off from the desktop. The fixture's makeModel()
 * starts from the standard dependencies and replaces those a test must control: retries go into a
 * vector, video-data calls into recording hooks, and durations come from the caller. Other helpers
 * read and write the stored lists directly in the defaults, so a test can prepare them before a
 * model loads them or check what it saved.
 */
#pragma once

#include "Records.h"
#include "menu/apps/Apps.h"
#include "menu/apps/RetryUploadRequest.h"
#include "menu/uploads/UploadListModel.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/TempXdg.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tarvo::test {

// Video-data hooks that make no pictures: they record what the model asks for.
class RecordingVideoDataHooks : public menu::VideoDataHooks {
public:
    struct Began {
        QString filePath;
        QString moviePath;
    };
    void videoUploadBegan(menu::UploadListModel&, const QString& filePath, const QString& moviePath) override {
        began.push_back({filePath, moviePath});
    }
    // Tests compare this count before and after a step to tell a save from a mere change in
    // memory.
    void recentListSaved(menu::UploadListModel&) override { ++saves; }

    std::vector<Began> began;
    int saves = 0;
};

struct RetryCall {
    menu::Constants::Apps app;
    menu::RetryUploadRequest request;
};

// A model on a temporary XDG tree, with no bus, the service domain "tarvo.app",
// retries recorded, and durations a test can choose.
class ModelFixture : public testing::Test {
protected:
    using Apps = menu::Constants::Apps;
    using Timing = menu::UploadListModel::Timing;

    // An hour is far longer than a test runs, so nothing that waits for these durations happens
    // unless a test passes shorter ones.
    static constexpr Timing kNoTimers{std::chrono::hours(1), std::chrono::hours(1)};

    std::unique_ptr<menu::UploadListModel> makeModel(Timing timing = kNoTimers) {
        menu::UploadListModel::Dependencies dependencies = menu::UploadListModel::Dependencies::standard();
        dependencies.notificationCenter = nullptr;
        dependencies.linkRule = ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt};
        // Captures the fixture, so a model must not outlive it; one held in a test's body doesn't.
        dependencies.openRetryUpload = [this](Apps app, const menu::RetryUploadRequest& request) {
            retries.push_back({app, request});
        };
        dependencies.videoData = hooks;
        dependencies.timing = timing;
        return std::make_unique<menu::UploadListModel>(std::move(dependencies));
    }

    static plat::Defaults menuDefaults() { return plat::Defaults::standard(build::text(build::kMenuBundleId)); }

    // The list stored under key, decoded; fails the test when it is unreadable.
    static std::vector<menu::UploadedFile> stored(const QString& key) {
        // A missing key and a stored empty list both come back as an empty vector. A test that
        // must tell them apart asks dataValue() itself.
        const auto data = menuDefaults().dataValue(key);
        if (!data) {
            return {};
        }
        auto files = menu::decodeUploadedFiles(*data);
        EXPECT_TRUE(files) << "stored " << key.toStdString() << " is unreadable";
        return files.value_or(std::vector<menu::UploadedFile>{});
    }

    static void store(const QString& key, const std::vector<menu::UploadedFile>& files) {
        // A failed ASSERT returns from this helper but not from the calling test, which goes on
        // with the failure recorded.
        ASSERT_TRUE(menuDefaults().setData(key, *menu::encodeUploadedFiles(files)));
    }

    static menu::UploadedFile image(const QString& path) { return record(path, Apps::tarvo); }
    static menu::UploadedFile video(const QString& path) { return record(path, Apps::tarvoVideo); }
    static QString link(const QString& name) { return QStringLiteral("https://tarvo.app/i/") + name; }

    static QStringList paths(const std::vector<menu::UploadedFile>& files) {
        QStringList result;
        for (const auto& file : files) {
            result.append(file.filePath);
        }
        return result;
    }

    TempXdg xdg;
    std::shared_ptr<RecordingVideoDataHooks> hooks = std::make_shared<RecordingVideoDataHooks>();
    std::vector<RetryCall> retries;
};

}  // namespace tarvo::test
