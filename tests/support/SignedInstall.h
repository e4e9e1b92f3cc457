#pragma once

#include "platform/apps/AppLocation.h"
#include "platform/apps/Manifest.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace tarvo::test {

// The maker's team as the product expects it; written out here so the tests
// check the build setting against an independent value.
inline const QString kMakerTeam = QStringLiteral("K3P8R2V6N4");

// An Ed25519 key pair made for one test by the built tarvo-sign tool, kept in
// a temporary folder that goes away with the object.
class TestKeyPair {
public:
    TestKeyPair();
    // The key this build signs its own installs with, whose public half is
    // compiled into the product: for tests that go through the default verifier.
    static const TestKeyPair& buildKey();
    TestKeyPair(const TestKeyPair&) = delete;
    TestKeyPair& operator=(const TestKeyPair&) = delete;

    // False when the tool failed; the failure is also reported to GoogleTest.
    bool isValid() const { return publicKey_.size() == plat::Manifest::kPublicKeySize; }
    QString privateKeyPath() const;
    // The raw bytes (Manifest::kPublicKeySize of them), as CodeVerifier takes them.
    QByteArray publicKey() const { return publicKey_; }

private:
    TestKeyPair(QString privateKeyPath, QByteArray publicKey);

    QTemporaryDir dir_;
    QString privateKeyPath_;
    QByteArray publicKey_;
};

struct SignedInstallOptions {
    // Folder name under <data dir>/tarvo-installs/; defaults to the bundle identifier.
    QString folderName = {};
    // File name of the executable in the folder; defaults to the source's name.
    QString executableName = {};
    // What the manifest claims (empty: the bundle identifier).
    QString signedIdentifier = {};
    QString team = kMakerTeam;
    QString version = QStringLiteral("1.0.0");
    // The X-Tarvo-Version of the desktop entry; none leaves the key out.
    std::optional<QString> desktopVersion = QStringLiteral("1.0.0");
    bool writeDesktopEntry = true;
    // Leaves the folder without manifest and signature.
    bool sign = true;
};

struct SignedInstall {
    QString installDir;
    QString executable;
    QString desktopEntry;  // empty when none was written
    // The copy as InstalledApps would report it.
    plat::AppLocation location(const QString& bundleIdentifier) const;
};

// Makes <dataDir>/tarvo-installs/<folder>/ holding a copy of `program`,
// <dataDir>/applications/<bundle id>.desktop whose Exec names it, and signs the
// folder with tarvo-sign and `key`. Failures are reported to GoogleTest.
SignedInstall makeSignedInstall(const QString& dataDir, const QString& bundleIdentifier, const QString& program,
                                const TestKeyPair& key, const SignedInstallOptions& options = {});

// Runs tarvo-sign over the folder: a fresh manifest of every file in it, signed.
bool signFolder(const QString& installDir, const TestKeyPair& key, const QString& identifier,
                const QString& team = kMakerTeam, const QString& version = QStringLiteral("1.0.0"));

// Signs the folder's tarvo-manifest.json as it stands (after a test edited it).
bool resignManifest(const QString& installDir, const TestKeyPair& key);

}  // namespace tarvo::test
