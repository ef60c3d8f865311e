#pragma once

#include "Utility/Crypto/HashAlgorithmOpenSsl.h"

namespace Tavrin {
namespace Utility {

// SHA-256, 32 bytes.
class HashAlgorithmSha256OpenSsl : public HashAlgorithmOpenSsl
{
public:
    HashAlgorithmSha256OpenSsl();
};

} // namespace Utility
} // namespace Tavrin
