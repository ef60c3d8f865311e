#pragma once

#include "Utility/Crypto/IDigestAlgorithm.h"

#include <cstddef>

namespace Tavrin {
namespace Utility {

// A keyed message digest (HMAC). The key may be replaced at any time and takes
// effect at the next Init or Compute; an empty key is allowed.
class IHmacAlgorithm : public IDigestAlgorithm
{
public:
    // Copies the key; the caller's bytes are not kept.
    virtual void SetKey(const void* key, std::size_t size) = 0;
};

} // namespace Utility
} // namespace Tavrin
