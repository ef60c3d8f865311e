/*
 * Gives a new SHA-1 HMAC object a random key through SetKey.
 */
#include "Utility/Crypto/HmacAlgorithmSha1OpenSsl.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <openssl/crypto.h>

namespace Tavrin {
namespace Utility {

HmacAlgorithmSha1OpenSsl::HmacAlgorithmSha1OpenSsl() : HmacAlgorithmOpenSsl("SHA1", 20, "HmacAlgorithmSha1OpenSsl")
{
    unsigned char key[64];
    CryptographicRandomByteGenerator().Generate(key, sizeof key);
    SetKey(key, sizeof key);
    // SetKey keeps its own copy; a plain memset of this dying array could be optimised away.
    OPENSSL_cleanse(key, sizeof key);
}

} // namespace Utility
} // namespace Tavrin
