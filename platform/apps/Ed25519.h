#pragma once

#include <QByteArray>

#include <string_view>

namespace plat {

// Whether `signature` (64 raw bytes) is the Ed25519 signature of `message` by the holder of
// `publicKey` (32 raw bytes). Anything malformed answers false.
bool ed25519SignatureVerifies(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// The raw bytes of a public key written as 64 hex digits (a build setting); empty for anything
// else, so a verifier holding it rejects every signature.
QByteArray ed25519PublicKeyFromHex(std::string_view hex);

}  // namespace plat
