/*
 * Passes the caller's key to SetKey during construction, replacing the empty key the base starts
 * with.
 */
#include "Utility/Crypto/HmacAlgorithmSha256OpenSsl.h"

namespace Tavrin {
namespace Utility {

HmacAlgorithmSha256OpenSsl::HmacAlgorithmSha256OpenSsl(const void* key, std::size_t size)
    : HmacAlgorithmOpenSsl("SHA256", 32, "HmacAlgorithmSha256OpenSsl")
{
    SetKey(key, size);
}

} // namespace Utility
} // namespace Tavrin
