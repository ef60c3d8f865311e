#pragma once

#include "Utility/Crypto/HmacAlgorithmOpenSsl.h"

#include <cstddef>

namespace Tavrin {
namespace Utility {

// HMAC-SHA-256, 32 bytes (remote-control REST parameters).
class HmacAlgorithmSha256OpenSsl : public HmacAlgorithmOpenSsl
{
public:
    // Starts with a copy of the size bytes at key.
    HmacAlgorithmSha256OpenSsl(const void* key, std::size_t size);
};

} // namespace Utility
} // namespace Tavrin
