#include "Utility/Crypto/OpenSslAlgorithms.h"

#include <openssl/evp.h>

namespace Tavrin {
namespace Utility {

// Function-local statics: fetched on first use under the runtime's guard, then only read.
const evp_md_st* OpenSslSha1()
{
    static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return digest;
}

const evp_md_st* OpenSslSha256()
{
    static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

const evp_md_st* OpenSslMd5()
{
    static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return digest;
}

evp_mac_st* OpenSslHmac()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

} // namespace Utility
} // namespace Tavrin
