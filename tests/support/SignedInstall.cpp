/*
 * Builds program installs on disk for tests: a copied executable in a folder of its own, a desktop
 * entry that starts it, and a signature made by the external signing tool. Key pairs come either
 * from a fresh run of that tool or from the build's own key. makeSignedInstall goes through copy,
 * desktop entry and signing in that order, and signFolder or resignManifest can sign the folder
 * again later. Problems are recorded as non-fatal test failures where they occur, so callers carry
 * on with a false or partly filled result.
 */
#include "tests/support/SignedInstall.h"

#include "tarvo/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#ifndef TARVO_SIGN_TOOL
#error "SignedInstall needs the tarvo-sign target (TARVO_SIGN_TOOL)"
#endif

namespace tarvo::test {
namespace {

// Hashing a program of tens of megabytes takes a fraction of a second; this
// bounds a tool that hangs on a loaded machine (milliseconds).
constexpr int kSignToolTimeoutMs = 30'000;

bool runSignTool(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral(TARVO_SIGN_TOOL));
    process.setArguments(arguments);
    process.start();
    // waitForFinished is false both when the tool cannot start and when it runs out of time. The
    // exit status is checked before the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(kSignToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "tarvo-sign " << arguments.join(u' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Exec quoting: the path as one double-quoted argument, then the string
// escape for backslashes.
QString quotedExecArgument(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted.append(u'\\');
        }
        quoted.append(c);
    }
    QString argument = u'"' + quoted + u'"';
    // Doubles every backslash, those added above included: a$b becomes a\$b in the loop and a\\$b
    // here, and a single backslash in the path ends up as four.
    return argument.replace(u'\\', QStringLiteral("\\\\"));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return false;
    }
    return true;
}

constexpr QFile::Permissions kExecutablePermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther;

// Answers the entry's path, or an empty string when it could not be written. The two-argument
// arg() fills both places in one pass, so a "%2" inside the identifier is not replaced, and %U
// stays as it is because no digit follows the percent sign.
QString writeDesktopEntry(const QString& dataDir, const QString& bundleIdentifier, const QString& executable,
                          const SignedInstallOptions& options) {
    const QString folder = dataDir + QStringLiteral("/applications");
    QDir().mkpath(folder);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Test %1\nExec=%2 %U\n")
                       .arg(bundleIdentifier, quotedExecArgument(executable));
    if (options.desktopVersion) {
        text += QStringLiteral("X-Tarvo-Version=%1\n").arg(*options.desktopVersion);
    }
    const QString path = folder + u'/' + bundleIdentifier + QStringLiteral(".desktop");
    return writeFile(path, text.toUtf8()) ? path : QString();
}

}  // namespace

// The initializer uses dir_, so dir_ must be declared before privateKeyPath_ in the class.
TestKeyPair::TestKeyPair() : privateKeyPath_(dir_.filePath(QStringLiteral("private.pem"))) {
    const QString publicPath = dir_.filePath(QStringLiteral("public.hex"));
    if (!dir_.isValid() || !runSignTool({QStringLiteral("--generate-key"), privateKeyPath(), publicPath})) {
        return;
    }
    QFile file(publicPath);
    if (file.open(QIODevice::ReadOnly)) {
        publicKey_ = QByteArray::fromHex(file.readAll().trimmed());
    }
    EXPECT_TRUE(isValid()) << "no public key in " << publicPath.toStdString();
}

TestKeyPair::TestKeyPair(QString privateKeyPath, QByteArray publicKey)
    : privateKeyPath_(std::move(privateKeyPath)), publicKey_(std::move(publicKey)) {}

// Made once, on first use, and shared by all callers. It pairs the private key file named at
// compile time with the public key compiled into the program, whose length is passed explicitly so
// that no terminating zero is needed.
const TestKeyPair& TestKeyPair::buildKey() {
    static const TestKeyPair key(QStringLiteral(TARVO_BUILD_SIGNING_KEY),
                                 QByteArray::fromHex(QByteArray(tarvo::build::kMakerPublicKeyHex.data(),
                                                                qsizetype(tarvo::build::kMakerPublicKeyHex.size()))));
    return key;
}

QString TestKeyPair::privateKeyPath() const { return privateKeyPath_; }

// canonicalFilePath resolves symbolic links and answers an empty string for a path that does not
// exist, so an install whose copy failed yields an empty program path here.
plat::AppLocation SignedInstall::location(const QString& bundleIdentifier) const {
    return plat::AppLocation{bundleIdentifier, desktopEntry, QFileInfo(executable).canonicalFilePath(),
                             QFileInfo(installDir).canonicalFilePath()};
}

// With data folder /tmp/d, identifier com.a and program /b/fake, the default options give
// /tmp/d/tarvo-installs/com.a/fake.
SignedInstall makeSignedInstall(const QString& dataDir, const QString& bundleIdentifier, const QString& program,
                                const TestKeyPair& key, const SignedInstallOptions& options) {
    SignedInstall install;
    const QString folderName = options.folderName.isEmpty() ? bundleIdentifier : options.folderName;
    install.installDir = dataDir + QStringLiteral("/tarvo-installs/") + folderName;
    const QString executableName =
        options.executableName.isEmpty() ? QFileInfo(program).fileName() : options.executableName;
    install.executable = install.installDir + u'/' + executableName;

    // QFile::copy does not overwrite, so a second install of the same program in one data folder
    // needs another folder or executable name. When this step fails, the result has its paths set
    // but no desktop entry and no signature.
    if (!QDir().mkpath(install.installDir) || !QFile::copy(program, install.executable) ||
        !QFile::setPermissions(install.executable, kExecutablePermissions)) {
        ADD_FAILURE() << "cannot copy " << program.toStdString() << " to " << install.executable.toStdString();
        return install;
    }
    if (options.writeDesktopEntry) {
        install.desktopEntry = writeDesktopEntry(dataDir, bundleIdentifier, install.executable, options);
    }
    // Signing comes last, once the program is in place with its final permissions. The signed
    // identifier may differ from the one in the desktop entry, which lets a test build a mismatch.
    if (options.sign) {
        signFolder(install.installDir, key,
                   options.signedIdentifier.isEmpty() ? bundleIdentifier : options.signedIdentifier, options.team,
                   options.version);
    }
    return install;
}

bool signFolder(const QString& installDir, const TestKeyPair& key, const QString& identifier, const QString& team,
                const QString& version) {
    return runSignTool({QStringLiteral("--key"), key.privateKeyPath(), QStringLiteral("--identifier"), identifier,
                        QStringLiteral("--team"), team, QStringLiteral("--version"), version, installDir});
}

// Hands the tool only the key and the folder, with no identifier, team or version, unlike
// signFolder.
bool resignManifest(const QString& installDir, const TestKeyPair& key) {
    return runSignTool({QStringLiteral("--key"), key.privateKeyPath(), QStringLiteral("--sign-existing"), installDir});
}

}  // namespace tarvo::test
