// tarvo-update-feed: makes a signed update feed that offers a newer copy of an installed Tarvo
// Video, and serves it on loopback, so a development build shows its update offer.
//
//   tarvo-update-feed --programs-dir <prefix>/libexec/tarvo --out <folder> [--version <v>] [--port <p>]
//
// It copies the installed folder <programs-dir>/<bundle id>, signs the copy's manifest with the
// build's signing key as version <v> (default: the installed version with its second piece
// raised by one), packs it as <out>/<bundle id>/<bundle id>-<v>.tar.gz, signs the item with the
// build's update key into <out>/<bundle id>/feed.json, and with --port serves <out> on
// 127.0.0.1 until it is stopped. The keys are the ones this build made in its build tree.
#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"
#include "platform/update/UpdateFeed.h"
#include "tools/update-feed/FeedMaker.h"
#include "tools/update-feed/FeedServer.h"

#include "tarvo/BuildInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>

namespace {

// The length comes from the view, so the characters need no terminating NUL.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Returns the exit code 1, so that main can report and leave in one statement.
int fail(const QString& message) {
    std::fprintf(stderr, "tarvo-update-feed: %s\n", qPrintable(message));
    return 1;
}

// Raises the second piece and sets those after it to zero: "1.4.2" becomes "1.5.0" and "1.9"
// becomes "1.10". A missing second piece counts as 0, so "3" becomes "3.1". A second piece that is
// no number is read as 0 and becomes 1.
QString nextVersion(const QString& version) {
    QStringList pieces = version.split(u'.');
    while (pieces.size() < 2) {
        pieces.append(QStringLiteral("0"));
    }
    pieces[1] = QString::number(pieces[1].toLongLong() + 1);
    for (qsizetype i = 2; i < pieces.size(); ++i) {
        pieces[i] = QStringLiteral("0");
    }
    return pieces.join(u'.');
}

// Copies the tree by way of entriesOfFolder, which holds the files' contents in memory and lists
// folders before what they hold, so a file's folder exists when the file is opened. It stops at
// the first failure and leaves what was copied so far.
bool copyFolder(const QString& from, const QString& to) {
    const auto entries = tarvo::tools::entriesOfFolder(from);
    if (!entries || !QDir().mkpath(to)) {
        return false;
    }
    for (const auto& entry : *entries) {
        const QString path = to + u'/' + QFile::decodeName(entry.path);
        // The old manifest and signature speak for the installed version, so they stay behind. The
        // paths are relative to the folder, so only those at its top are skipped; a file of the
        // same name deeper down is copied.
        if (entry.path == plat::Manifest::kFileName.toUtf8() ||
            entry.path == plat::Manifest::kSignatureFileName.toUtf8()) {
            continue;
        }
        if (entry.kind == tarvo::tools::ArchiveEntry::Kind::folder) {
            if (!QDir().mkpath(path)) {
                return false;
            }
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.content) != entry.content.size()) {
            return false;
        }
        // Only the question whether a file is executable is carried over: with any execute bit set
        // the copy gets 0755, otherwise 0644. A 0700 file thus becomes 0755, and a 0600 one 0644.
        file.setPermissions(entry.mode & 0111
                                ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther
                                : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes and serves a signed test update feed."));
    parser.addHelpOption();
    const QCommandLineOption programsOption(QStringLiteral("programs-dir"),
                                            QStringLiteral("The folder holding the installed program folders."),
                                            QStringLiteral("dir"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Where the feed is made."),
                                       QStringLiteral("folder"));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("The offered version."),
                                           QStringLiteral("version"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Serve the feed on this port."),
                                        QStringLiteral("port"));
    parser.addOptions({programsOption, outOption, versionOption, portOption});
    // Prints the help or reports an unknown option and ends the program by itself in those cases.
    parser.process(app);
    if (!parser.isSet(programsOption) || !parser.isSet(outOption)) {
        return fail(QStringLiteral("--programs-dir and --out are needed"));
    }
    // Both keys are fixed when the tool is built. They are checked here, before anything on disk
    // is changed.
    const QString signingKey = QStringLiteral(TARVO_FEED_SIGNING_KEY);
    const QString updateKey = QStringLiteral(TARVO_FEED_UPDATE_KEY);
    if (signingKey.isEmpty() || updateKey.isEmpty()) {
        return fail(QStringLiteral("this build has no keys of its own to sign a test feed with"));
    }
    const QString identifier = text(tarvo::build::kVideoBundleId);
    const QString installed = parser.value(programsOption) + u'/' + identifier;
    const auto manifest = plat::readSmallFile(installed + u'/' + plat::Manifest::kFileName, plat::Manifest::kMaxSize);
    const auto claims = manifest ? plat::Manifest::parse(*manifest) : std::nullopt;
    // A manifest that is missing, unreadable or does not parse ends up here. Of its claims only
    // the version is used.
    if (!claims) {
        return fail(QStringLiteral("%1 is no signed install").arg(installed));
    }
    const QString version = parser.isSet(versionOption) ? parser.value(versionOption) : nextVersion(claims->version);

    const QString out = QDir(parser.value(outOption)).absolutePath();
    const QString feedFolder = out + u'/' + identifier;
    const QString stage = out + QStringLiteral("/stage");
    // Clears what an earlier run left, since a failed run returns without removing its stage.
    // Everything in <out>/stage and <out>/<bundle id> is lost; the rest of <out> is not touched.
    QDir(stage).removeRecursively();
    QDir(feedFolder).removeRecursively();
    if (!QDir().mkpath(feedFolder) || !copyFolder(installed, stage)) {
        return fail(QStringLiteral("cannot copy %1 into %2").arg(installed, out));
    }
    // Waits for the tool to end. The result is its exit code, or a negative number when it could
    // not start or crashed, so anything but 0 counts as failure below.
    const int signedFolder = QProcess::execute(
        QStringLiteral(TARVO_FEED_SIGN_TOOL),
        {QStringLiteral("--key"), signingKey, QStringLiteral("--identifier"), identifier, QStringLiteral("--team"),
         text(tarvo::build::kTeamIdentifier), QStringLiteral("--version"), version, stage});
    // The stage is listed only after the signing tool has run, so the archive also holds what the
    // tool wrote there.
    const auto entries = tarvo::tools::entriesOfFolder(stage);
    const QString archiveName = identifier + u'-' + version + QStringLiteral(".tar.gz");
    if (signedFolder != 0 || !entries || !tarvo::tools::writeUpdateArchive(*entries, feedFolder + u'/' + archiveName)) {
        return fail(QStringLiteral("cannot make the update archive"));
    }
    // The stage lies beneath the folder that is served, so it goes before the server starts.
    QDir(stage).removeRecursively();
    // The length and hash are taken from the archive on disk, so it must be finished by now. Its
    // URL is just the file name, relative to feed.json in the same folder, so the feed does not
    // depend on the port.
    const auto item = tarvo::tools::makeUpdateItem(feedFolder + u'/' + archiveName, identifier, version,
                                                   QUrl(archiveName), QStringLiteral(TARVO_FEED_SIGN_TOOL), updateKey);
    if (!item) {
        return fail(QStringLiteral("cannot sign the feed's item"));
    }
    plat::UpdateFeed feed;
    feed.items.push_back(*item);
    // QSaveFile puts the feed in place only at commit, so a failed write leaves no partial
    // feed.json. The feed comes last, when the archive it names already exists.
    QSaveFile feedFile(feedFolder + QStringLiteral("/feed.json"));
    const QByteArray bytes = feed.serialize();
    if (!feedFile.open(QIODevice::WriteOnly) || feedFile.write(bytes) != bytes.size() || !feedFile.commit()) {
        return fail(QStringLiteral("cannot write the feed"));
    }
    std::fprintf(stderr, "tarvo-update-feed: %s offers version %s\n", qPrintable(feedFile.fileName()),
                 qPrintable(version));
    if (!parser.isSet(portOption)) {
        return 0;
    }
    // The root is <out>, not the feed's own folder, so the feed's path is /<bundle id>/feed.json.
    tarvo::tools::FeedServer server(out);
    if (!server.listen(static_cast<quint16>(parser.value(portOption).toUInt()))) {
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(parser.value(portOption)));
    }
    // Prints the port in use, which differs from the option when that was 0 and a free one was
    // taken.
    std::fprintf(stderr, "tarvo-update-feed: serving on http://127.0.0.1:%u/\n", server.port());
    return QCoreApplication::exec();
}
