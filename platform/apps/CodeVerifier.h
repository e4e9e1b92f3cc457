#pragma once

#include "platform/apps/AppLocation.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace plat {

// Checks that a copy of a program was signed by the maker: its install folder
// holds tarvo-manifest.json and tarvo-manifest.sig, an Ed25519 signature of
// the manifest bytes by the maker's key, and besides them exactly the files
// the manifest lists, each with its listed hash. Fails closed on any read or
// parse error and on any entry the manifest does not account for.
//
// Every listed file is read whole at every check: nothing a process of the user's could write
// (such as a remembered digest) stands in for reading it, since the check is what guards against
// a program rewritten in place. A stripped program of about 2 MB hashes in a few milliseconds.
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
};

}  // namespace plat
