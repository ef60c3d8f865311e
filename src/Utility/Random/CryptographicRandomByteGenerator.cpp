#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include "Utility/Exceptions/TracedException.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace Tavrin {
namespace Utility {

void CryptographicRandomByteGenerator::Generate(void* buffer, std::size_t size)
{
    unsigned char* next = static_cast<unsigned char*>(buffer);
    // RAND_bytes takes an int count.
    while (size > 0)
    {
        const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
        if (RAND_bytes(next, static_cast<int>(chunk)) != 1)
            ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "CryptographicRandomByteGenerator RAND_bytes failed");
        next += chunk;
        size -= chunk;
    }
}

} // namespace Utility
} // namespace Tavrin
