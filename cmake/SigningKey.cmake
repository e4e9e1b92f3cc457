# The maker's signing key: its public half is compiled into every program
# (TARVO_MAKER_PUBLIC_KEY_HEX, 32 bytes as hex, in tarvo/BuildInfo.h); its
# private half signs install folders at `cmake --install` time.
#
# Development builds make an Ed25519 key pair in the build tree
# (signing/maker-private.pem, never in the source tree) the first time they are
# configured and keep it afterwards. A release build passes its own key:
#   -DTARVO_SIGNING_KEY=/path/to/maker-private.pem        signs when installing
#   -DTARVO_MAKER_PUBLIC_KEY_HEX=<64 hex digits>          checked against the key,
#                                                         or alone when signing happens elsewhere
# Sets TARVO_MAKER_PUBLIC_KEY_HEX and TARVO_SIGNING_KEY_FILE (empty when this
# build cannot sign).

set(TARVO_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs installs; empty: a key made in the build tree")
set(TARVO_MAKER_PUBLIC_KEY_HEX "" CACHE STRING "The maker's Ed25519 public key as hex; empty: derived from the signing key")

find_program(TARVO_OPENSSL_EXECUTABLE openssl)

# The raw 32-byte public key of a PEM private key, as lower-case hex.
function(_tarvo_public_key_hex private_key out_var)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/signing")
  set(der "${CMAKE_BINARY_DIR}/signing/maker-public.der")
  execute_process(
    COMMAND "${TARVO_OPENSSL_EXECUTABLE}" pkey -in "${private_key}" -pubout -outform DER -out "${der}"
    RESULT_VARIABLE result
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot read the signing key ${private_key}: ${error}")
  endif()
  file(READ "${der}" hex HEX)
  file(REMOVE "${der}")
  # An Ed25519 SubjectPublicKeyInfo is a fixed 12-byte header and the 32 key bytes.
  string(REGEX MATCH "^302a300506032b6570032100([0-9a-f]+)$" header_ok "${hex}")
  string(LENGTH "${CMAKE_MATCH_1}" key_length)
  if(NOT header_ok OR NOT key_length EQUAL 64)
    message(FATAL_ERROR "${private_key} is not an Ed25519 private key")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(_tarvo_make_development_key private_key)
  get_filename_component(folder "${private_key}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  # Written under another name first so an interrupted run leaves no half key.
  set(partial "${private_key}.partial")
  file(REMOVE "${partial}")
  execute_process(
    COMMAND "${TARVO_OPENSSL_EXECUTABLE}" genpkey -algorithm ed25519 -out "${partial}"
    RESULT_VARIABLE result
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot make the development signing key: ${error}")
  endif()
  file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME "${partial}" "${private_key}")
  message(STATUS "Made a development signing key: ${private_key}")
endfunction()

# Settles one of the maker's Ed25519 key pairs from two cache entries: `key_var` names a private
# key (PEM), `hex_var` a public key as hex. With neither, a key pair is made at `default_file` in
# the build tree (and kept). A given public key must belong to the private key; without one it is
# derived. Sets `hex_var` (a normal variable, shadowing the possibly empty cache entry for
# configure_file) and `file_out_var` (the private key, empty when this build cannot sign with it).
function(tarvo_settle_key_pair key_var hex_var default_file file_out_var)
  set(key_file "")
  if(${key_var})
    set(key_file "${${key_var}}")
  elseif(NOT ${hex_var})
    set(key_file "${default_file}")
    if(NOT TARVO_OPENSSL_EXECUTABLE)
      message(FATAL_ERROR "The openssl program is needed to make the development key ${default_file}")
    endif()
    if(NOT EXISTS "${key_file}")
      _tarvo_make_development_key("${key_file}")
    endif()
  endif()

  string(TOLOWER "${${hex_var}}" public_key)
  if(key_file)
    if(NOT TARVO_OPENSSL_EXECUTABLE)
      message(FATAL_ERROR "The openssl program is needed to read the key ${key_file}")
    endif()
    _tarvo_public_key_hex("${key_file}" derived_public_key)
    if(public_key AND NOT public_key STREQUAL derived_public_key)
      message(FATAL_ERROR "${hex_var} does not belong to the key ${key_file}")
    endif()
    set(public_key "${derived_public_key}")
  endif()
  string(LENGTH "${public_key}" public_key_length)
  if(NOT public_key MATCHES "^[0-9a-f]+$" OR NOT public_key_length EQUAL 64)
    message(FATAL_ERROR "${hex_var} must be 64 hex digits")
  endif()
  set(${hex_var} "${public_key}" PARENT_SCOPE)
  set(${file_out_var} "${key_file}" PARENT_SCOPE)
endfunction()

tarvo_settle_key_pair(TARVO_SIGNING_KEY TARVO_MAKER_PUBLIC_KEY_HEX "${CMAKE_BINARY_DIR}/signing/maker-private.pem"
                      TARVO_SIGNING_KEY_FILE)
