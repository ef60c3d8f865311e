#pragma once

#include "Utility/Crypto/HashAlgorithmOpenSsl.h"

namespace Tavrin {
namespace Utility {

// SHA-1, 20 bytes.
class HashAlgorithmSha1OpenSsl : public HashAlgorithmOpenSsl
{
public:
    HashAlgorithmSha1OpenSsl();
};

} // namespace Utility
} // namespace Tavrin
