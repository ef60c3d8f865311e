/*
 * Sets up the common OpenSSL digest class for SHA-1, with its 20-byte length and error-text names.
 */
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"

#include "Utility/Crypto/OpenSslAlgorithms.h"

namespace Tavrin {
namespace Utility {

HashAlgorithmSha1OpenSsl::HashAlgorithmSha1OpenSsl()
    : HashAlgorithmOpenSsl(OpenSslSha1(), 20, "HashAlgorithmSha1OpenSsl", "SHA1")
{
}

} // namespace Utility
} // namespace Tavrin
