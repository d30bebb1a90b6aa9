/*
 * Initialises OpenSSL explicitly so that it registers no atexit cleanup.
 */
#include "platform/crypto_exit.h"

#include <openssl/crypto.h>

namespace Pylonar::Sys {

void KeepCryptoThroughExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace Pylonar::Sys
