// tarvo-sign: makes the maker's Ed25519 key pairs and signs install folders.
//
//   tarvo-sign --key <private.pem> --identifier <B> --team <T> --version <V> <install-dir>
//       hashes every file in the folder (recursively, the manifest and its
//       signature left out), writes tarvo-manifest.json and signs it into
//       tarvo-manifest.sig. A folder the verifier would refuse however it is
//       listed is refused here: one holding an empty folder, a link to a
//       folder or out of the folder, a device, pipe or socket.
//   tarvo-sign --key <private.pem> --sign-existing <install-dir>
//       signs tarvo-manifest.json as it stands, whatever it holds.
//   tarvo-sign --key <private.pem> --sign-message <message-file> <signature-file>
//       writes the raw Ed25519 signature of the file's exact bytes (an update
//       feed's item statement).
//   tarvo-sign --generate-key <private.pem> <public.hex>
//       makes a key pair: the private key as PEM (mode 0600, never overwritten),
//       the public key as the hex of its raw bytes (Manifest::kPublicKeySize).

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// An error meant for the user: main() prints its text and exits with 1. The helpers below throw it
// instead of returning a status, and the smart pointers free what was open.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Takes the oldest entry off OpenSSL's error queue. The queue can be empty, for instance when a
// length check and not an OpenSSL call failed, and the text is then "unknown error".
QString openSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return QStringLiteral("unknown error");
    }
    // OpenSSL's own texts are one short line, and 256 bytes is what its documentation asks for;
    // ERR_error_string_n cuts longer ones.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// Never asks for a pass phrase: an encrypted key fails instead of waiting on a terminal.
int refusePassphrase(char*, int, int, void*) { return 0; }

// Reads an unencrypted PEM private key, and the caller owns the result. Failures are reported with
// the path, so a missing file and an unreadable key can be told apart.
PrivateKey loadPrivateKey(const QString& path) {
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    if (!bio) {
        throw Failure(QStringLiteral("cannot open the key %1: %2").arg(path, openSslError()));
    }
    PrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!key) {
        throw Failure(QStringLiteral("cannot read the key %1: %2").arg(path, openSslError()));
    }
    // PEM can hold other kinds of key, such as RSA, which would load without complaint; they are
    // turned away here, before anything is signed.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw Failure(QStringLiteral("the key %1 is not an Ed25519 key").arg(path));
    }
    return key;
}

// Signs in two calls: the first, with no output buffer, asks for the length, and the second fills
// a buffer of that size. EVP_DigestSignInit gets no digest because Ed25519 does its own hashing,
// and the message is passed whole because Ed25519 signing in OpenSSL is one-shot.
QByteArray sign(EVP_PKEY* key, const QByteArray& message) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(message.constData());
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, static_cast<size_t>(message.size())) != 1) {
        throw Failure(QStringLiteral("cannot sign: %1").arg(openSslError()));
    }
    QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
    // The final length is checked as well, so a signature of another size than the manifest format
    // expects is never returned.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       static_cast<size_t>(message.size())) != 1 ||
        length != static_cast<size_t>(plat::Manifest::kSignatureSize)) {
        throw Failure(QStringLiteral("cannot sign: %1").arg(openSslError()));
    }
    return signature;
}

// QSaveFile writes to a temporary file and renames it on commit(). If a step fails, the exception
// leaves the function without a commit and a file already at the path keeps its old content.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

// Resolves links in the path, so that hashFolder() can compare it with the canonical paths of the
// files inside. A link to a folder is accepted as the argument itself.
QString canonicalFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        throw Failure(QStringLiteral("%1 is not a folder").arg(path));
    }
    return info.canonicalFilePath();
}

// Lists the files below the folder with their SHA-256, by paths relative to it. The folder must be
// canonical, or the check for links pointing outside would refuse files that are inside. One entry
// that cannot be listed stops the whole run, so no partial list is returned.
std::vector<plat::ManifestFile> hashFolder(const QString& folder) {
    const QString manifestPath = folder + u'/' + plat::Manifest::kFileName;
    const QString signaturePath = folder + u'/' + plat::Manifest::kSignatureFileName;
    std::vector<plat::ManifestFile> files;
    // Hidden brings in dot files and System brings in broken links, pipes and sockets. Without
    // these flags such entries would be passed over in silence instead of being hashed or refused.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // These two files are written after the hashing, so their hashes could not hold. Only the
        // pair at the top is skipped; files of the same names in a subfolder are hashed like
        // others.
        if (path == manifestPath || path == signaturePath) {
            continue;
        }
        const QFileInfo info = it.fileInfo();
        // A manifest lists files only, so the verifier accepts a folder only on
        // the way to a listed file.
        if (info.isDir() && !info.isSymLink()) {
            // A folder that holds just an empty folder passes here, but the inner one is refused
            // when the iterator reaches it.
            if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                throw Failure(QStringLiteral("%1 is an empty or unreadable folder").arg(path));
            }
            continue;
        }
        // Empty for a link whose target does not exist. A link to a folder also ends here, as
        // isFile() looks at the target.
        const QString target = info.canonicalFilePath();
        if (!info.isFile() || target.isEmpty()) {
            throw Failure(QStringLiteral("%1 is not a regular file").arg(path));
        }
        // The verifier refuses links that leave the folder, so signing one would be useless.
        if (!target.startsWith(folder + u'/')) {
            throw Failure(QStringLiteral("%1 points outside the folder").arg(path));
        }
        // A link inside the folder is hashed by its target's content but listed under its own
        // path.
        const std::optional<QByteArray> sha256 = plat::sha256OfFile(target);
        if (!sha256) {
            throw Failure(QStringLiteral("cannot read %1").arg(path));
        }
        // Cuts the folder and the slash: with /opt/app, 8 characters long, /opt/app/bin/tool
        // becomes bin/tool.
        files.push_back({path.mid(folder.size() + 1), *sha256});
    }
    return files;
}

// Signs the bytes as read back from disk, without parsing them, so the signature fits exactly the
// file that lies beside it. Both folder modes end here.
void signManifestFile(const QString& folder, EVP_PKEY* key) {
    const QString manifestPath = folder + u'/' + plat::Manifest::kFileName;
    const std::optional<QByteArray> bytes = plat::readSmallFile(manifestPath, plat::Manifest::kMaxSize);
    if (!bytes) {
        throw Failure(QStringLiteral("cannot read %1").arg(manifestPath));
    }
    writeFileAtomically(folder + u'/' + plat::Manifest::kSignatureFileName, sign(key, *bytes));
}

// The claims are checked and the key is loaded before the folder is touched, so a wrong argument
// or key changes nothing there. The manifest has to be written before signManifestFile(), which
// reads it from disk.
void signFolder(const QString& keyPath, const plat::Manifest& claims, const QString& path) {
    if (claims.identifier.isEmpty() || claims.team.isEmpty() || claims.version.isEmpty()) {
        throw Failure(QStringLiteral("--identifier, --team and --version must not be empty"));
    }
    const PrivateKey key = loadPrivateKey(keyPath);
    const QString folder = canonicalFolder(path);
    plat::Manifest manifest = claims;
    manifest.files = hashFolder(folder);
    writeFileAtomically(folder + u'/' + plat::Manifest::kFileName, manifest.serialize());
    signManifestFile(folder, key.get());
}

// Encodes the key in memory first, so a failed encoding leaves no file behind. No cipher is given,
// so the PEM is unencrypted, which loadPrivateKey() needs since it never supplies a pass phrase.
void writePrivateKey(const QString& path, EVP_PKEY* key) {
    const std::unique_ptr<BIO, BioDeleter> memory(BIO_new(BIO_s_mem()));
    if (!memory || PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw Failure(QStringLiteral("cannot encode the private key: %1").arg(openSslError()));
    }
    char* data = nullptr;
    // data points into the BIO's own buffer and is valid only while memory lives, so it is not
    // freed separately.
    const long size = BIO_get_mem_data(memory.get(), &data);
    // Created 0600 and never over an existing file, so a key is never replaced by accident.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Failure(QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // QFile takes over the descriptor and closes it. The explicit flush brings a write error to
    // light here, where it can still be reported; the destructor could not report it.
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || file.write(data, size) != size ||
        !file.flush()) {
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

void generateKeyPair(const QString& privatePath, const QString& publicPath) {
    const PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        throw Failure(QStringLiteral("cannot make a key: %1").arg(openSslError()));
    }
    QByteArray publicKey(plat::Manifest::kPublicKeySize, Qt::Uninitialized);
    // Goes in as the size of the buffer and comes back as the number of bytes written.
    size_t length = static_cast<size_t>(publicKey.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &length) != 1 ||
        length != static_cast<size_t>(plat::Manifest::kPublicKeySize)) {
        throw Failure(QStringLiteral("cannot read the public key: %1").arg(openSslError()));
    }
    // The private key goes first: if its file already exists this throws, and the public file is
    // left as it was.
    writePrivateKey(privatePath, key.get());
    // Two hex digits per byte and a newline, so the 32 bytes of an Ed25519 public key make 65
    // characters.
    writeFileAtomically(publicPath, publicKey.toHex() + '\n');
}

// Picks the mode from the options set and the number of positional arguments; the first match
// wins, in the order generate, message, existing manifest, folder. A mode whose argument count
// does not fit falls through to the usage text. Returns 0 on success and 2 for wrong usage, while
// failures of the work itself are thrown.
int run(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes the maker's key pairs and signs install folders.\n"
                       "  tarvo-sign --key <private.pem> --identifier <id> --team <team> --version <v> <install-dir>\n"
                       "  tarvo-sign --key <private.pem> --sign-existing <install-dir>\n"
                       "  tarvo-sign --key <private.pem> --sign-message <message-file> <signature-file>\n"
                       "  tarvo-sign --generate-key <private.pem> <public.hex>"));
    parser.addHelpOption();
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Ed25519 private key (PEM)."),
                                       QStringLiteral("private.pem"));
    const QCommandLineOption identifierOption(QStringLiteral("identifier"), QStringLiteral("Bundle identifier."),
                                              QStringLiteral("id"));
    const QCommandLineOption teamOption(QStringLiteral("team"), QStringLiteral("Team identifier."),
                                        QStringLiteral("team"));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Version."),
                                           QStringLiteral("version"));
    const QCommandLineOption signExistingOption(QStringLiteral("sign-existing"),
                                                QStringLiteral("Sign the folder's manifest as it stands."));
    // A plain flag without a value: both paths that follow it are read as positional arguments.
    // The same holds for sign-message.
    const QCommandLineOption generateOption(QStringLiteral("generate-key"),
                                            QStringLiteral("Make a key pair: <private.pem> <public.hex>."));
    const QCommandLineOption signMessageOption(QStringLiteral("sign-message"),
                                               QStringLiteral("Sign a file's bytes: <message-file> <signature-file>."));
    parser.addOptions({keyOption, identifierOption, teamOption, versionOption, signExistingOption, signMessageOption,
                       generateOption});
    parser.addPositionalArgument(QStringLiteral("install-dir"), QStringLiteral("The folder to sign."));
    // parse() only reports, where process() would end the program by itself, so the exit code
    // stays in our hands and help has to be handled here.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "tarvo-sign: %s\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(generateOption) && positional.size() == 2) {
        generateKeyPair(positional[0], positional[1]);
        return 0;
    }
    if (parser.isSet(keyOption) && parser.isSet(signMessageOption) && positional.size() == 2) {
        const PrivateKey key = loadPrivateKey(parser.value(keyOption));
        // A statement is a few lines; 1 MiB refuses a wrong file instead of signing it.
        const std::optional<QByteArray> message = plat::readSmallFile(positional[0], 1024 * 1024);
        if (!message) {
            throw Failure(QStringLiteral("cannot read the message %1").arg(positional[0]));
        }
        writeFileAtomically(positional[1], sign(key.get(), *message));
        return 0;
    }
    if (parser.isSet(keyOption) && parser.isSet(signExistingOption) && positional.size() == 1) {
        const PrivateKey key = loadPrivateKey(parser.value(keyOption));
        signManifestFile(canonicalFolder(positional[0]), key.get());
        return 0;
    }
    // isSet() is also true for an option given with an empty value; signFolder() refuses those.
    if (parser.isSet(keyOption) && parser.isSet(identifierOption) && parser.isSet(teamOption) &&
        parser.isSet(versionOption) && positional.size() == 1) {
        plat::Manifest claims;
        claims.identifier = parser.value(identifierOption);
        claims.team = parser.value(teamOption);
        claims.version = parser.value(versionOption);
        signFolder(parser.value(keyOption), claims, positional[0]);
        return 0;
    }
    std::fprintf(stderr, "tarvo-sign: wrong arguments\n%s", qPrintable(parser.helpText()));
    return 2;
}

}  // namespace

// The application object has to exist before QCoreApplication::arguments() is used.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(QCoreApplication::arguments());
    } catch (const Failure& failure) {
        std::fprintf(stderr, "tarvo-sign: %s\n", failure.what());
        return 1;
    }
}
