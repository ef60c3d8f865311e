#pragma once

#include "Utility/Crypto/IDigestAlgorithm.h"

namespace Tavrin {
namespace Utility {

// A message digest: SHA-1, SHA-256, MD5 or CRC-32 (HashAlgorithmFactory makes them).
class IHashAlgorithm : public IDigestAlgorithm
{
};

} // namespace Utility
} // namespace Tavrin
