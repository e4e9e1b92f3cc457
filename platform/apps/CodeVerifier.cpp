#include "platform/apps/CodeVerifier.h"

#include "platform/apps/Ed25519.h"
#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"

#include "tarvo/BuildInfo.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <memory>

namespace plat {
namespace {

using Status = CodeVerifier::Status;

QString teamIdentifier() {
    return QString::fromLatin1(tarvo::build::kTeamIdentifier.data(),
                               static_cast<qsizetype>(tarvo::build::kTeamIdentifier.size()));
}

bool isInside(const QString& canonicalFolder, const QString& canonicalPath) {
    return !canonicalPath.isEmpty() && canonicalPath.startsWith(canonicalFolder + u'/');
}

struct Verification {
    Status status = Status::unreadableManifest;
    std::optional<Manifest> manifest;
};

// One verification of one install folder. Each step narrows what is trusted:
// the signature before the manifest is parsed, the manifest's claims before
// the folder is searched, the folder's entries before any listed file is read.
class FolderVerification {
public:
    FolderVerification(const QByteArray& publicKey, const AppLocation& app, const QString* identifier)
        : publicKey_(publicKey),
          app_(app),
          identifier_(identifier),
          folder_(QFileInfo(app.installDir).canonicalFilePath()) {}

    Verification run() {
        if (folder_.isEmpty() || !QFileInfo(folder_).isDir()) {
            return {Status::unreadableManifest, {}};
        }
        const std::optional<QByteArray> bytes = readSmallFile(inFolder(Manifest::kFileName), Manifest::kMaxSize);
        if (!bytes) {
            return {Status::unreadableManifest, {}};
        }
        const std::optional<QByteArray> signature =
            readSmallFile(inFolder(Manifest::kSignatureFileName), Manifest::kSignatureSize);
        if (!signature || !ed25519SignatureVerifies(publicKey_, *bytes, *signature)) {
            return {Status::badSignature, {}};
        }
        std::optional<Manifest> manifest = Manifest::parse(*bytes);
        if (!manifest) {
            return {Status::unreadableManifest, {}};
        }
        const Status status = checkManifest(*manifest);
        if (status != Status::valid) {
            return {status, {}};
        }
        return {Status::valid, std::move(manifest)};
    }

private:
    Status checkManifest(const Manifest& manifest) const {
        if (manifest.team != teamIdentifier()) {
            return Status::wrongTeam;
        }
        if (identifier_ != nullptr && manifest.identifier != *identifier_) {
            return Status::wrongIdentifier;
        }
        if (!std::all_of(manifest.files.begin(), manifest.files.end(),
                         [](const ManifestFile& file) { return Manifest::isContainedPath(file.path); })) {
            return Status::pathOutsideFolder;
        }
        if (!listsExecutable(manifest)) {
            return Status::executableNotListed;
        }
        if (!holdsOnlyListedEntries(manifest)) {
            return Status::unlistedEntry;
        }
        for (const ManifestFile& file : manifest.files) {
            if (const Status status = checkListedFile(file); status != Status::valid) {
                return status;
            }
        }
        return Status::valid;
    }

    bool listsExecutable(const Manifest& manifest) const {
        const QString executable = QFileInfo(app_.executable).canonicalFilePath();
        return isInside(folder_, executable) && manifest.lists(relativeToFolder(executable));
    }

    Status checkListedFile(const ManifestFile& file) const {
        const QFileInfo info(inFolder(file.path));
        if (!info.exists()) {
            return Status::fileMismatch;
        }
        // A symbolic link may point anywhere; what it reaches must stay inside.
        if (!isInside(folder_, info.canonicalFilePath())) {
            return Status::pathOutsideFolder;
        }
        return sha256OfFile(info.canonicalFilePath()) == file.sha256 ? Status::valid : Status::fileMismatch;
    }

    // The folder holds exactly what the manifest lists. Besides the manifest and
    // its signature (regular files at the top), each entry must be a listed file,
    // a listed symbolic link (what it reaches is checked with the listed files),
    // or a real folder on the way to a listed path. Anything else rejects the
    // copy: an unlisted file of any kind, since a data file such as a qt.conf
    // steers a program as surely as a library does; an empty or unlisted folder;
    // a folder that cannot be read, which could hide anything; a device, pipe or
    // socket.
    bool holdsOnlyListedEntries(const Manifest& manifest) const {
        QSet<QString> listed;
        QSet<QString> folders;
        for (const ManifestFile& file : manifest.files) {
            listed.insert(file.path);
            for (qsizetype slash = file.path.indexOf(u'/'); slash > 0; slash = file.path.indexOf(u'/', slash + 1)) {
                folders.insert(file.path.left(slash));
            }
        }
        QDirIterator it(folder_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString path = relativeToFolder(info.filePath());
            if (info.isSymLink()) {
                if (!listed.contains(path)) {
                    return false;
                }
            } else if (info.isDir()) {
                if (!folders.contains(path) || !info.isReadable() || !info.isExecutable()) {
                    return false;
                }
            } else if (!info.isFile()) {
                return false;
            } else if (!listed.contains(path) && path != Manifest::kFileName && path != Manifest::kSignatureFileName) {
                return false;
            }
        }
        return true;
    }

    QString inFolder(const QString& relativePath) const { return folder_ + u'/' + relativePath; }
    QString relativeToFolder(const QString& path) const { return path.mid(folder_.size() + 1); }

    const QByteArray& publicKey_;
    const AppLocation& app_;
    const QString* identifier_;
    const QString folder_;
};

Verification verify(const QByteArray& publicKey, const AppLocation& app, const QString* identifier) {
    return FolderVerification(publicKey, app, identifier).run();
}

void logRejection(const AppLocation& app, const QString& subject, Status status) {
    const Logger logger = Logger::forCategory(QStringLiteral("TarvoAppDestination"));
    const QString line = QStringLiteral("Rejected %1 for %2: %3");
    const QString code = QString::number(static_cast<int>(status));
    logger.info(line.arg(QStringLiteral("<private>"), subject, code));
    logger.debug(line.arg(app.installDir, subject, code));
}

}  // namespace

CodeVerifier::CodeVerifier() : CodeVerifier(ed25519PublicKeyFromHex(tarvo::build::kMakerPublicKeyHex)) {}

CodeVerifier::CodeVerifier(QByteArray publicKey) : publicKey_(std::move(publicKey)) {}

CodeVerifier::Status CodeVerifier::check(const AppLocation& app, const QString& bundleIdentifier) const {
    return verify(publicKey_, app, &bundleIdentifier).status;
}

CodeVerifier::Status CodeVerifier::checkTeam(const AppLocation& app) const {
    return verify(publicKey_, app, nullptr).status;
}

bool CodeVerifier::isSignedByMaker(const AppLocation& app, const QString& bundleIdentifier) const {
    const Status status = check(app, bundleIdentifier);
    if (status != Status::valid) {
        logRejection(app, bundleIdentifier, status);
    }
    return status == Status::valid;
}

bool CodeVerifier::isSignedByTeam(const AppLocation& app) const {
    const Status status = checkTeam(app);
    if (status != Status::valid) {
        logRejection(app, teamIdentifier(), status);
    }
    return status == Status::valid;
}

std::optional<QString> CodeVerifier::verifiedVersion(const AppLocation& app, const QString& bundleIdentifier) const {
    const Verification result = verify(publicKey_, app, &bundleIdentifier);
    if (result.status != Status::valid) {
        return std::nullopt;
    }
    return result.manifest->version;
}

}  // namespace plat
