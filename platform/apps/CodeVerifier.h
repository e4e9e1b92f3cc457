#pragma once

#include "platform/apps/AppLocation.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace plat {

// Checks that a copy of a program was signed by the maker: its install folder
// holds tarvo-manifest.json and tarvo-manifest.sig, an Ed25519 signature of
// the manifest bytes by the maker's key, and besides them exactly the files
// the manifest lists, each with its listed hash. Fails closed on any read or
// parse error and on any entry the manifest does not account for.
//
// The listed files' digests come from the user's FileHashCache when a file is the version that
// was read before (the signature, the manifest and the folder's entries are checked every time),
// so a folder checked once is not read whole again until one of its files changes.
class CodeVerifier {
public:
    enum class Status {
        valid = 0,
        unreadableManifest = 1,
        badSignature = 2,
        wrongTeam = 3,
        wrongIdentifier = 4,
        executableNotListed = 5,
        fileMismatch = 6,
        pathOutsideFolder = 7,
        unlistedEntry = 8,
    };

    // The maker's public key compiled into the build.
    CodeVerifier();
    // A verifier for another key (32 raw Ed25519 public-key bytes).
    explicit CodeVerifier(QByteArray publicKey);
    // The same with a cache file of its own and its settled age (FileHashCache); tests only.
    CodeVerifier(QByteArray publicKey, QString hashCacheFile, std::chrono::nanoseconds settledAge);

    // The full check for identifier B.
    Status check(const AppLocation& app, const QString& bundleIdentifier) const;
    // The same check without the identifier: signed by the maker's team.
    Status checkTeam(const AppLocation& app) const;

    // check() == valid; a rejection is logged at info level with the status.
    bool isSignedByMaker(const AppLocation& app, const QString& bundleIdentifier) const;
    bool isSignedByTeam(const AppLocation& app) const;

    // The version in the copy's manifest when check() passes for B; none otherwise.
    std::optional<QString> verifiedVersion(const AppLocation& app, const QString& bundleIdentifier) const;

private:
    QByteArray publicKey_;
    // None: the user's cache, wherever the environment puts it at the time of the check.
    std::optional<QString> hashCacheFile_;
    std::chrono::nanoseconds settledAge_;
};

}  // namespace plat
