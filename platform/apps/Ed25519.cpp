/*
 * Checks Ed25519 signatures through OpenSSL's EVP interface and decodes the hex form of a public
 * key. A malformed key decodes to an empty array, which fails the size test in the signature
 * check, so the error needs no separate handling in between.
 */
#include "platform/apps/Ed25519.h"

#include "platform/apps/Manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace plat {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool ed25519SignatureVerifies(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    if (publicKey.size() != Manifest::kPublicKeySize || signature.size() != Manifest::kSignatureSize) {
        return false;
    }
    // Ownership goes to the smart pointers at once, so each early return below frees whatever was
    // created.
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        static_cast<size_t>(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a named
    // digest for it.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 needs the one-shot call with the whole message. Comparing with 1 matters, since
    // errors may come back as negative numbers, which would count as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

QByteArray ed25519PublicKeyFromHex(std::string_view hex) {
    // fromHex skips what is not a digit, so a malformed key is caught here.
    const bool wellFormed =
        hex.size() == static_cast<std::size_t>(Manifest::kPublicKeySize) * 2 &&
        std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return wellFormed ? QByteArray::fromHex(QByteArray(hex.data(), static_cast<qsizetype>(hex.size()))) : QByteArray();
}

}  // namespace plat
