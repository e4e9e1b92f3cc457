#pragma once

#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <gtest/gtest.h>

namespace tarvo::test {

// An installed Tarvo Menu played by the fake program: a copy in a signed
// folder (the build's key unless the options say otherwise) that, started with
// nothing at all as the launch helper starts it, takes `busName` and writes its
// launch line to `recordFile`.
inline SignedInstall installFakeMenu(const QString& dataDir, const QString& busName, const QString& recordFile,
                                     const SignedInstallOptions& options = {},
                                     const TestKeyPair& key = TestKeyPair::buildKey()) {
    SignedInstall install = makeSignedInstall(dataDir, busName, FakeApp::builtExecutable(), key, options);
    FakeAppConfig config;
    config.busName = busName;
    config.recordFile = recordFile;
    EXPECT_TRUE(FakeApp::writeConfigBeside(install.executable, config));
    return install;
}

inline bool nameHasOwner(const QString& busName) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value();
}

// Whether a copy recording to `recordFile` was started, or anyone took the name.
inline bool menuWasStarted(const QString& recordFile, const QString& busName) {
    return FakeApp::readLaunchArguments(recordFile).has_value() || nameHasOwner(busName);
}

}  // namespace tarvo::test
