/*
 * Sets up the common OpenSSL digest class for MD5, with its 16-byte length and error-text names.
 */
#include "Utility/Crypto/HashAlgorithmMD5OpenSsl.h"

#include "Utility/Crypto/OpenSslAlgorithms.h"

namespace Tavrin {
namespace Utility {

HashAlgorithmMD5OpenSsl::HashAlgorithmMD5OpenSsl()
    : HashAlgorithmOpenSsl(OpenSslMd5(), 16, "HashAlgorithmMD5OpenSsl", "MD5")
{
}

} // namespace Utility
} // namespace Tavrin
