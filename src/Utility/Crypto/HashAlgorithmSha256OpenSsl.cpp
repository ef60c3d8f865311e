/*
 * Sets up the common OpenSSL digest class for SHA-256, with its 32-byte length and error-text
 * names.
 */
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"

#include "Utility/Crypto/OpenSslAlgorithms.h"

namespace Tavrin {
namespace Utility {

HashAlgorithmSha256OpenSsl::HashAlgorithmSha256OpenSsl()
    : HashAlgorithmOpenSsl(OpenSslSha256(), 32, "HashAlgorithmSha256OpenSsl", "SHA256")
{
}

} // namespace Utility
} // namespace Tavrin
