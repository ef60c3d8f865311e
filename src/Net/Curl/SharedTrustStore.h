#pragma once

// One trust store for the TLS contexts of the process. libcurl parses the system's
// trust store into every context it makes (some 700 KiB of certificates), and a
// connection keeps its context, and so that copy, for its whole life: every wss
// connection held one of its own. The store of the first context, with the extra CA
// file added, is kept and given to the contexts after it while the extra CA file is
// the same file unchanged and the store is younger than TrustStoreLifetime (libcurl's
// own cache lifetime), so that a renewed system store or CA file is taken up.

#include <openssl/ossl_typ.h>

#include <chrono>
#include <string>

namespace Tavrin {
namespace Net {
namespace Curl {

extern const std::chrono::hours TrustStoreLifetime;

// Gives context the shared store for extraCaFile (empty: none): the one kept, or
// else the context's own store (libcurl's copy of the system's) with the extra CA
// file added, which is kept from then on. False, with nothing kept, when the extra CA
// file cannot be read. Thread-safe.
bool ShareTrustStore(SSL_CTX* context, const std::string& extraCaFile, std::chrono::steady_clock::time_point now);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
