#pragma once

#include "Utility/Crypto/HashAlgorithmOpenSsl.h"

namespace Tavrin {
namespace Utility {

// MD5, 16 bytes.
class HashAlgorithmMD5OpenSsl : public HashAlgorithmOpenSsl
{
public:
    HashAlgorithmMD5OpenSsl();
};

} // namespace Utility
} // namespace Tavrin
