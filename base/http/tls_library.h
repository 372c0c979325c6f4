#pragma once

#include <openssl/crypto.h>

namespace pelko::http {

/// Comes before any other use of OpenSSL in the process. The runtime's thread outlives `main`, and
/// may still be closing a TLS stream while the process exits, so OpenSSL keeps its state, locks
/// included, until the very end instead of freeing it in an exit handler underneath that thread.
inline void keep_tls_library_past_exit() {
    [[maybe_unused]] static const int kept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace pelko::http
