#pragma once

#include "Utility/Random/IRandomByteGenerator.h"

namespace Tavrin {
namespace Utility {

// Random bytes from OpenSSL's cryptographically secure generator (seeded by the
// operating system). The source for every value a peer or an attacker must not be
// able to predict: masking keys, nonces, initial sequence numbers, credentials,
// passwords, relay, message and transaction ids, keys. Holds no state of its own, so
// one object may be shared by any number of threads. A failure of the generator
// throws RuntimeException; it never yields predictable bytes.
class CryptographicRandomByteGenerator : public IRandomByteGenerator
{
public:
    void Generate(void* buffer, std::size_t size) override;
};

} // namespace Utility
} // namespace Tavrin
