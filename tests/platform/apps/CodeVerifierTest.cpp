/*
 * Builds small signed install folders, spoils each in a known way and checks which Status
 * CodeVerifier gives. The usual path is install(), then a change on disk, then a check by a
 * verifier that holds the matching public key. A change to the manifest has to be signed again if
 * a later stage is to judge it, since otherwise the signature check answers first; editAndResign()
 * does this. check() compares identifier and team, while checkTeam() leaves the identifier out but
 * still looks at the files. Other tests cover the signing tool, what is logged, and a verifier
 * built without a key argument.
 */
#include "platform/apps/CodeVerifier.h"

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

using plat::CodeVerifier;
using plat::Logger;
using plat::Manifest;
using Status = CodeVerifier::Status;
using namespace tarvo::test;

namespace {

const QString kMenuIdentifier = QStringLiteral("com.tarvo.menu.dev");

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty bytes, which the callers that parse the result
    // then turn into a failed assertion.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT macros need it. A failed assertion leaves this helper but not the
// calling test, which goes on and is marked as failed. An existing file is truncated in place and
// keeps its mode, so a rewritten executable stays executable.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class CodeVerifierTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // a key or a folder.
        ASSERT_TRUE(key_.isValid());
        ASSERT_TRUE(dir_.isValid());
    }

    // Installs made in one test share dir_, so a test that makes several gives them different
    // folder names in the options. The program from /bin/true ends up in the manifest under the
    // path "true".
    SignedInstall install(const SignedInstallOptions& options = {}) {
        return makeSignedInstall(dir_.path(), kMenuIdentifier, QStringLiteral("/bin/true"), key_, options);
    }

    QString manifestPath(const SignedInstall& app) const { return app.installDir + u'/' + Manifest::kFileName; }
    QString signaturePath(const SignedInstall& app) const {
        return app.installDir + u'/' + Manifest::kSignatureFileName;
    }

    // Rewrites the manifest through `edit` and signs the result with the test key.
    void editAndResign(const SignedInstall& app, const std::function<void(Manifest&)>& edit) {
        // Works on the parsed form, so the edited manifest is still well formed and the verifier
        // gets as far as judging its content.
        std::optional<Manifest> manifest = Manifest::parse(readAll(manifestPath(app)));
        ASSERT_TRUE(manifest.has_value());
        edit(*manifest);
        writeAll(manifestPath(app), manifest->serialize());
        // Has to follow the write, because the signature covers the manifest's bytes as they are
        // on disk.
        ASSERT_TRUE(resignManifest(app.installDir, key_));
    }

    // A new verifier for each call, so that one check cannot lean on anything an earlier verifier
    // object remembers.
    CodeVerifier verifier() const { return CodeVerifier(key_.publicKey()); }

    TestKeyPair key_;
    QTemporaryDir dir_;
    // Made last, so it holds only what the verifier logs.
    LogCapture log_;
};

TEST_F(CodeVerifierTest, AcceptsASignedInstallForItsIdentifierAndTeam) {
    const SignedInstall app = install();

    // The same install goes through all five calls: the two that return a Status, the two that
    // return a bool, and the one that returns the version. They have to agree, and accepting must
    // log nothing.
    EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::valid);
    EXPECT_EQ(verifier().checkTeam(app.location(kMenuIdentifier)), Status::valid);
    EXPECT_TRUE(verifier().isSignedByMaker(app.location(kMenuIdentifier), kMenuIdentifier));
    EXPECT_TRUE(verifier().isSignedByTeam(app.location(kMenuIdentifier)));
    EXPECT_EQ(verifier().verifiedVersion(app.location(kMenuIdentifier), kMenuIdentifier), QStringLiteral("1.0.0"));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CodeVerifierTest, SigningWritesTheSameManifestEveryTimeWithSortedPaths) {
    const SignedInstall app = install();
    // The files are added out of order and at different depths, so the sorted list expected below
    // cannot come from the order in which they were made.
    QDir(app.installDir).mkpath(QStringLiteral("lib/sub"));
    writeAll(app.installDir + QStringLiteral("/lib/sub/b.dat"), "b");
    writeAll(app.installDir + QStringLiteral("/a.dat"), "a");
    ASSERT_TRUE(signFolder(app.installDir, key_, kMenuIdentifier));
    const QByteArray first = readAll(manifestPath(app));
    // A second run finds the first run's manifest and signature in the folder and must still write
    // the same bytes, so neither file may influence the result.
    ASSERT_TRUE(signFolder(app.installDir, key_, kMenuIdentifier));
    EXPECT_EQ(readAll(manifestPath(app)), first);

    const std::optional<Manifest> manifest = Manifest::parse(first);
    ASSERT_TRUE(manifest.has_value());
    QStringList paths;
    for (const plat::ManifestFile& file : manifest->files) {
        paths << file.path;
    }
    // Three paths, although the folder holds five files by now: the manifest and its signature do
    // not list themselves.
    EXPECT_EQ(paths, (QStringList{"a.dat", "lib/sub/b.dat", "true"}));
    // Parsing and writing back changes nothing, so a manifest passed through editAndResign()
    // differs just by what the edit did.
    EXPECT_EQ(manifest->serialize(), first);
    EXPECT_EQ(readAll(signaturePath(app)).size(), Manifest::kSignatureSize);
    EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::valid);
}

TEST_F(CodeVerifierTest, RejectsAnotherTeamEvenForTheTeamOnlyCheck) {
    // Signed with the key the verifier trusts but naming another team, so the signature holds and
    // the team alone is the reason.
    const SignedInstall app = install({.team = QStringLiteral("AAAAAAAAAA")});
    EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::wrongTeam);
    EXPECT_EQ(verifier().checkTeam(app.location(kMenuIdentifier)), Status::wrongTeam);
}

TEST_F(CodeVerifierTest, RejectsAnotherIdentifierButTheTeamOnlyCheckPasses) {
    // The manifest names one identifier while the location and the caller name another. The status
    // is wrongIdentifier because the signature and the team are both right.
    const SignedInstall app = install({.signedIdentifier = QStringLiteral("com.tarvo.gif.dev")});
    EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::wrongIdentifier);
    EXPECT_EQ(verifier().checkTeam(app.location(kMenuIdentifier)), Status::valid);
    // The version is withheld as well: a manifest that fails the check yields no value, even
    // though its version could be read.
    EXPECT_EQ(verifier().verifiedVersion(app.location(kMenuIdentifier), kMenuIdentifier), std::nullopt);
}

TEST_F(CodeVerifierTest, RejectsBrokenSignatures) {
    const TestKeyPair otherKey;
    ASSERT_TRUE(otherKey.isValid());
    struct Case {
        const char* name;
        std::function<void(const SignedInstall&)> damage;
    };
    // Each change leaves a readable manifest in place, so the signature is what fails. Cutting it
    // short and encoding it as base64 alter its length; a flipped bit and a signature from another
    // key do not.
    const std::vector<Case> cases = {
        {"no signature file", [&](const SignedInstall& app) { QFile::remove(signaturePath(app)); }},
        {"truncated",
         [&](const SignedInstall& app) { writeAll(signaturePath(app), readAll(signaturePath(app)).left(63)); }},
        {"one bit flipped",
         [&](const SignedInstall& app) {
             QByteArray signature = readAll(signaturePath(app));
             // Flips the lowest bit of byte 10. The length stays right, so a check of the size
             // alone would not notice.
             signature[10] = static_cast<char>(signature[10] ^ 0x01);
             writeAll(signaturePath(app), signature);
         }},
        {"base64 instead of raw",
         [&](const SignedInstall& app) { writeAll(signaturePath(app), readAll(signaturePath(app)).toBase64()); }},
        {"signed by another key",
         [&](const SignedInstall& app) { ASSERT_TRUE(resignManifest(app.installDir, otherKey)); }},
        {"manifest changed after signing",
         [&](const SignedInstall& app) {
             // The new version has the same length and the JSON is still well formed. Because it
             // is not signed again, the result is badSignature, which shows that the signature is
             // checked over the manifest's text.
             writeAll(manifestPath(app), readAll(manifestPath(app)).replace("1.0.0", "9.9.9"));
         }},
    };
    for (const Case& c : cases) {
        // The case's name becomes the folder's name, so each case starts from a fresh install.
        const SignedInstall app = install({.folderName = QString::fromLatin1(c.name)});
        c.damage(app);
        EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::badSignature) << c.name;
    }
    // A key of 31 bytes must lead to an ordinary rejection, even for an install that is properly
    // signed.
    EXPECT_EQ(CodeVerifier(QByteArray(31, 'k')).check(install().location(kMenuIdentifier), kMenuIdentifier),
              Status::badSignature);
}

TEST_F(CodeVerifierTest, RejectsAnUnreadableManifest) {
    struct Case {
        const char* name;
        std::function<void(const SignedInstall&)> damage;
    };
    // Two of these cases sign the spoiled text again, so that the parser and not the signature
    // turns it down. The others are refused before the signature counts.
    const std::vector<Case> cases = {
        {"no manifest", [&](const SignedInstall& app) { QFile::remove(manifestPath(app)); }},
        {"manifest is a folder",
         [&](const SignedInstall& app) {
             // The file has to go first, because mkpath cannot make a folder where a file has the
             // name.
             QFile::remove(manifestPath(app));
             QDir().mkpath(manifestPath(app));
         }},
        {"signed text that is not a manifest",
         [&](const SignedInstall& app) {
             writeAll(manifestPath(app), "not json");
             ASSERT_TRUE(resignManifest(app.installDir, key_));
         }},
        {"signed manifest with a malformed digest",
         [&](const SignedInstall& app) {
             // Puts "zz" in front of the digest, which makes 66 characters instead of 64 and adds
             // letters that are not hexadecimal. The search text must match the manifest's spacing
             // exactly, or nothing would change and the install would still verify.
             writeAll(manifestPath(app), readAll(manifestPath(app)).replace("\"sha256\": \"", "\"sha256\": \"zz"));
             ASSERT_TRUE(resignManifest(app.installDir, key_));
         }},
        {"over the size cap",
         [&](const SignedInstall& app) {
             // JSON allows leading spaces, so the size is what is wrong with this text. It is not
             // signed again and still gives unreadableManifest rather than badSignature, so the
             // cap is applied before the signature is judged.
             writeAll(manifestPath(app), QByteArray(Manifest::kMaxSize + 1, ' ') + readAll(manifestPath(app)));
         }},
    };
    for (const Case& c : cases) {
        const SignedInstall app = install({.folderName = QString::fromLatin1(c.name)});
        c.damage(app);
        EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::unreadableManifest)
            << c.name;
    }
    // An unsigned install has no manifest at all, and the location below has no install folder in
    // which to look for one.
    EXPECT_EQ(verifier().check(install({.sign = false}).location(kMenuIdentifier), kMenuIdentifier),
              Status::unreadableManifest);
    EXPECT_EQ(verifier().check(plat::AppLocation{kMenuIdentifier, {}, {}, {}}, kMenuIdentifier),
              Status::unreadableManifest);
}

TEST_F(CodeVerifierTest, RejectsAChangedOrMissingListedFile) {
    const SignedInstall changed = install({.folderName = QStringLiteral("changed")});
    // The path is still listed and the file is still there, but its digest no longer matches the
    // signed one.
    writeAll(changed.executable, "#!/bin/sh\necho tampered\n");
    EXPECT_EQ(verifier().check(changed.location(kMenuIdentifier), kMenuIdentifier), Status::fileMismatch);

    const SignedInstall missing = install({.folderName = QStringLiteral("missing")});
    // The file has to exist for the first check, so that the wrong digest is the reason. It is
    // removed afterwards to show that a listed file that is gone gives the same status.
    writeAll(missing.installDir + QStringLiteral("/data.bin"), "data");
    editAndResign(missing, [](Manifest& manifest) {
        // 32 bytes is the length of a SHA-256 digest, so the manifest still parses, but this is
        // not the digest of "data".
        manifest.files.push_back({QStringLiteral("data.bin"), QByteArray(32, '\0')});
    });
    EXPECT_EQ(verifier().check(missing.location(kMenuIdentifier), kMenuIdentifier), Status::fileMismatch);
    QFile::remove(missing.installDir + QStringLiteral("/data.bin"));
    EXPECT_EQ(verifier().check(missing.location(kMenuIdentifier), kMenuIdentifier), Status::fileMismatch);
}

// Whatever the manifest does not account for rejects the copy: a qt.conf
// steers the program as surely as an added library would.
TEST_F(CodeVerifierTest, RejectsAnyEntryTheManifestDoesNotList) {
    // Newly written files carry no execute bits, so the cases that need a program set this mode
    // themselves.
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther;
    struct Case {
        const char* name;
        std::function<void(const SignedInstall&)> add;
    };
    // The additions differ in kind, since a scan can miss one kind and catch another: files,
    // folders, links, a pipe and names that begin with a dot.
    const std::vector<Case> cases = {
        {"an executable",
         [&](const SignedInstall& app) {
             const QString tool = app.installDir + QStringLiteral("/unlisted-tool");
             writeAll(tool, "#!/bin/sh\n");
             QFile::setPermissions(tool, executable);
         }},
        {"a qt.conf beside the program",
         [](const SignedInstall& app) {
             writeAll(app.installDir + QStringLiteral("/qt.conf"), "[Paths]\nPlugins=/tmp/elsewhere\n");
         }},
        {"a hidden executable in a listed folder",
         [&](const SignedInstall& app) {
             const QString tool = app.installDir + QStringLiteral("/lib/.hidden-tool");
             writeAll(tool, "#!/bin/sh\n");
             QFile::setPermissions(tool, executable);
         }},
        {"a data file in a listed folder",
         [](const SignedInstall& app) { writeAll(app.installDir + QStringLiteral("/lib/extra.dat"), "x"); }},
        {"an empty folder", [](const SignedInstall& app) { QDir(app.installDir).mkpath(QStringLiteral("plugins")); }},
        {"a link out of the folder",
         [](const SignedInstall& app) {
             ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), app.installDir + QStringLiteral("/shell")));
         }},
        {"a link to a listed file",
         [](const SignedInstall& app) {
             // The target is listed and its digest would match, yet the link's own name is not in
             // the manifest, and that is what counts.
             ASSERT_TRUE(QFile::link(app.executable, app.installDir + QStringLiteral("/alias")));
         }},
        {"a link to a listed folder",
         [](const SignedInstall& app) {
             ASSERT_TRUE(
                 QFile::link(app.installDir + QStringLiteral("/lib"), app.installDir + QStringLiteral("/libs")));
         }},
        {"a named pipe",
         [](const SignedInstall& app) {
             // Opening a pipe for reading normally waits for a writer, so a verifier that tried to
             // hash this entry would hang instead of returning a status.
             ASSERT_EQ(::mkfifo(QFile::encodeName(app.installDir + QStringLiteral("/pipe")).constData(), 0600), 0);
         }},
        {"a manifest in a listed folder",
         [](const SignedInstall& app) {
             // The manifest's name is excused at the top of the install folder. The same name one
             // level down is an unlisted file like any other.
             writeAll(app.installDir + QStringLiteral("/lib/") + Manifest::kFileName, "{}");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Signing is put off because lib/listed.dat has to be in place first; otherwise it would
        // be an unlisted entry itself.
        const SignedInstall app = install({.folderName = QString::fromLatin1(c.name), .sign = false});
        // A listed folder with a listed file, so that additions inside it are judged on their own.
        QDir(app.installDir).mkpath(QStringLiteral("lib"));
        writeAll(app.installDir + QStringLiteral("/lib/listed.dat"), "listed");
        ASSERT_TRUE(signFolder(app.installDir, key_, kMenuIdentifier));
        // Proves that the folder verifies before the addition, so the rejection that follows can
        // be blamed on the addition alone.
        ASSERT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::valid);
        c.add(app);
        EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::unlistedEntry);
        // The team check has to look for unlisted entries too, not just at the team's name.
        EXPECT_EQ(verifier().checkTeam(app.location(kMenuIdentifier)), Status::unlistedEntry);
    }
}

// The signer refuses what the verifier would refuse however it were listed,
// rather than sign a folder that can never verify.
TEST_F(CodeVerifierTest, SigningRefusesAFolderTheVerifierCouldNotAccept) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> add;
    };
    // A manifest lists files, so it has no way to account for a folder with nothing in it. In the
    // first case neither "plugins" nor "plugins/empty" holds a file.
    const std::vector<Case> cases = {
        {"an empty folder", [](const QString& folder) { QDir(folder).mkpath(QStringLiteral("plugins/empty")); }},
        {"a link to a folder",
         [](const QString& folder) {
             QDir(folder).mkpath(QStringLiteral("lib"));
             writeAll(folder + QStringLiteral("/lib/a.dat"), "a");
             ASSERT_TRUE(QFile::link(folder + QStringLiteral("/lib"), folder + QStringLiteral("/libs")));
         }},
        {"a named pipe",
         [](const QString& folder) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
         }},
        {"a link out of the folder",
         [](const QString& folder) { ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), folder + "/shell")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignedInstall app = install({.folderName = QString::fromLatin1(c.name), .sign = false});
        c.add(app.installDir);
        QProcess tool;
        // The tool is run directly, without the signFolder() helper, so that its exit code can be
        // checked.
        tool.start(QStringLiteral(TARVO_SIGN_TOOL),
                   {QStringLiteral("--key"), key_.privateKeyPath(), QStringLiteral("--identifier"), kMenuIdentifier,
                    QStringLiteral("--team"), kMakerTeam, QStringLiteral("--version"), QStringLiteral("1.0.0"),
                    app.installDir});
        ASSERT_TRUE(tool.waitForFinished(30'000));
        EXPECT_EQ(tool.exitCode(), 1);
        // A refusal must also leave no manifest behind, or the folder would look signed.
        EXPECT_FALSE(QFile::exists(manifestPath(app)));
    }
}

TEST_F(CodeVerifierTest, RejectsACopyWhoseExecutableIsNotListed) {
    const SignedInstall app = install();
    // With the list emptied the executable is also an unlisted entry, but the expected status is
    // executableNotListed, so that question is settled before the scan for additions.
    editAndResign(app, [](Manifest& manifest) { manifest.files.clear(); });
    EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::executableNotListed);

    // An executable outside the install folder is never listed by it.
    const SignedInstall other = install({.folderName = QStringLiteral("other")});
    // The install folder in this copy of the location is still a good one. Just the executable
    // points elsewhere, so a valid manifest cannot vouch for a program it does not cover.
    plat::AppLocation elsewhere = other.location(kMenuIdentifier);
    elsewhere.executable = QStringLiteral("/bin/true");
    EXPECT_EQ(verifier().check(elsewhere, kMenuIdentifier), Status::executableNotListed);
}

TEST_F(CodeVerifierTest, RejectsPathsThatLeaveTheFolder) {
    QTemporaryDir outside;
    writeAll(outside.filePath(QStringLiteral("secret")), "outside");
    // The correct digest of the outside file is listed below, so a digest mismatch cannot be what
    // rejects the symbolic link.
    const QByteArray outsideHash = *plat::sha256OfFile(outside.filePath(QStringLiteral("secret")));

    // The last two stay inside the folder but are not in plain form: "./true" is a second spelling
    // of the listed "true". "lib/../../x" looks local at first, but the first ".." undoes "lib"
    // and the second leaves the folder.
    const std::vector<QString> spellings = {QStringLiteral("../outside"), QStringLiteral("lib/../../x"),
                                            QStringLiteral("/etc/hostname"), QStringLiteral("./true"),
                                            QStringLiteral("lib//x")};
    for (const QString& path : spellings) {
        // The paths contain slashes and cannot serve as folder names, so a hash of each one tells
        // the installs apart.
        const SignedInstall app = install({.folderName = QStringLiteral("spelled%1").arg(qHash(path))});
        editAndResign(app, [&](Manifest& manifest) { manifest.files.push_back({path, outsideHash}); });
        EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::pathOutsideFolder)
            << path.toStdString();
    }

    // A listed symbolic link whose target lies outside, hashed correctly.
    const SignedInstall linked = install({.folderName = QStringLiteral("linked")});
    // The listed path "data" looks harmless as text. The check has to follow the link to find that
    // its target lies outside.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret")), linked.installDir + QStringLiteral("/data")));
    editAndResign(linked, [&](Manifest& manifest) { manifest.files.push_back({QStringLiteral("data"), outsideHash}); });
    EXPECT_EQ(verifier().check(linked.location(kMenuIdentifier), kMenuIdentifier), Status::pathOutsideFolder);
}

TEST_F(CodeVerifierTest, LogsARejectionWithThePathAtDebugLevelOnly) {
    const SignedInstall app = install({.team = QStringLiteral("AAAAAAAAAA")});
    EXPECT_FALSE(verifier().isSignedByMaker(app.location(kMenuIdentifier), kMenuIdentifier));
    EXPECT_FALSE(verifier().isSignedByTeam(app.location(kMenuIdentifier)));

    const QString code = QString::number(static_cast<int>(Status::wrongTeam));
    const std::vector<LogLine> lines = log_.lines();
    // Two rejections, each logged once at info and once at debug level, make four lines. A fatal
    // assertion is needed because the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.category, QStringLiteral("TarvoAppDestination"));
    }
    EXPECT_EQ(lines[0].level, Logger::Level::info);
    // The info line hides the install folder behind "<private>"; the debug line that follows
    // spells it out. Both give the status as a number.
    EXPECT_EQ(lines[0].message, QStringLiteral("Rejected <private> for %1: %2").arg(kMenuIdentifier, code));
    EXPECT_EQ(lines[1].level, Logger::Level::debug);
    EXPECT_EQ(
        lines[1].message,
        QStringLiteral("Rejected %1 for %2: %3").arg(app.location(kMenuIdentifier).installDir, kMenuIdentifier, code));
    EXPECT_EQ(lines[2].level, Logger::Level::info);
    // The team check has no expected identifier to report, so its line names the team in that
    // place.
    EXPECT_EQ(lines[2].message, QStringLiteral("Rejected <private> for K3P8R2V6N4: %1").arg(code));
}

// A program changed in place is rejected whatever else a process of the user's has written: here
// an entry in the form of a digest cache, where one used to live, that gives the changed file's
// version and the digest the manifest lists.
TEST_F(CodeVerifierTest, RejectsAChangedProgramWhateverACacheEntryClaims) {
    QTemporaryDir cacheHome;
    ASSERT_TRUE(cacheHome.isValid());
    // Set before any install is made, so that code which looks up the cache folder through the
    // environment finds the forged entry's folder.
    const ScopedEnv env("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    const QString cacheFolder = cacheHome.path() + QStringLiteral("/tarvo");
    ASSERT_TRUE(QDir().mkpath(cacheFolder));
    // The folder and the cache file are open to their owner alone, so loose permissions cannot be
    // the reason for ignoring the entry.
    ASSERT_TRUE(QFile::setPermissions(cacheFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString cacheFile = cacheFolder + QStringLiteral("/file-hashes.json");

    // The executable is a data file of its own (not a copy of /bin/true, shared by several tests).
    const auto signedCopy = [&](const QString& name) {
        SignedInstall app = install({.folderName = name});
        // 4096 bytes leave room for the change at offset 100. The first signature covered the old
        // content, so the folder is signed again.
        writeAll(app.executable, QByteArray(4096, 'a'));
        // EXPECT and not ASSERT, because this lambda returns a value and a fatal assertion can be
        // used just where the return type is void.
        EXPECT_TRUE(signFolder(app.installDir, key_, kMenuIdentifier));
        return app;
    };
    // One byte changed, with the times put back as they were.
    const auto changeOneByte = [](const QString& path) {
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites one "a" with "b" and keeps the size at 4096, so the size gives no hint of the
        // change.
        ASSERT_TRUE(file.seek(100));
        ASSERT_EQ(file.write("b"), 1);
        // Closing flushes the buffered byte. If that happened after the times were put back, the
        // write would move the modification time again.
        file.close();
        // Access and modification time go back to the nanosecond. The inode's change time cannot
        // be set this way, which is why the forged entry has to read the version afresh.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto forgeCacheEntry = [&](const QString& path, const QByteArray& listed) {
        // Read after the change, so the entry describes the file as it is now and would match a
        // lookup by version.
        const std::optional<plat::FileVersion> version = plat::fileVersionAt(path);
        ASSERT_TRUE(version.has_value());
        const QString versionText = QStringLiteral("%1 %2 %3 %4 %5")
                                        .arg(version->device)
                                        .arg(version->inode)
                                        .arg(version->size)
                                        .arg(version->modifiedNs)
                                        .arg(version->changedNs);
        const QJsonObject entry{{QStringLiteral("path"), QFileInfo(path).canonicalFilePath()},
                                {QStringLiteral("version"), versionText},
                                {QStringLiteral("sha256"), QString::fromLatin1(listed.toHex())}};
        writeAll(cacheFile, QJsonDocument(QJsonObject{{QStringLiteral("files"), QJsonArray{entry}}}).toJson());
        ASSERT_TRUE(QFile::setPermissions(cacheFile, QFile::ReadOwner | QFile::WriteOwner));
    };

    const struct Case {
        const char* name;
        bool changed;
        bool forgedEntry;
        Status expected;
    } cases[] = {
        {"untouched copy", false, false, Status::valid},
        {"one byte changed in place", true, false, Status::fileMismatch},
        {"one byte changed and a forged cache entry", true, true, Status::fileMismatch},
    };
    // The first case is the control: the same steps without a change have to stay valid.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const SignedInstall app = signedCopy(QString::fromLatin1(each.name).replace(u' ', u'-'));
        // Taken while the file is still as it was signed; a digest taken after the change would
        // make the forged entry tell the truth.
        const QByteArray listed = *plat::sha256OfFile(app.executable);
        // Checked once as signed, as a user's copy would have been.
        ASSERT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::valid);
        // The change has to come before the forgery, since the entry records the version of the
        // changed file.
        if (each.changed) changeOneByte(app.executable);
        if (each.forgedEntry) forgeCacheEntry(app.executable, listed);
        EXPECT_EQ(verifier().check(app.location(kMenuIdentifier), kMenuIdentifier), each.expected);
        // The team check must reach the same result, so it cannot skip comparing the files either.
        EXPECT_EQ(verifier().checkTeam(app.location(kMenuIdentifier)), each.expected);
    }
}

TEST(CodeVerifierCompiledKey, RejectsInstallsSignedWithAnyOtherKey) {
    QTemporaryDir dir;
    const TestKeyPair key;
    ASSERT_TRUE(key.isValid());
    const SignedInstall app = makeSignedInstall(dir.path(), kMenuIdentifier, QStringLiteral("/bin/true"), key);
    // No key is passed here, so the verifier uses its own. The install is intact and correctly
    // signed with a freshly made key, and it must still be refused as badly signed.
    EXPECT_EQ(CodeVerifier().check(app.location(kMenuIdentifier), kMenuIdentifier), Status::badSignature);
}

}  // namespace
