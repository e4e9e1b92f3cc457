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
# Needs SigningKey.cmake first (its key helpers).

set(TARVO_UPDATE_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs update items; empty: a key made in the build tree")
set(TARVO_UPDATE_PUBLIC_KEY_HEX "" CACHE STRING "The maker's Ed25519 update public key as hex; empty: derived from the update signing key")

set(TARVO_UPDATE_SIGNING_KEY_FILE "")
if(TARVO_UPDATE_SIGNING_KEY)
  set(TARVO_UPDATE_SIGNING_KEY_FILE "${TARVO_UPDATE_SIGNING_KEY}")
elseif(NOT TARVO_UPDATE_PUBLIC_KEY_HEX)
  set(TARVO_UPDATE_SIGNING_KEY_FILE "${CMAKE_BINARY_DIR}/signing/update-private.pem")
  if(NOT TARVO_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "The openssl program is needed to make the development update key")
  endif()
  if(NOT EXISTS "${TARVO_UPDATE_SIGNING_KEY_FILE}")
    _tarvo_make_development_key("${TARVO_UPDATE_SIGNING_KEY_FILE}")
  endif()
endif()

string(TOLOWER "${TARVO_UPDATE_PUBLIC_KEY_HEX}" _tarvo_given_update_key)
if(TARVO_UPDATE_SIGNING_KEY_FILE)
  _tarvo_public_key_hex("${TARVO_UPDATE_SIGNING_KEY_FILE}" _tarvo_derived_update_key)
  if(_tarvo_given_update_key AND NOT _tarvo_given_update_key STREQUAL _tarvo_derived_update_key)
    message(FATAL_ERROR "TARVO_UPDATE_PUBLIC_KEY_HEX does not belong to the update key ${TARVO_UPDATE_SIGNING_KEY_FILE}")
  endif()
  set(_tarvo_given_update_key "${_tarvo_derived_update_key}")
endif()
string(LENGTH "${_tarvo_given_update_key}" _tarvo_update_key_length)
if(NOT _tarvo_given_update_key MATCHES "^[0-9a-f]+$" OR NOT _tarvo_update_key_length EQUAL 64)
  message(FATAL_ERROR "TARVO_UPDATE_PUBLIC_KEY_HEX must be 64 hex digits")
endif()
set(TARVO_UPDATE_PUBLIC_KEY_HEX "${_tarvo_given_update_key}")
