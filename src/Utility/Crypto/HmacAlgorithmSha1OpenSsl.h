#pragma once

#include "Utility/Crypto/HmacAlgorithmOpenSsl.h"

namespace Tavrin {
namespace Utility {

// HMAC-SHA-1, 20 bytes (STUN message integrity).
class HmacAlgorithmSha1OpenSsl : public HmacAlgorithmOpenSsl
{
public:
    // Until SetKey replaces it, the key is 64 bytes from the cryptographic random
    // source, so that a digest made before the real key is set can neither be
    // predicted nor match another object's.
    HmacAlgorithmSha1OpenSsl();
};

} // namespace Utility
} // namespace Tavrin
