#pragma once

#include "Utility/Random/CompositeRandomGenerator.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>

namespace Tavrin {
namespace Utility {

// The calling thread's generator of unpredictable random bytes, text and integers,
// all from the cryptographically secure source (CryptographicRandomByteGenerator).
// The one to use for values a peer or an attacker must not predict: WebSocket
// masking keys, nonces (GenerateHex(24)), initial sequence numbers, credentials and
// passwords, relay, message and transaction ids. Made on the thread's first
// Instance() call and deleted when the thread ends; no lock is needed.
class CryptographicRandomGenerator
    : public CompositeRandomGenerator,
      public ThreadLocalSingleton<CryptographicRandomGenerator, CreationPolicyNew<CryptographicRandomGenerator>>
{
public:
    // Uniform in 0 to range - 1, without modulo bias; range 0 gives the full 32-bit
    // range and range 1 always 0.
    std::uint32_t NextUnsigned(std::uint32_t range);

private:
    friend struct CreationPolicyNew<CryptographicRandomGenerator>;
    CryptographicRandomGenerator();
};

} // namespace Utility
} // namespace Tavrin
