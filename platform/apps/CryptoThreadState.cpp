/*
 * Hands the calling thread's OpenSSL state back through OpenSSL's own call.
 */
#include "platform/apps/CryptoThreadState.h"

#include <openssl/crypto.h>

namespace plat {

void releaseCryptoThreadState() { OPENSSL_thread_stop(); }

}  // namespace plat
