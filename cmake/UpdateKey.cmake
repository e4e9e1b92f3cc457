# The maker's update key: its public half is compiled into Tarvo Video
# (TARVO_UPDATE_PUBLIC_KEY_HEX, 32 bytes as hex, in tarvo/BuildInfo.h) and checks
# the signature of every item of the update feed; its private half signs the
# items where the update archives are made (tools/update-feed for development).
#
# A development build makes an Ed25519 key pair in the build tree
# (signing/update-private.pem, never in the source tree) the first time it is
# configured, as it does the signing key. A release build passes the public key
# alone (the private key stays with the maker's release process):
#   -DTARVO_UPDATE_PUBLIC_KEY_HEX=<64 hex digits>
# or the private key, whose public half is then derived:
#   -DTARVO_UPDATE_SIGNING_KEY=/path/to/update-private.pem
# Sets TARVO_UPDATE_PUBLIC_KEY_HEX and TARVO_UPDATE_SIGNING_KEY_FILE (empty when
# this build cannot sign update items).
# Needs SigningKey.cmake first (tarvo_settle_key_pair).

set(TARVO_UPDATE_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs update items; empty: a key made in the build tree")
set(TARVO_UPDATE_PUBLIC_KEY_HEX "" CACHE STRING "The maker's Ed25519 update public key as hex; empty: derived from the update signing key")

tarvo_settle_key_pair(TARVO_UPDATE_SIGNING_KEY TARVO_UPDATE_PUBLIC_KEY_HEX
                      "${CMAKE_BINARY_DIR}/signing/update-private.pem" TARVO_UPDATE_SIGNING_KEY_FILE)
