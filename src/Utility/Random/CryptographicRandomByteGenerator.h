#pragma once

#include "Utility/Random/IRandomByteGenerator.h"

namespace Tavrin {
namespace Utility {

// Random bytes from OpenSSL's cryptographically secure generator (seeded by the
// operating system). The source for every value a peer or an attacker must not be
// able to predict: masking keys, nonces, initial sequence numbers, credentials,
// passwords, relay, message and transaction ids, keys. Requests of up to 256 bytes
// are served from a block of 4 KiB per thread, drawn from OpenSSL at once; each byte
// is handed out once and wiped, and a forked child never reuses its parent's block.
// The object holds no state of its own, so one may be shared by any number of
// threads. A failure of the generator throws RuntimeException; it never yields
// predictable bytes.
class CryptographicRandomByteGenerator : public IRandomByteGenerator
{
public:
    void Generate(void* buffer, std::size_t size) override;
};

} // namespace Utility
} // namespace Tavrin
